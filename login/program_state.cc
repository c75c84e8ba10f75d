#include "module1.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/basic_random.h"
#include "platform/platform.h"

namespace lockpad {
namespace {

constexpr float kSecondsPerDay = 86400.0f;
constexpr double kLongestSleepMs = 86'400'000.0;

std::unique_ptr<ProgramState>& Slot() {
  static std::unique_ptr<ProgramState> state = std::make_unique<ProgramState>();
  return state;
}

// How long to sleep for `remaining` seconds: to just past the deadline, and
// at least a millisecond, so that a clock coarser than the wait cannot turn
// the loop into a busy one.
std::uint32_t SleepMilliseconds(double remaining) {
  double ms = std::ceil(remaining * 1000.0);
  if (!(ms >= 1.0)) return 1;
  return static_cast<std::uint32_t>(std::min(ms, kLongestSleepMs));
}

}  // namespace

void* DeclaredLibrary::Entry(const std::string& name) {
  if (auto it = entries_.find(name); it != entries_.end()) return it->second;
  if (module_ == nullptr) {
    module_ = platform::LoadLibraryA(file_name_.c_str());
    if (module_ == nullptr) throw NumberedError(kErrFileNotFound, "File not found: " + file_name_);
  }
  void* entry = platform::GetProcAddress(module_, name.c_str());
  if (entry == nullptr) {
    throw NumberedError(kErrEntryPoint, "Can't find DLL entry point " + name + " in " + file_name_);
  }
  entries_[name] = entry;
  return entry;
}

ProgramState& Program() { return *Slot(); }

void ResetProgramState() { Slot() = std::make_unique<ProgramState>(); }

void ShowMessageBox(const std::string& text, std::uint32_t style, const std::string& title) {
  if (Program().message_box) {
    Program().message_box(text, style, title);
  } else {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

std::string ErrorText(const platform::RuntimeError& error) {
  return std::to_string(ErrorNumber(error)) + "- " + error.what();
}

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

std::string ToBitString(std::int16_t& n, std::int16_t count, Bool16 lsb_first) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    int bit = n % 2;  // -1, 0 or 1: the sign of n
    n = static_cast<std::int16_t>(n / 2);
    char digit = bit == 0 ? '0' : '1';
    if (lsb_first == kTrue) {
      text.push_back(digit);
    } else {
      text.insert(text.begin(), digit);
    }
  }
  return text;
}

void InitPowersOfTwo() {
  auto& pow2 = Program().glPow2;
  for (int i = 0; i <= 30; ++i) pow2[i] = std::int32_t{1} << i;
  pow2[31] = INT32_MIN;
}

}  // namespace lockpad
