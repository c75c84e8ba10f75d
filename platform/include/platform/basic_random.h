// The pseudo-random generator of the classic BASIC runtimes, bit for bit:
// disks in the field carry credentials that the maker's other tools
// enciphered with its keystream, so no other generator would do.
//
// A 24-bit state advanced by a linear congruential step. The process has one
// state, shared by the program and every library it loads.
#pragma once

#include <cstdint>

namespace platform {

class BasicRandom {
 public:
  static constexpr std::uint32_t kStartState = 0x50000;

  explicit BasicRandom(std::uint32_t state = kStartState) : state_(state & kMask) {}

  // The next value of the sequence, in [0, 1); exact as a single.
  float Next();

  // A negative x restarts the sequence at a state that x alone fixes, and
  // returns the first value from there. Zero (also negative zero) repeats
  // the last value and leaves the state alone; a positive x is Next().
  float Restart(float x);

  // Mixes v into the middle 16 bits of the state (RANDOMIZE v).
  void Reseed(double v);

  std::uint32_t state() const { return state_; }

 private:
  static constexpr std::uint32_t kMask = 0xFFFFFF;
  void Step() { state_ = (state_ * 0xFD43FDu + 0xC39EC3u) & kMask; }
  float Value() const { return static_cast<float>(state_) / 16777216.0f; }

  std::uint32_t state_;
};

// The process's generator.
BasicRandom& ProcessRandom();

// x rounded to the nearest single. A cast alone may not round where the FPU
// keeps more precision (x87, in 32-bit builds); a value in memory must.
inline float RoundToSingle(double x) {
  volatile float single = static_cast<float>(x);
  return single;
}

}  // namespace platform
