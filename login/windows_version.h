// Routines of the module dskcmd98: the Windows version, condensed into the
// code (giOsVersion) that chooses the path of every device command.
#pragma once

#include <cstdint>
#include <string>

#include "platform/version.h"

namespace lockpad {

inline constexpr std::int16_t kWindows95 = 95;
inline constexpr std::int16_t kWindows98 = 98;
inline constexpr std::int16_t kWindowsNt4 = 4;
inline constexpr std::int16_t kWindows2000 = 2000;
inline constexpr std::int16_t kWindowsXp = 2002;
inline constexpr std::int16_t kWin32s = 0;

// The version name of a record; stores its code in giOsVersion.
std::string WindowsVersionName(const platform::OsVersionInfoA& info);
// Asks the machine for its version and sets giOsVersion; a failing call
// leaves the record's zeros, which read as Win32s (code 0).
void DetectWindowsVersion();

}  // namespace lockpad
