/*
 * Fills the program-wide glPow2 table; entry 31 is INT32_MIN, since 2 to the 31 overflows.
 */
#include "powers_of_two.h"

#include <cstdint>

#include "program_state.h"

namespace lockpad {

void InitPowersOfTwo() {
  auto& pow2 = Program().glPow2;
  for (int i = 0; i <= 30; ++i) pow2[i] = std::int32_t{1} << i;
  pow2[31] = INT32_MIN;
}

}  // namespace lockpad
