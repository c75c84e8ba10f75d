// Version record and clock of real Windows.
#pragma once

#include "platform/clock.h"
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

}  // namespace platform
