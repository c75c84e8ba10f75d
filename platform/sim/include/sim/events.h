// Events of the simulated machine, and the simulated time in which their
// waits run.
//
// A wait never sleeps for real. While a component of the world has work in
// flight that will signal (BeginWork .. EndWork), the waiter waits for it;
// otherwise it moves the clock to the next timer that falls inside its wait
// and lets that timer start its work, and when there is none it moves the
// clock to its deadline and times out. So a 10-second wait costs no time,
// and whether it ends signalled depends only on the world, not on how fast
// threads run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/events.h"

namespace sim {

class World;
class SimClock;

class SimEvents : public platform::Events {
 public:
  SimEvents(World& world, SimClock& clock) : world_(world), clock_(clock) {}

  platform::Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                                const char* name) override;
  bool SetEvent(platform::Handle event) override;
  bool ResetEvent(platform::Handle event) override;
  std::uint32_t WaitForSingleObject(platform::Handle handle, std::uint32_t milliseconds) override;

  // Work that a component runs on its own thread and that ends by signalling.
  void BeginWork();
  void EndWork();

  // Runs `start` once the simulated clock reaches `due` (local milliseconds,
  // as SimClock::now): when a wait passes that time, or RunDueTimers. `start`
  // runs on the thread that moved time on; it typically hands work to a
  // component's thread (BeginWork first). `owner` groups timers for Cancel.
  void At(std::int64_t due, const void* owner, std::function<void()> start);
  void Cancel(const void* owner);
  // Starts the timers that are due by now and waits for the work in flight:
  // what a test calls after it has moved the clock itself.
  void RunDueTimers();

  std::size_t timers() const;

 private:
  struct Timer {
    const void* owner;
    std::function<void()> start;
  };
  class EventObject;

  // The earliest timer due by `limit`, taken out of the list; false if none.
  bool TakeTimer(std::int64_t limit, std::int64_t* due, std::function<void()>* start);
  void MoveClockTo(std::int64_t time);

  World& world_;
  SimClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  std::multimap<std::int64_t, Timer> timers_;
};

}  // namespace sim
