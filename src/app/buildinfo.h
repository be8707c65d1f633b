#pragma once

// What this build of the program is: the version the package carries (the
// project version of the build).
namespace BuildInfo {
const char* version();
// The source revision and build type this program was built from.
const char* revision();
const char* buildType();
} // namespace BuildInfo
