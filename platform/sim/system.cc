/*
 * Simulates the version record, the local clock and the message pump for a program under test.
 * SimClock keeps one count of milliseconds since the sys_days epoch, guarded by a mutex.
 * GetLocalTime splits that count into a date and a time, and each setter changes one part while
 * keeping the other. SimMessagePump advances the clock whenever a wait finds nothing to do, so
 * simulated time moves only through these calls. SimVersion answers GetVersionExA from a record
 * built from defaults and the world's "version" object.
 */
#include "sim/system.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/checked_values.h"
#include "sim/faults.h"

namespace sim {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days and time of day of a reading, also before 1970.
std::int64_t DayOf(std::int64_t ms) {
  // Rounds down toward minus infinity, so times before the epoch fall on the previous day: ms = -1
  // gives day -1, and TimeOfDay then gives 86'399'999.
  return ms >= 0 ? ms / kMsPerDay : -((-ms - 1) / kMsPerDay) - 1;
}
std::int64_t TimeOfDay(std::int64_t ms) { return ms - DayOf(ms) * kMsPerDay; }

std::int64_t DaysFromDate(int year, int month, int day) {
  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) throw std::invalid_argument("clock: no such date");
  // Days since the sys_days epoch; an impossible date, such as day 30 of month 2, throws.
  return std::chrono::sys_days(date).time_since_epoch().count();
}

std::int64_t ParseDate(const std::string& text) {
  int year, month, day;
  char end;
  // The trailing %c makes any text after the day raise the count to 4, and that is rejected.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &year, &month, &day, &end) != 3 || year < 1601 ||
      year > 30827) {
    throw std::invalid_argument("clock: \"date\" must be YYYY-MM-DD, not \"" + text + "\"");
  }
  return DaysFromDate(year, month, day);
}

// "HH:MM:SS" with up to three decimals of the second.
std::int64_t ParseTime(const std::string& text) {
  int hour, minute, second, consumed = 0;
  auto bad = [&] {
    return std::invalid_argument("clock: \"time\" must be HH:MM:SS.fff, not \"" + text + "\"");
  };
  // %2d reads at most two digits per field, and %n records where the seconds end so that a
  // fraction can follow.
  if (std::sscanf(text.c_str(), "%2d:%2d:%2d%n", &hour, &minute, &second, &consumed) != 3 ||
      hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
    throw bad();
  }
  std::int64_t ms = 0;
  std::size_t at = static_cast<std::size_t>(consumed);
  if (at < text.size()) {
    if (text[at] != '.' || at + 1 == text.size() || text.size() - at - 1 > 3) throw bad();
    int scale = 100;
    // Each digit of the fraction is worth a tenth of the one before: ".5" gives 500 ms, ".05"
    // gives 50 and ".250" gives 250.
    for (std::size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') throw bad();
      ms += (text[i] - '0') * scale;
    }
  }
  // For example, "12:30:00.25" gives (12*60+30)*60 = 45000 s, which is 45'000'250 ms.
  return ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + ms;
}

}  // namespace

// The defaults are set first, and each field of "version" overrides only what it names.
SimVersion::SimVersion(Faults& faults, const nlohmann::json& config) : faults_(faults) {
  record_.dwOSVersionInfoSize = sizeof record_;
  record_.dwPlatformId = platform::kVerPlatformWin32Nt;
  record_.dwMajorVersion = 5;
  record_.dwMinorVersion = 1;
  record_.dwBuildNumber = 2600;
  if (config.is_null()) return;
  if (!config.is_object()) throw std::invalid_argument("\"version\" must be an object");
  Fields fields(config, "\"version\"");
  record_.dwPlatformId = fields.Integer("platform", record_.dwPlatformId);
  record_.dwMajorVersion = fields.Integer("major", record_.dwMajorVersion);
  record_.dwMinorVersion = fields.Integer("minor", record_.dwMinorVersion);
  record_.dwBuildNumber = fields.Integer("build", record_.dwBuildNumber);
  std::string csd = fields.Text("csd", std::string());
  // The CSD text must fit in szCSDVersion together with its NUL.
  if (csd.size() >= sizeof record_.szCSDVersion) {
    throw std::invalid_argument("\"version\" \"csd\" is longer than 127 characters");
  }
  std::memcpy(record_.szCSDVersion, csd.c_str(), csd.size() + 1);
}

