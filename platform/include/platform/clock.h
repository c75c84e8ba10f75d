// The local time of day.
#pragma once

#include <cstdint>

namespace platform {

// SYSTEMTIME.
struct SystemTime {
  std::uint16_t wYear;
  std::uint16_t wMonth;      // 1 = January
  std::uint16_t wDayOfWeek;  // 0 = Sunday
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16);

class Clock {
 public:
  virtual ~Clock() = default;

  // GetLocalTime.
  virtual void GetLocalTime(SystemTime* time) = 0;
};

// Seconds since local midnight, with the milliseconds, as a clock reading.
inline double SecondsSinceMidnight(const SystemTime& time) {
  return time.wHour * 3600.0 + time.wMinute * 60.0 + time.wSecond + time.wMilliseconds / 1000.0;
}

}  // namespace platform
