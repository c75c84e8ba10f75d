/*
 * Simulates the platform's event objects and a timer queue on the world's clock, so a wait moves
 * simulated time forward instead of blocking. SetEvent and ResetEvent change a flag under mutex_.
 * WaitForSingleObject loops until that flag is set. While any BeginWork/EndWork span is open it
 * sleeps; otherwise it moves the clock to the earliest timer due before its deadline and starts
 * that timer. At queues timers by due time and owner, Cancel drops an owner's timers, and
 * RunDueTimers starts the timers already due. Both loops release mutex_ before starting a
 * callback, so callbacks may call these methods again.
 */
#include "sim/events.h"

#include <limits>

#include "sim/system.h"
#include "sim/world.h"

namespace sim {

// The object a handle resolves to through the world's handle table; a handle to any other object
// type fails the casts below.
class SimEvents::EventObject : public KernelObject {
 public:
  EventObject(bool manual_reset, bool signalled)
      : manual_reset(manual_reset), signalled(signalled) {}
  const bool manual_reset;
  bool signalled;  // guarded by SimEvents::mutex_
};

platform::Handle SimEvents::CreateEventA(void*, bool manual_reset, bool initial_state,
                                         const char* name) {
  // An injected failure returns handle 0, the same value the named case gets.
  if (world_.faults().Fails("CreateEventA")) return 0;
  // Events shared between programs by name do not exist here.
  if (name != nullptr && *name != '\0') return 0;
  return world_.NewHandle(std::make_shared<EventObject>(manual_reset, initial_state));
}

bool SimEvents::SetEvent(platform::Handle handle) {
  auto event = std::dynamic_pointer_cast<EventObject>(world_.Lookup(handle));
  if (!event) return false;
  std::lock_guard lock(mutex_);
  event->signalled = true;
  // Wakes any waiter parked on in-flight work so it rechecks the flag.
  changed_.notify_all();
  return true;
}

bool SimEvents::ResetEvent(platform::Handle handle) {
  if (world_.faults().Fails("ResetEvent")) return false;
  auto event = std::dynamic_pointer_cast<EventObject>(world_.Lookup(handle));
  if (!event) return false;
  std::lock_guard lock(mutex_);
  event->signalled = false;
  return true;
}

std::uint32_t SimEvents::WaitForSingleObject(platform::Handle handle, std::uint32_t milliseconds) {
  if (world_.faults().Fails("WaitForSingleObject")) return platform::kWaitFailed;
  // The object stays alive for this wait even if its handle is closed meanwhile.
  auto event = std::dynamic_pointer_cast<EventObject>(world_.Lookup(handle));
  if (!event) return platform::kWaitFailed;
  bool infinite = milliseconds == platform::kInfinite;
  // With no time-out the deadline is the largest time, so every queued timer counts as due before
  // it. Example: now 1000 and 250 ms give a deadline of 1250.
  std::int64_t deadline = infinite ? std::numeric_limits<std::int64_t>::max()
                                   : clock_.now() + std::int64_t{milliseconds};
  std::unique_lock lock(mutex_);
  for (;;) {
    if (event->signalled) {
      // An auto-reset event is consumed by the one wait that sees it, so a second waiter keeps
      // waiting.
      if (!event->manual_reset) event->signalled = false;
      return platform::kWaitObject0;
    }
    // Work begun with BeginWork may still signal the event, so the clock must not move until that
    // work ends.
    if (in_flight_ > 0) {
      changed_.wait(lock);
      continue;
    }
    std::int64_t due;
    std::function<void()> start;
    // The lock is dropped while the clock moves and the callback runs, because the callback may
    // take mutex_ itself, for example through SetEvent.
    if (TakeTimer(deadline, &due, &start)) {
      lock.unlock();
      MoveClockTo(due);
      start();
      lock.lock();
      continue;
    }
    // Nothing in this world will signal the event any more. A real wait
    // without a time-out would never end; this one fails instead of hanging.
    if (infinite) return platform::kWaitFailed;
    lock.unlock();
    // The clock jumps straight to the deadline, as if the whole time had passed.
    MoveClockTo(deadline);
    return platform::kWaitTimeout;
  }
}

// Calls must pair with EndWork; between them, waits and RunDueTimers hold the clock still.
void SimEvents::BeginWork() {
  std::lock_guard lock(mutex_);
  ++in_flight_;
}

void SimEvents::EndWork() {
  std::lock_guard lock(mutex_);
  --in_flight_;
  changed_.notify_all();
}

void SimEvents::At(std::int64_t due, const void* owner, std::function<void()> start) {
  std::lock_guard lock(mutex_);
  timers_.emplace(due, Timer{owner, std::move(start)});
  changed_.notify_all();
}

// Removes this owner's timers whether or not they are due; a callback already taken and running is
// not stopped.
void SimEvents::Cancel(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

// Unlike a wait, this never moves the clock. It starts only timers due now, including ones a
// callback adds for now, and returns once no work is in flight.
void SimEvents::RunDueTimers() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::int64_t due;
    std::function<void()> start;
    if (TakeTimer(clock_.now(), &due, &start)) {
      lock.unlock();
      start();
      lock.lock();
      continue;
    }
    if (in_flight_ == 0) return;
    changed_.wait(lock);
  }
}

std::size_t SimEvents::timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// The caller must hold mutex_. A timer due exactly at the limit counts as due.
bool SimEvents::TakeTimer(std::int64_t limit, std::int64_t* due, std::function<void()>* start) {
  if (timers_.empty() || timers_.begin()->first > limit) return false;
  auto first = timers_.begin();
  *due = first->first;
  *start = std::move(first->second.start);
  timers_.erase(first);
  return true;
}

// The clock only moves forward; a time already past leaves it unchanged.
void SimEvents::MoveClockTo(std::int64_t time) {
  std::int64_t now = clock_.now();
  if (time > now) clock_.Advance(static_cast<std::uint64_t>(time - now));
}

}  // namespace sim
