// Events: on the simulated machine, where waits run on the simulated clock,
// and on the real machine of this build (Linux's own events, or Windows'
// under Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/event_calls.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

using platform::Handle;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// How the two kinds of event answer a second wait, and a reset.
struct ResetCase {
  bool manual_reset;
  bool initially_signalled;
  std::uint32_t first_wait;
  std::uint32_t second_wait;
};
constexpr ResetCase kResetCases[] = {
    {true, true, kWaitObject0, kWaitObject0},
    {false, true, kWaitObject0, kWaitTimeout},
    {true, false, kWaitTimeout, kWaitTimeout},
    {false, false, kWaitTimeout, kWaitTimeout},
};

// The cases against one machine's events; waits of 0 ms never block.
void CheckResetModes(platform::Events& events, platform::Kernel& kernel) {
  for (const ResetCase& c : kResetCases) {
    SCOPED_TRACE(testing::Message()
                 << "manual " << c.manual_reset << ", signalled " << c.initially_signalled);
    Handle event = events.CreateEventA(nullptr, c.manual_reset, c.initially_signalled, nullptr);
    ASSERT_NE(event, 0);
    EXPECT_EQ(events.WaitForSingleObject(event, 0), c.first_wait);
    EXPECT_EQ(events.WaitForSingleObject(event, 0), c.second_wait);
    ASSERT_TRUE(events.SetEvent(event));
    ASSERT_TRUE(events.ResetEvent(event));
    EXPECT_EQ(events.WaitForSingleObject(event, 0), kWaitTimeout);
    ASSERT_TRUE(events.SetEvent(event));
    EXPECT_EQ(events.WaitForSingleObject(event, 0), kWaitObject0);
    EXPECT_TRUE(kernel.CloseHandle(event));
  }
}

// --- The simulated machine ---------------------------------------------------

class SimEventsTest : public ::testing::Test {
 protected:
  SimEventsTest() : world_(nlohmann::json::object()) {}

  sim::SimEvents& events() { return world_->events(); }
  std::int64_t Now() { return world_->clock().now(); }
  Handle NewEvent() { return platform::CreateEventA(nullptr, true, false, nullptr); }

  testing_support::SimWorld world_;
};

TEST_F(SimEventsTest, ResetModes) { CheckResetModes(events(), world_->kernel()); }

TEST_F(SimEventsTest, AWaitThatNothingEndsMovesTheClockToItsDeadline) {
  Handle event = NewEvent();
  std::int64_t start = Now();
  EXPECT_EQ(platform::WaitForSingleObject(event, 10000), kWaitTimeout);
  EXPECT_EQ(Now() - start, 10000);
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), kWaitTimeout);
  EXPECT_EQ(Now() - start, 10000);
  // With nothing that could ever signal it, an endless wait fails instead of hanging.
  EXPECT_EQ(platform::WaitForSingleObject(event, kInfinite), kWaitFailed);
}

TEST_F(SimEventsTest, WorkInFlightOnAnotherThreadIsWaitedForWithoutMovingTheClock) {
  Handle event = NewEvent();
  std::int64_t start = Now();
  events().BeginWork();
  std::thread worker([&] {
    events().SetEvent(event);
    events().EndWork();
  });
  EXPECT_EQ(platform::WaitForSingleObject(event, 10000), kWaitObject0);
  worker.join();
  EXPECT_EQ(Now(), start);
}

TEST_F(SimEventsTest, TimersRunWhenTheClockReachesThem) {
  Handle early = NewEvent();
  Handle late = NewEvent();
  std::int64_t start = Now();
  events().At(start + 2500, this, [&] { events().SetEvent(early); });
  events().At(start + 15000, this, [&] { events().SetEvent(late); });

  // The wait moves the clock to the timer that ends it, and no further.
  EXPECT_EQ(platform::WaitForSingleObject(early, 10000), kWaitObject0);
  EXPECT_EQ(Now() - start, 2500);
  // A timer past the deadline stays for later.
  EXPECT_EQ(platform::WaitForSingleObject(late, 10000), kWaitTimeout);
  EXPECT_EQ(Now() - start, 12500);
  EXPECT_EQ(events().timers(), 1u);

  world_->clock().Advance(2499);
  events().RunDueTimers();
  EXPECT_EQ(events().timers(), 1u);
  world_->clock().Advance(1);
  events().RunDueTimers();
  EXPECT_EQ(events().timers(), 0u);
  EXPECT_EQ(platform::WaitForSingleObject(late, 0), kWaitObject0);
}

TEST_F(SimEventsTest, CancelledTimersNeverRun) {
  Handle event = NewEvent();
  int owner = 0;
  events().At(Now() + 100, &owner, [&] { events().SetEvent(event); });
  events().Cancel(&owner);
  EXPECT_EQ(platform::WaitForSingleObject(event, 1000), kWaitTimeout);
}

TEST_F(SimEventsTest, WhatIsNotAnOpenEventFails) {
  Handle event = NewEvent();
  ASSERT_TRUE(platform::CloseHandle(event));
  EXPECT_EQ(platform::WaitForSingleObject(event, 0), kWaitFailed);
  EXPECT_FALSE(platform::SetEvent(event));
  EXPECT_FALSE(platform::ResetEvent(event));
  EXPECT_FALSE(platform::CloseHandle(event));
  EXPECT_EQ(platform::WaitForSingleObject(0, 0), kWaitFailed);
  // Named events would be shared with other programs, which this machine has not.
  EXPECT_EQ(platform::CreateEventA(nullptr, true, false, "Global\\lockpad"), 0);
  world_.AddFault({{"op", "CreateEventA"}, {"when", "once"}});
  EXPECT_EQ(NewEvent(), 0);
  EXPECT_NE(NewEvent(), 0);
}

// --- The real machine of this build ------------------------------------------

class NativeEventsTest : public ::testing::Test {
 protected:
  platform::Events& events() { return machine_->events(); }
  platform::Kernel& kernel() { return machine_->kernel(); }

  std::shared_ptr<platform::Machine> machine_ = platform::MakeNativeMachine();
};

TEST_F(NativeEventsTest, ResetModes) { CheckResetModes(events(), kernel()); }

TEST_F(NativeEventsTest, ASignalFromAnotherThreadEndsAnEndlessWait) {
  for (bool manual_reset : {true, false}) {
    Handle event = events().CreateEventA(nullptr, manual_reset, false, nullptr);
    ASSERT_NE(event, 0);
    std::thread signaller([&] { events().SetEvent(event); });
    EXPECT_EQ(events().WaitForSingleObject(event, kInfinite), kWaitObject0);
    signaller.join();
    // The wait reset an auto-reset event; a manual one stays signalled.
    EXPECT_EQ(events().WaitForSingleObject(event, 0), manual_reset ? kWaitObject0 : kWaitTimeout);
    EXPECT_TRUE(kernel().CloseHandle(event));
  }
}

TEST_F(NativeEventsTest, AClosedEventIsGone) {
  Handle event = events().CreateEventA(nullptr, true, true, nullptr);
  ASSERT_NE(event, 0);
  ASSERT_TRUE(kernel().CloseHandle(event));
  EXPECT_EQ(events().WaitForSingleObject(event, 0), kWaitFailed);
  EXPECT_FALSE(events().SetEvent(event));
  EXPECT_FALSE(kernel().CloseHandle(event));
}

}  // namespace
