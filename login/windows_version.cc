/*
 * Maps a version record to a display name and to the code stored in giOsVersion;
 * DetectWindowsVersion fills the record from the machine and passes it through the same mapping,
 * keeping only the code.
 */
#include "windows_version.h"

#include "platform/platform.h"
#include "program_state.h"

namespace lockpad {

std::string WindowsVersionName(const platform::OsVersionInfoA& info) {
  struct Row {
    std::int16_t code;
    const char* name;
  };
  // Any platform id other than the 9x and NT ones keeps this row.
  Row row{kWin32s, "Win32s"};
  switch (info.dwPlatformId) {
    case platform::kVerPlatformWin32Windows:
      // Only 4.10 reads as Windows 98; any other 9x version, such as 4.0 or 4.90, reads as Windows
      // 95.
      row = info.dwMajorVersion == 4 && info.dwMinorVersion == 10 ? Row{kWindows98, "Windows 98"}
                                                                  : Row{kWindows95, "Windows 95"};
      break;
    case platform::kVerPlatformWin32Nt:
      if (info.dwMajorVersion == 4) {
        row = {kWindowsNt4, "Windows NT 4.0"};
      } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) {
        row = {kWindows2000, "Windows NT 2000"};
      } else {
        // Every NT version past 5.0, such as 5.1 or 6.0, reads as Windows XP.
        row = {kWindowsXp, "Windows XP"};
      }
      break;
    default:
      break;
  }
  Program().giOsVersion = row.code;
  return row.name;
}

void DetectWindowsVersion() {
  platform::OsVersionInfoA info{};
  info.dwOSVersionInfoSize = sizeof info;
  platform::GetVersionExA(&info);  // a failure leaves the zeros: Win32s
  WindowsVersionName(info);
}

}  // namespace lockpad
