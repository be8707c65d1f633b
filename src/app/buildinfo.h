#pragma once

// What this build of the program is: the version the package carries (the
// project version of the build).
namespace BuildInfo {
const char* version();
} // namespace BuildInfo
