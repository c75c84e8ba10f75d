/*
 * Advances and reads a generator whose whole state is state_; Restart repeats, steps or reseeds
 * first, depending on the sign of x.
 */
#include "platform/basic_random.h"

#include <bit>

namespace platform {

float BasicRandom::Next() {
  Step();
  return Value();
}

float BasicRandom::Restart(float x) {
  if (x == 0.0f) return Value();
  if (x > 0.0f) return Next();
  std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  state_ = (bits + (bits >> 24)) & kMask;
  return Next();
}

void BasicRandom::Reseed(double v) {
  std::uint32_t high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(v) >> 32);
  std::uint32_t mixed = ((high & 0xFFFF) ^ (high >> 16)) & 0xFFFF;
  // Only bits 8 to 23 change; the top and low bytes of state_ are kept.
  state_ = (state_ & 0xFF0000FFu) | (mixed << 8);
}

}  // namespace platform
