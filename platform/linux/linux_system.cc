/*
 * Fills the version record and the local time, and runs the message pump on Linux. The pump
 * forwards to whichever UiHook is installed when it is called, read atomically so that another
 * thread may set it. Without a hook, waiting sleeps the full time and reports a timeout.
 */
#include "linux/linux_system.h"

#include <errno.h>
#include <time.h>

#include <cstring>

namespace platform {

bool LinuxVersion::GetVersionExA(OsVersionInfoA* info) {
  // Only a record whose size field matches this struct is filled, so the caller must set that
  // field first.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OsVersionInfoA)) return false;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = kVerPlatformWin32Nt;
  // A zeroed szCSDVersion is an empty service pack string.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return true;
}

void LinuxClock::GetLocalTime(SystemTime* time) {
  if (time == nullptr) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes wMonth 1; tm_wday already
  // counts from 0.
  time->wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  time->wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  time->wDay = static_cast<std::uint16_t>(local.tm_mday);
  time->wHour = static_cast<std::uint16_t>(local.tm_hour);
  time->wMinute = static_cast<std::uint16_t>(local.tm_min);
  // A leap second reads as the last ordinary one, as Windows shows it.
  time->wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // Nanoseconds are truncated to milliseconds: 999,999,999 ns gives 999.
  time->wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1'000'000);
}

void LinuxMessagePump::DoEvents() {
  if (UiHook* hook = hook_.load()) hook->ProcessPendingEvents();
}

std::uint32_t LinuxMessagePump::MsgWaitForMultipleObjects(std::uint32_t milliseconds) {
  if (UiHook* hook = hook_.load()) {
    return hook->WaitForEvents(milliseconds) ? kWaitObject0 : kWaitTimeout;
  }
  // Nothing can arrive: sleep out the time, resuming after signals.
  struct timespec rest {
    // The wait is split into seconds and nanoseconds: 2500 ms becomes 2 s and 500,000,000 ns.
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000
  };
  // nanosleep writes the unslept remainder back into rest, so after a signal only what is left is
  // slept; any other failure ends the wait early.
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  return kWaitTimeout;
}

// Returns the hook installed before, so a caller can put it back.
UiHook* LinuxMessagePump::SetUiHook(UiHook* hook) { return hook_.exchange(hook); }

}  // namespace platform
