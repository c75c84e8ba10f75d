// The machine as the login program uses it: the simulated clock of a world
// file, and the real machine's message pump with a view's hook.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimWorld;

TEST(SimClockTest, AWorldSetsDateAndTime) {
  SimWorld world(
      nlohmann::json::parse(R"({"clock": {"date": "2004-02-29", "time": "23:59:59.8"}})"));
  platform::SystemTime now{};
  platform::GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2004);
  EXPECT_EQ(now.wMonth, 2);
  EXPECT_EQ(now.wDay, 29);
  EXPECT_EQ(now.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(now.wHour, 23);
  EXPECT_EQ(now.wMinute, 59);
  EXPECT_EQ(now.wSecond, 59);
  EXPECT_EQ(now.wMilliseconds, 800);
  world->clock().Advance(200);
  platform::GetLocalTime(&now);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMilliseconds, 0);
}

TEST(SimClockTest, AMalformedClockOrVersionStopsTheWorld) {
  for (const char* document :
       {R"({"clock": {"time": "24:00:00"}})", R"({"clock": {"time": "12:00:00.1234"}})",
        R"({"clock": {"date": "2003-02-29"}})", R"({"clock": "noon"})",
        R"({"version": {"major": "five"}})"}) {
    auto folder = testing_support::MakeTempFolder();
    std::ofstream(folder / "w.json") << document;
    EXPECT_THROW(sim::World::Load(folder / "w.json"), sim::WorldError) << document;
    std::filesystem::remove_all(folder);
  }
}

TEST(SimClockTest, AWaitWithAMessageQueuedReturnsAtOnce) {
  SimWorld world(nlohmann::json::object());
  std::int64_t before = world->clock().now();
  world->message_pump().Post([] {});
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(5000), platform::kWaitObject0);
  EXPECT_EQ(world->clock().now(), before);
  platform::DoEvents();
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(5000), platform::kWaitTimeout);
  EXPECT_EQ(world->clock().now(), before + 5000);
}

#if !defined(_WIN32)
// Real Linux has no window system of its own: the pump drives the hook that
// a view installs, and hands it the whole wait.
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
#endif

}  // namespace
