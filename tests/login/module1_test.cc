/*
 * Tests ToBitString's digits and its effect on the caller's number, the power-of-two table that
 * InitPowersOfTwo fills, and that ResetProgramState puts the shared program state back to zeros
 * and empties.
 */
#include "module1.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using lockpad::kFalse;
using lockpad::kTrue;

// Each case gives the number, the digit count, the order flag, the expected digits and what the
// call leaves in the caller's variable, which ToBitString changes through its reference. For
// example 200 is 12*16 + 8, so four digits are 1000 (0001 least significant first) and 12 is left;
// a count of 0 or less gives no digits and leaves the number as it was.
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
    // A copy, so the call can change it while the case keeps the starting value for the messages.
    std::int16_t n = c.n;
    EXPECT_EQ(lockpad::ToBitString(n, c.count, c.lsb_first), c.digits)
        << c.n << " " << c.count << " " << c.lsb_first;
    EXPECT_EQ(n, c.n_after) << c.n << " " << c.count;
  }
}

TEST(InitPowersOfTwoTest, FillsEveryEntryAndTheTopBitLast) {
  lockpad::ResetProgramState();
  lockpad::InitPowersOfTwo();
  const auto& pow2 = lockpad::Program().glPow2;
  // Entries 0 to 30 must be exactly 2 to the power of the index.
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(pow2[i], std::int64_t{1} << i) << i;
  // Entry 31 holds the single top bit of 32, which as a signed 32-bit value is INT32_MIN; the next
  // line checks the same entry as an unsigned pattern.
  EXPECT_EQ(pow2[31], INT32_MIN);
  EXPECT_EQ(static_cast<std::uint32_t>(pow2[31]), 0x80000000u);
  // Resets again so the filled table does not carry over into later tests that share Program().
  lockpad::ResetProgramState();
}

TEST(ProgramStateTest, EverythingIsZeroFalseOrEmptyAtStart) {
  // Fields of three kinds are set first, the sector's last byte among them, so the reset is seen
  // to clear each kind.
  lockpad::Program().giOsVersion = 2002;
  lockpad::Program().gabSector[65535] = 1;
  lockpad::Program().gsCipherText = "left";
  lockpad::ResetProgramState();
  const auto& p = lockpad::Program();
  EXPECT_EQ(p.giOsVersion, 0);
  EXPECT_EQ(p.glDiskHandle, 0);
  EXPECT_EQ(p.gbDiskFound, kFalse);
  EXPECT_EQ(p.giDiskIndex, 0);
  EXPECT_EQ(p.giHaId, 0);
  EXPECT_EQ(p.giTargetId, 0);
  EXPECT_EQ(p.gbHasPassword, kFalse);
  EXPECT_TRUE(p.gsDevicePath.empty() && p.gsUserName.empty() && p.gsCipherText.empty());
  EXPECT_EQ(p.gabSector.size(), 65536u);
  for (auto b : p.gabSector) ASSERT_EQ(b, 0);
  for (auto b : p.gabUnlockReply) ASSERT_EQ(b, 0);
  for (auto v : p.glPow2) ASSERT_EQ(v, 0);
}

}  // namespace
