// The event operations as free functions on the process's machine.
#pragma once

#include "platform/events.h"
#include "platform/machine.h"

namespace platform {

// Each call goes to Current().events(), so it acts on whichever machine Current() returns at that
// moment.
inline Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                           const char* name) {
  return Current().events().CreateEventA(security_attributes, manual_reset, initial_state, name);
}
inline bool SetEvent(Handle event) { return Current().events().SetEvent(event); }
inline bool ResetEvent(Handle event) { return Current().events().ResetEvent(event); }
// Returns kWaitObject0, kWaitTimeout or kWaitFailed; kInfinite waits without a limit.
inline std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return Current().events().WaitForSingleObject(handle, milliseconds);
}

}  // namespace platform
