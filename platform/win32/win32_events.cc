/*
 * Passes the project's Events and Mutexes calls straight to the Windows kernel functions of the
 * same names. Handles are cast back and forth, and bool values become BOOL. The static checks
 * below make the project's constants equal to the Windows values, so callers can compare results
 * and pass access masks without translation.
 */
#include "win32/win32_events.h"

#include <windows.h>

namespace platform {
namespace {

// A mismatch stops the build instead of letting a wait result or error code be read wrong.
static_assert(kInfinite == INFINITE);
static_assert(kWaitObject0 == WAIT_OBJECT_0);
static_assert(kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED);
static_assert(kMutexAllAccess == MUTEX_ALL_ACCESS);
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);

HANDLE ToWin(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// The event is manual-reset or auto-reset as manual_reset says.
Handle Win32Events::CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                                 const char* name) {
  // Failure is a null handle here, not INVALID_HANDLE_VALUE.
  return reinterpret_cast<Handle>(
      ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                     manual_reset ? TRUE : FALSE, initial_state ? TRUE : FALSE, name));
}

bool Win32Events::SetEvent(Handle event) { return ::SetEvent(ToWin(event)) != FALSE; }

bool Win32Events::ResetEvent(Handle event) { return ::ResetEvent(ToWin(event)) != FALSE; }

// The raw result goes back unchanged for comparison with kWaitObject0, kWaitTimeout or
// kWaitFailed.
std::uint32_t Win32Events::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(ToWin(handle), milliseconds);
}

// Returns a null handle when no mutex has that name; GetLastError then gives the reason, such as
// kErrorFileNotFound.
Handle Win32Mutexes::OpenMutexA(std::uint32_t desired_access, bool inherit_handle,
                                const char* name) {
  return reinterpret_cast<Handle>(
      ::OpenMutexA(desired_access, inherit_handle ? TRUE : FALSE, name));
}

// When the name already exists, a handle to the existing mutex comes back and GetLastError reports
// kErrorAlreadyExists.
Handle Win32Mutexes::CreateMutexA(void* security_attributes, bool initial_owner, const char* name) {
  return reinterpret_cast<Handle>(::CreateMutexA(
      static_cast<LPSECURITY_ATTRIBUTES>(security_attributes), initial_owner ? TRUE : FALSE, name));
}

// Must be called right after the call it explains, before another call changes the value.
std::uint32_t Win32Mutexes::GetLastError() { return ::GetLastError(); }

}  // namespace platform
