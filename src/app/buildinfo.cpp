/*
 * Returns the version, revision and build type set at build time, or "unknown" and an empty type
 * when the build gives none.
 */
#include "app/buildinfo.h"

#ifndef TEVRIN_VERSION
#define TEVRIN_VERSION "unknown"
#endif
#ifndef TEVRIN_BUILD_REVISION
#define TEVRIN_BUILD_REVISION "unknown"
#endif
#ifndef TEVRIN_BUILD_TYPE
#define TEVRIN_BUILD_TYPE ""
#endif

namespace BuildInfo {
const char* version() {
    return TEVRIN_VERSION;
}
const char* revision() {
    return TEVRIN_BUILD_REVISION;
}
const char* buildType() {
    return TEVRIN_BUILD_TYPE;
}
} // namespace BuildInfo
