// The parts of real Windows that only programs with windows need: messages,
// windows and the registry, which bring USER32, GDI32 and ADVAPI32 into the
// binary. Each binary binds one definition of MakeWin32Desktop at link time:
// the system's (win32_desktop.cc, for the programs and the tests) or one
// whose operations fail as on a computer without them
// (win32_no_desktop.cc, for xferlink.dll, which needs only the kernel and
// SetupAPI and so loads into any host).
#pragma once

#include <memory>

#include "platform/message_pump.h"
#include "platform/registry.h"
#include "platform/windowing.h"

namespace platform {

class Win32Desktop {
 public:
  virtual ~Win32Desktop() = default;
  virtual MessagePump& message_pump() = 0;
  virtual Windowing& windowing() = 0;
  virtual Registry& registry() = 0;
};

std::unique_ptr<Win32Desktop> MakeWin32Desktop();

}  // namespace platform
