#include "app/buildinfo.h"

#ifndef TEVRIN_VERSION
#define TEVRIN_VERSION "unknown"
#endif

namespace BuildInfo {
const char* version() {
    return TEVRIN_VERSION;
}
} // namespace BuildInfo
