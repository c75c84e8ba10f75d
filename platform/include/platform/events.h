// Event objects: one thread signals, another waits with a time-out. An ASPI
// request that posts its completion signals one.
#pragma once

#include <cstdint>

#include "platform/message_pump.h"  // kWaitObject0, kWaitTimeout, kWaitFailed
#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

class Events {
 public:
  virtual ~Events() = default;

  // CreateEventA: a new event, manual-reset or not, signalled or not; 0 on
  // failure. Handles are closed with CloseHandle. Machines other than Windows
  // offer unnamed events only: a name fails there.
  virtual Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                              const char* name) = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual bool ResetEvent(Handle event) = 0;
  // WaitForSingleObject on an event: kWaitObject0 once it is signalled (an
  // auto-reset event is reset by the wait that sees it), kWaitTimeout when
  // `milliseconds` pass first, kWaitFailed for a handle that is not an event.
  virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
};

}  // namespace platform
