// The system's messages, windows and registry, for the binaries that link
// USER32, GDI32 and ADVAPI32.
#include "win32/win32_desktop.h"

#include <memory>

#include "win32/win32_windowing.h"

namespace platform {
namespace {

class SystemDesktop : public Win32Desktop {
 public:
  MessagePump& message_pump() override { return message_pump_; }
  Windowing& windowing() override { return windowing_; }
  Registry& registry() override { return registry_; }

 private:
  Win32MessagePump message_pump_;
  Win32Windowing windowing_;
  Win32Registry registry_;
};

}  // namespace

std::unique_ptr<Win32Desktop> MakeWin32Desktop() { return std::make_unique<SystemDesktop>(); }

}  // namespace platform