bool SimVersion::GetVersionExA(platform::OsVersionInfoA* info) {
  if (faults_.Fails("GetVersionExA")) return false;
  // Callers must set dwOSVersionInfoSize to exactly this size; the whole record, including that
  // field, is then copied back.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(platform::OsVersionInfoA)) {
    return false;
  }
  *info = record_;
  return true;
}

SimClock::SimClock(const nlohmann::json& config) {
  // "date" and "time" are each optional; whichever is left out keeps the default set here.
  std::int64_t days = DaysFromDate(2001, 10, 25);
  std::int64_t time = 12 * 3'600'000;
  if (!config.is_null()) {
    if (!config.is_object()) throw std::invalid_argument("\"clock\" must be an object");
    Fields fields(config, "\"clock\"");
    if (fields.Has("date")) days = ParseDate(fields.Text("date", ""));
    if (fields.Has("time")) time = ParseTime(fields.Text("time", ""));
  }
  now_ = days * kMsPerDay + time;
}

void SimClock::GetLocalTime(platform::SystemTime* time) {
  if (time == nullptr) return;
  // The time is read once, so the date and the time of day come from the same instant.
  std::int64_t now = this->now();
  std::int64_t days = DayOf(now);
  std::int64_t ms = TimeOfDay(now);
  std::chrono::sys_days day{std::chrono::days(days)};
  std::chrono::year_month_day date(day);
  std::chrono::weekday weekday(day);
  time->wYear = static_cast<std::uint16_t>(static_cast<int>(date.year()));
  time->wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
  time->wDay = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
  // c_encoding gives 0 for Sunday through 6 for Saturday.
  time->wDayOfWeek = static_cast<std::uint16_t>(weekday.c_encoding());
  time->wHour = static_cast<std::uint16_t>(ms / 3'600'000);
  time->wMinute = static_cast<std::uint16_t>(ms / 60'000 % 60);
  time->wSecond = static_cast<std::uint16_t>(ms / 1000 % 60);
  time->wMilliseconds = static_cast<std::uint16_t>(ms % 1000);
}

void SimClock::SetTimeOfDay(int hour, int minute, int second, int millisecond) {
  std::lock_guard lock(mutex_);
  // Keeps the current day and replaces only the time of day.
  now_ = DayOf(now_) * kMsPerDay + ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} +
         millisecond;
}

void SimClock::SetDate(int year, int month, int day) {
  // The date is checked before locking, so an impossible date throws with the clock unchanged; the
  // time of day is kept.
  std::int64_t days = DaysFromDate(year, month, day);
  std::lock_guard lock(mutex_);
  now_ = days * kMsPerDay + TimeOfDay(now_);
}

void SimClock::Advance(std::uint64_t milliseconds) {
  std::lock_guard lock(mutex_);
  now_ += static_cast<std::int64_t>(milliseconds);
}

std::int64_t SimClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Handlers run outside the lock, so a handler may Post another. The queue is checked again after
// each handler, so anything posted meanwhile runs in this same call. The UI hook gets its turn
// only once the queue is empty.
void SimMessagePump::DoEvents() {
  for (;;) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      handler = std::move(queue_.front());
      queue_.pop_front();
    }
    handler();
  }
  platform::UiHook* hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook != nullptr) hook->ProcessPendingEvents();
}

std::uint32_t SimMessagePump::MsgWaitForMultipleObjects(std::uint32_t milliseconds) {
  platform::UiHook* hook;
  {
    std::lock_guard lock(mutex_);
    // Queued work ends the wait at once without moving the clock.
    if (!queue_.empty()) return platform::kWaitObject0;
    hook = hook_;
  }
  // A view's events are looked at, never waited for: simulated time passes
  // only on the simulated clock.
  if (hook != nullptr && hook->WaitForEvents(0)) return platform::kWaitObject0;
  // With nothing to do, the whole timeout passes on the simulated clock at once and the wait
  // reports a timeout.
  clock_.Advance(milliseconds);
  return platform::kWaitTimeout;
}

// Returns the previous hook so that the caller can put it back.
platform::UiHook* SimMessagePump::SetUiHook(platform::UiHook* hook) {
  std::lock_guard lock(mutex_);
  platform::UiHook* previous = hook_;
  hook_ = hook;
  return previous;
}

void SimMessagePump::Post(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(handler));
}

std::size_t SimMessagePump::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace sim
