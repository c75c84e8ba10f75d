// Version record, clock and message pump of real Windows.
#pragma once

#include <atomic>

#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/version.h"

namespace platform {

class Win32Version : public SystemVersion {
 public:
  bool GetVersionExA(OsVersionInfoA* info) override;
};

class Win32Clock : public Clock {
 public:
  void GetLocalTime(SystemTime* time) override;
};

class Win32MessagePump : public MessagePump {
 public:
  void DoEvents() override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) override;
  UiHook* SetUiHook(UiHook* hook) override;

 private:
  std::atomic<UiHook*> hook_{nullptr};
};

}  // namespace platform
