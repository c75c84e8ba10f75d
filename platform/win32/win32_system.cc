/*
 * Passes version and clock queries to GetVersionExA and GetLocalTime, casting the project's
 * records to the Windows ones. The static checks below keep those casts valid.
 */
#include "win32/win32_system.h"

#include <windows.h>

#include <cstddef>

namespace platform {
namespace {

// The records go to the API as they are, so they must have its layout.
static_assert(sizeof(OsVersionInfoA) == sizeof(OSVERSIONINFOA));
// The fields callers read must sit where the system writes them.
static_assert(offsetof(OsVersionInfoA, dwMajorVersion) == offsetof(OSVERSIONINFOA, dwMajorVersion));
static_assert(offsetof(OsVersionInfoA, dwMinorVersion) == offsetof(OSVERSIONINFOA, dwMinorVersion));
static_assert(offsetof(OsVersionInfoA, dwPlatformId) == offsetof(OSVERSIONINFOA, dwPlatformId));
static_assert(offsetof(OsVersionInfoA, szCSDVersion) == offsetof(OSVERSIONINFOA, szCSDVersion));
// Callers compare dwPlatformId against these constants directly.
static_assert(kVerPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(kVerPlatformWin32Nt == VER_PLATFORM_WIN32_NT);

// Only the size and two field offsets are checked; the other fields are taken to lie between them
// in the same order.
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
static_assert(offsetof(SystemTime, wDayOfWeek) == offsetof(SYSTEMTIME, wDayOfWeek));
static_assert(offsetof(SystemTime, wMilliseconds) == offsetof(SYSTEMTIME, wMilliseconds));

}  // namespace

// As the API requires, the caller must fill in the record's size field before this call.
bool Win32Version::GetVersionExA(OsVersionInfoA* info) {
  return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info)) != FALSE;
}

// GetLocalTime cannot fail, so there is nothing to return.
void Win32Clock::GetLocalTime(SystemTime* time) {
  ::GetLocalTime(reinterpret_cast<SYSTEMTIME*>(time));
}

}  // namespace platform
