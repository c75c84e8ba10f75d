// Real Linux has no window system of its own: the message pump drives the
// hook that a view installs, and hands it the whole wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace {

class RecordingHook : public platform::UiHook {
 public:
  void ProcessPendingEvents() override { ++processed; }
  bool WaitForEvents(std::uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    return milliseconds > 100;
  }
  int processed = 0;
  std::vector<std::uint32_t> waits;
};

TEST(LinuxMessagePumpTest, DrivesTheViewsHook) {
  auto machine = platform::MakeNativeMachine();
  auto& pump = machine->message_pump();
  RecordingHook hook;
  EXPECT_EQ(pump.SetUiHook(&hook), nullptr);
  pump.DoEvents();
  EXPECT_EQ(hook.processed, 1);
  EXPECT_EQ(pump.MsgWaitForMultipleObjects(250), platform::kWaitObject0);
  EXPECT_EQ(pump.MsgWaitForMultipleObjects(40), platform::kWaitTimeout);
  EXPECT_EQ(hook.waits, (std::vector<std::uint32_t>{250, 40}));
  EXPECT_EQ(pump.SetUiHook(nullptr), &hook);
  pump.DoEvents();  // without a hook there is nothing to run
  EXPECT_EQ(hook.processed, 1);
}

}  // namespace
