// Version record, clock and message pump of real Linux. There is no window
// system of the machine's own: a view that has one installs a UiHook, and
// without one the pump only sleeps.
#pragma once

#include <atomic>

#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/version.h"

namespace platform {

// The NT family, 5.1: the library path, which is the one Linux can carry.
class LinuxVersion : public SystemVersion {
 public:
  bool GetVersionExA(OsVersionInfoA* info) override;
};

class LinuxClock : public Clock {
 public:
  void GetLocalTime(SystemTime* time) override;
};

class LinuxMessagePump : public MessagePump {
 public:
  void DoEvents() override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) override;
  UiHook* SetUiHook(UiHook* hook) override;

 private:
  std::atomic<UiHook*> hook_{nullptr};
};

}  // namespace platform
