// The simulated clock: set by a world file, and moved by waits for window
// messages only when no message is queued.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimWorld;

TEST(SimClockTest, AWorldSetsDateAndTime) {
  // 2004 is a leap year, so February 29 is valid; the time is 200 ms before midnight.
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
  // 200 ms from 23:59:59.800 crosses midnight, and since the 29th ends February the date becomes
  // March 1.
  world->clock().Advance(200);
  platform::GetLocalTime(&now);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMilliseconds, 0);
}

TEST(SimClockTest, AMalformedClockOrVersionStopsTheWorld) {
  // Each document breaks one rule: hour 24, four fractional digits where milliseconds allow three,
  // February 29 in the non-leap 2003, a clock that is a string instead of an object, and a version
  // number given as text.
  for (const char* document :
       {R"({"clock": {"time": "24:00:00"}})", R"({"clock": {"time": "12:00:00.1234"}})",
        R"({"clock": {"date": "2003-02-29"}})", R"({"clock": "noon"})",
        R"({"version": {"major": "five"}})"}) {
    auto folder = testing_support::MakeTempFolder();
    // The document goes through a file because Load takes a path.
    std::ofstream(folder / "w.json") << document;
    EXPECT_THROW(sim::World::Load(folder / "w.json"), sim::WorldError) << document;
    std::filesystem::remove_all(folder);
  }
}

TEST(SimClockTest, AWaitWithAMessageQueuedReturnsAtOnce) {
  SimWorld world(nlohmann::json::object());
  std::int64_t before = world->clock().now();
  world->message_pump().Post([] {});
  // With a message queued the wait returns kWaitObject0 at once, and the clock must not move.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(5000), platform::kWaitObject0);
  EXPECT_EQ(world->clock().now(), before);
  platform::DoEvents();
  // After DoEvents has emptied the queue the wait runs its whole timeout, and the clock jumps by
  // exactly 5000.
  EXPECT_EQ(platform::MsgWaitForMultipleObjects(5000), platform::kWaitTimeout);
  EXPECT_EQ(world->clock().now(), before + 5000);
}

}  // namespace
