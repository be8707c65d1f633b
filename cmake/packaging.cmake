# The Debian package, built by CPack from the build folder:
#   cpack -G DEB
# The program and its tools in /usr/bin, the service unit in
# /lib/systemd/system, the README and an example tevrin.ini in
# /usr/share/doc/tevrin-cloud-parser. The package has no maintainer scripts:
# installing it starts and enables nothing.

include(GNUInstallDirs)

# Installing (and so packaging) builds only what it installs, not every test
# and benchmark: build the tree first (cmake --build), then run cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(PROGRAMS $<TARGET_FILE:qxd-simulator> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-qxd-simulator)
install(PROGRAMS $<TARGET_FILE:pabx-feed> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-pabx-feed)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/platform-server/platform_server.py
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-platform-server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/tevrin-cloud-parser@.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/deploy/tevrin.ini.example
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tevrin-cloud-parser)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tevrin-cloud-parser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tevrin")
set(CPACK_PACKAGE_CONTACT "Tevrin <support@tevrin.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Collector of telephone call records (SMDR) for the Tevrin cloud platform")
set(CPACK_PACKAGE_DESCRIPTION "Reads call records from a QXD buffer device and a PABX's SMDR output, \
stores them and uploads them to the Tevrin cloud platform. Runs with a window or headless as a systemd service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link to (dpkg-shlibdeps), and the Qt plugins
# they load at run time, which no library dependency names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, socat")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
