#include <gtest/gtest.h>

#include "login_fixture.h"
#include "runtime_error.h"
#include "wait.h"

namespace {

using login_testing::LoginTest;

constexpr std::int64_t kDayMs = 86'400'000;

class WaitSecondsTest : public LoginTest {
 protected:
  // Milliseconds on the simulated clock from `start` until WaitSeconds returns.
  std::int64_t Wait(int h, int m, int s, int ms, float seconds) {
    world_->clock().SetTimeOfDay(h, m, s, ms);
    std::int64_t before = world_->clock().now();
    lockpad::WaitSeconds(seconds);
    return world_->clock().now() - before;
  }
};

TEST_F(WaitSecondsTest, EndsAtTheFirstReadingPastTheDeadline) {
  struct Case {
    int h, m, s, ms;
    float seconds;
  };
  for (const Case& c :
       {Case{0, 0, 0, 0, 0.01f}, Case{10, 0, 0, 0, 1.0f}, Case{12, 34, 56, 789, 1.0f},
        Case{23, 59, 59, 999, 0.001f}, Case{23, 59, 58, 0, 2.5f}, Case{6, 0, 0, 0, 0.0f}}) {
    std::int64_t waited = Wait(c.h, c.m, c.s, c.ms, c.seconds);
    // Never on equality; late by no more than the clock's grain as a single
    // (1/128 s near midnight) and one reading more.
    EXPECT_GT(waited, c.seconds * 1000) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    EXPECT_LE(waited, c.seconds * 1000 + 16) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
  }
}

TEST_F(WaitSecondsTest, HalfASecondFromJustBeforeMidnightEndsJustAfterIt) {
  world_->clock().SetTimeOfDay(23, 59, 59, 800);
  std::int64_t day = world_->clock().now() / kDayMs;
  lockpad::WaitSeconds(0.5f);
  EXPECT_EQ(world_->clock().now() / kDayMs, day + 1);  // not at once, not a day later
  EXPECT_GT(ClockMs(), 300);
  EXPECT_LT(ClockMs(), 320);
}

TEST_F(WaitSecondsTest, PendingMessagesRunAndTheWaitGoesOn) {
  world_->clock().SetTimeOfDay(9, 0, 0, 0);
  std::vector<std::int64_t> ran_at;
  world_->message_pump().Post([&] {
    ran_at.push_back(ClockMs());
    // A handler that posts again: its message runs within the same wait.
    world_->message_pump().Post([&] { ran_at.push_back(ClockMs()); });
  });
  lockpad::WaitSeconds(0.5f);
  ASSERT_EQ(ran_at.size(), 2u);
  EXPECT_EQ(ran_at[0], 9 * 3'600'000);
  EXPECT_GT(ClockMs() - 9 * 3'600'000, 500);  // a message does not end the wait
  EXPECT_EQ(world_->message_pump().pending(), 0u);
}

TEST_F(WaitSecondsTest, ARunTimeErrorIsShownAndTheWaitGoesOn) {
  world_->clock().SetTimeOfDay(9, 0, 0, 0);
  world_->message_pump().Post([] { throw lockpad::NumberedError(53, "File not found"); });
  world_->message_pump().Post([] { throw platform::RuntimeError("no such device"); });
  lockpad::WaitSeconds(0.5f);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0],
            std::make_tuple(std::string("53- File not found"), 0u, std::string("Lockpad")));
  EXPECT_EQ(std::get<0>(boxes_[1]), "51- no such device");
  EXPECT_GT(ClockMs() - 9 * 3'600'000, 500);
}

// A view's hook sees the wait: its events run at each reading, and its
// events end a sleep early.
class CountingHook : public platform::UiHook {
 public:
  void ProcessPendingEvents() override {
    ++processed;
    waiting = false;
  }
  bool WaitForEvents(std::uint32_t milliseconds) override {
    ++polled;
    EXPECT_EQ(milliseconds, 0u);  // the simulated machine never blocks on a hook
    return waiting;
  }
  int processed = 0;
  int polled = 0;
  bool waiting = true;
};

TEST_F(WaitSecondsTest, AViewsHookIsDrivenByTheWait) {
  CountingHook hook;
  platform::SetUiHook(&hook);
  world_->clock().SetTimeOfDay(9, 0, 0, 0);
  lockpad::WaitSeconds(0.25f);
  EXPECT_GE(hook.processed, 1);
  EXPECT_GE(hook.polled, 1);
  EXPECT_FALSE(hook.waiting);
  EXPECT_EQ(platform::SetUiHook(nullptr), &hook);
  EXPECT_GT(ClockMs() - 9 * 3'600'000, 250);
}

}  // namespace
