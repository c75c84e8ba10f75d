#include "win32/win32_system.h"

#include <windows.h>

#include <cstddef>

namespace platform {
namespace {

// The records go to the API as they are, so they must have its layout.
static_assert(sizeof(OsVersionInfoA) == sizeof(OSVERSIONINFOA));
static_assert(offsetof(OsVersionInfoA, dwMajorVersion) == offsetof(OSVERSIONINFOA, dwMajorVersion));
static_assert(offsetof(OsVersionInfoA, dwMinorVersion) == offsetof(OSVERSIONINFOA, dwMinorVersion));
static_assert(offsetof(OsVersionInfoA, dwPlatformId) == offsetof(OSVERSIONINFOA, dwPlatformId));
static_assert(offsetof(OsVersionInfoA, szCSDVersion) == offsetof(OSVERSIONINFOA, szCSDVersion));
static_assert(kVerPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(kVerPlatformWin32Nt == VER_PLATFORM_WIN32_NT);

static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
static_assert(offsetof(SystemTime, wDayOfWeek) == offsetof(SYSTEMTIME, wDayOfWeek));
static_assert(offsetof(SystemTime, wMilliseconds) == offsetof(SYSTEMTIME, wMilliseconds));

static_assert(kWaitObject0 == WAIT_OBJECT_0);
static_assert(kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED);

}  // namespace

bool Win32Version::GetVersionExA(OsVersionInfoA* info) {
  return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info)) != FALSE;
}

void Win32Clock::GetLocalTime(SystemTime* time) {
  ::GetLocalTime(reinterpret_cast<SYSTEMTIME*>(time));
}

void Win32MessagePump::DoEvents() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The program's own message loop must still see it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  if (UiHook* hook = hook_.load()) hook->ProcessPendingEvents();
}

std::uint32_t Win32MessagePump::MsgWaitForMultipleObjects(std::uint32_t milliseconds) {
  if (UiHook* hook = hook_.load()) {
    return hook->WaitForEvents(milliseconds) ? kWaitObject0 : kWaitTimeout;
  }
  // Input already in the queue wakes the wait too, not only input that
  // arrives from now on.
  return ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

UiHook* Win32MessagePump::SetUiHook(UiHook* hook) { return hook_.exchange(hook); }

}  // namespace platform
