// The Windows version record and the call that fills it.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kVerPlatformWin32s = 0;
inline constexpr std::uint32_t kVerPlatformWin32Windows = 1;  // the 9x family
inline constexpr std::uint32_t kVerPlatformWin32Nt = 2;

// OSVERSIONINFOA, 148 bytes on every build.
struct OsVersionInfoA {
  std::uint32_t dwOSVersionInfoSize;
  std::uint32_t dwMajorVersion;
  std::uint32_t dwMinorVersion;
  std::uint32_t dwBuildNumber;
  std::uint32_t dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OsVersionInfoA) == 148);

class SystemVersion {
 public:
  virtual ~SystemVersion() = default;

  // GetVersionExA: the caller sets dwOSVersionInfoSize; a record of another
  // size is refused (false, and nothing is written), as Windows refuses it.
  virtual bool GetVersionExA(OsVersionInfoA* info) = 0;
};

}  // namespace platform
