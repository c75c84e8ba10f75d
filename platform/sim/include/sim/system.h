// The simulated machine's version record, clock and message queue.
//
// The clock stands still unless something moves it: a test sets it, and a
// wait for messages advances it to the wait's deadline when no message is
// queued. So waits are exact and cost no time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/version.h"

namespace sim {

class Faults;

class SimVersion : public platform::SystemVersion {
 public:
  // The world's "version" record; Windows XP (NT 5.1) when it has none.
  // Throws std::invalid_argument for a malformed record.
  SimVersion(Faults& faults, const nlohmann::json& config);

  bool GetVersionExA(platform::OsVersionInfoA* info) override;

 private:
  Faults& faults_;
  platform::OsVersionInfoA record_{};
};

class SimClock : public platform::Clock {
 public:
  // The world's "clock" {"date": "YYYY-MM-DD", "time": "HH:MM:SS.fff"};
  // 2001-10-25 12:00:00 when it has none. Throws std::invalid_argument.
  explicit SimClock(const nlohmann::json& config);

  void GetLocalTime(platform::SystemTime* time) override;

  // Sets the time of day, keeping the date.
  void SetTimeOfDay(int hour, int minute, int second, int millisecond = 0);
  void SetDate(int year, int month, int day);
  void Advance(std::uint64_t milliseconds);
  // Local milliseconds since 1970-01-01 00:00.
  std::int64_t now() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t now_ = 0;
};

class SimMessagePump : public platform::MessagePump {
 public:
  explicit SimMessagePump(SimClock& clock) : clock_(clock) {}

  void DoEvents() override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) override;
  platform::UiHook* SetUiHook(platform::UiHook* hook) override;

  // Queues a window message: its handler runs in a later DoEvents.
  void Post(std::function<void()> handler);
  std::size_t pending() const;

 private:
  SimClock& clock_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  platform::UiHook* hook_ = nullptr;
};

}  // namespace sim
