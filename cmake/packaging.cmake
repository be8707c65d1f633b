# The Debian package, built by CPack from the build folder:
#   cpack -G DEB
# The program and its tools in /usr/bin, the service units in
# /lib/systemd/system, the README, an example tevrin.ini, the copyright and
# the changelog in /usr/share/doc/tevrin-cloud-parser. Installing it starts,
# enables and creates nothing; removing it stops and disables the collector's
# services (prerm, postrm) and leaves their folders.

include(GNUInstallDirs)

# Installing (and so packaging) builds only what it installs, not every test
# and benchmark: build the tree first (cmake --build), then run cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(PROGRAMS $<TARGET_FILE:qxd-simulator> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-qxd-simulator)
install(PROGRAMS $<TARGET_FILE:pabx-feed> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-pabx-feed)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/platform-server/platform_server.py
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tevrin-platform-server)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/tevrin-cloud-parser@.service
              ${CMAKE_SOURCE_DIR}/deploy/tevrin-cloud-parser.service
        DESTINATION /lib/systemd/system)

# The changelog as Debian keeps it for a native package: gzip -9, no name or
# time in the header, so the same text always gives the same bytes.
set(TEVRIN_CHANGELOG ${CMAKE_SOURCE_DIR}/deploy/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TEVRIN_CHANGELOG})
find_program(GZIP_PROGRAM gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${TEVRIN_CHANGELOG}
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "cannot compress ${TEVRIN_CHANGELOG}")
endif()
set(TEVRIN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tevrin-cloud-parser)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/deploy/tevrin.ini.example
              ${CMAKE_SOURCE_DIR}/deploy/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${TEVRIN_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tevrin-cloud-parser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tevrin")
set(CPACK_PACKAGE_CONTACT "Tevrin <support@tevrin.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Collector of telephone call records (SMDR) for the Tevrin cloud platform")
# The long description under the summary line: CPack indents each line and
# writes "." for an empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tevrin Cloud Parser takes the call records (SMDR lines) a telephone
exchange writes, from a QXD call-record buffer device on a serial, USB or
network port and from the PABX's own SMDR output over TCP, stores each one
in a local SQLite database and uploads them in batches to the Tevrin cloud
platform over HTTP or HTTPS. A record leaves the database only once the
platform has accepted its batch, so an outage of the network, the platform
or the machine loses nothing.

It runs with a window (setup dialogs, live view, tray icon) or headless as
a systemd service (tevrin-cloud-parser.service on the default folder
/var/lib/tevrin-cloud-parser, tevrin-cloud-parser@.service for others),
with a status command, warnings, a completeness ledger and Prometheus
metrics for watching it without a window.

The package also holds stand-ins for the buffer device, a PABX and the
platform, for trying an installation without them.")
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
# Maintainer scripts: on removal, the collector's services are stopped and
# disabled, the way the usual debhelper snippets do it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/deploy/debian/prerm
    ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
