// Events and single-instance mutexes of real Windows: the kernel's own
// objects.
#pragma once

#include "platform/events.h"
#include "platform/mutex.h"

namespace platform {

// Adds no state. Each method calls the kernel function of the same name.
class Win32Events : public Events {
 public:
  Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                      const char* name) override;
  bool SetEvent(Handle event) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
};

// After CreateMutexA, callers use GetLastError to tell a new mutex from an existing one.
class Win32Mutexes : public Mutexes {
 public:
  Handle OpenMutexA(std::uint32_t desired_access, bool inherit_handle, const char* name) override;
  Handle CreateMutexA(void* security_attributes, bool initial_owner, const char* name) override;
  std::uint32_t GetLastError() override;
};

}  // namespace platform
