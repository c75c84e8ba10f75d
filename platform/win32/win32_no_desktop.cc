// No messages, windows or registry: the binary imports nothing beyond the
// kernel and SetupAPI, and these operations fail as on a computer whose
// component is missing (the null machine's parts).
#include <memory>

#include "platform/machine.h"
#include "win32/win32_desktop.h"

namespace platform {
namespace {

class NoDesktop : public Win32Desktop {
 public:
  MessagePump& message_pump() override { return missing_->message_pump(); }
  Windowing& windowing() override { return missing_->windowing(); }
  Registry& registry() override { return missing_->registry(); }

 private:
  std::shared_ptr<Machine> missing_ = MakeNullMachine();
};

}  // namespace

std::unique_ptr<Win32Desktop> MakeWin32Desktop() { return std::make_unique<NoDesktop>(); }

}  // namespace platform
