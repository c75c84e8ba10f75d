// Events of real Windows: the kernel's own event objects.
#pragma once

#include "platform/events.h"

namespace platform {

class Win32Events : public Events {
 public:
  Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                      const char* name) override;
  bool SetEvent(Handle event) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
};

}  // namespace platform
