#pragma once

// Constants of this program.
namespace Release {
inline constexpr const char* Text = "Y2015.12-1";
inline constexpr int Number = 7;
inline constexpr const char* WebAddress = "www.tevrin.com";
inline constexpr const char* ProgramName = "tevrin-cloud-parser";
} // namespace Release
