#include "bit_string.h"

#include <gtest/gtest.h>

#include "program_state.h"

namespace {

using lockpad::kFalse;
using lockpad::kTrue;

TEST(ToBitStringTest, DigitsAndWhatIsLeftOfTheCallersNumber) {
  struct Case {
    std::int16_t n;
    std::int16_t count;
    lockpad::Bool16 lsb_first;
    const char* digits;
    std::int16_t n_after;
  };
  for (const Case& c : {
           Case{6, 8, kTrue, "01100000", 0}, Case{6, 8, kFalse, "00000110", 0},
           Case{200, 4, kTrue, "0001", 12}, Case{200, 4, kFalse, "1000", 12},
           Case{-3, 2, kTrue, "11", 0},  // -1 remainders read as 1
           Case{-3, 2, kFalse, "11", 0}, Case{-32768, 16, kFalse, "1000000000000000", 0},
           Case{59, 8, kTrue, "11011100", 0}, Case{5, 0, kTrue, "", 5}, Case{5, -4, kTrue, "", 5},
           Case{6, 3, 1, "110", 0},  // only -1 puts the least significant digit first
       }) {
    std::int16_t n = c.n;
    EXPECT_EQ(lockpad::ToBitString(n, c.count, c.lsb_first), c.digits)
        << c.n << " " << c.count << " " << c.lsb_first;
    EXPECT_EQ(n, c.n_after) << c.n << " " << c.count;
  }
}

}  // namespace
