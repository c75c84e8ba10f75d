#include "wait.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "failing_steps.h"
#include "platform/basic_random.h"
#include "platform/platform.h"

namespace lockpad {
namespace {

constexpr float kSecondsPerDay = 86400.0f;
constexpr double kLongestSleepMs = 86'400'000.0;

// How long to sleep for `remaining` seconds: to just past the deadline, and
// at least a millisecond, so that a clock coarser than the wait cannot turn
// the loop into a busy one.
std::uint32_t SleepMilliseconds(double remaining) {
  double ms = std::ceil(remaining * 1000.0);
  if (!(ms >= 1.0)) return 1;
  return static_cast<std::uint32_t>(std::min(ms, kLongestSleepMs));
}

}  // namespace

float Timer() {
  platform::SystemTime now{};
  platform::GetLocalTime(&now);
  return platform::RoundToSingle(platform::SecondsSinceMidnight(now));
}

void WaitSeconds(float seconds) {
  float t0 = 0.0f;
  ReportFailingStep([&] { t0 = Timer(); });
  for (;;) {
    float t = t0;
    ReportFailingStep([&] { t = Timer(); });
    // Readings and their difference are singles: each result is rounded.
    if (t < t0) t = platform::RoundToSingle(double{t} + kSecondsPerDay);  // past midnight
    float elapsed = platform::RoundToSingle(double{t} - t0);
    if (elapsed > seconds) return;
    ReportFailingStep([] { platform::DoEvents(); });
    // Sleep until a message comes or the wait is over, instead of reading
    // the clock again at once: a wait must not keep a core busy.
    ReportFailingStep([&] {
      platform::MsgWaitForMultipleObjects(
          SleepMilliseconds(static_cast<double>(seconds) - elapsed));
    });
  }
}

}  // namespace lockpad
