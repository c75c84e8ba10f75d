#include "platform/basic_random.h"

#include <gtest/gtest.h>

namespace {

using platform::BasicRandom;

// The values that the maker's tools draw; a generator that differs in one
// bit enciphers passwords that the disks in the field reject.
TEST(BasicRandomTest, SequenceFromTheStartStateMatchesTheRuntimes) {
  BasicRandom random;
  for (float expected : {0.7055475f, 0.533424f, 0.5795186f, 0.2895625f, 0.301948f}) {
    EXPECT_FLOAT_EQ(random.Next(), expected);
  }
}

TEST(BasicRandomTest, RestartDependsOnTheArgumentAlone) {
  for (std::uint32_t before : {BasicRandom::kStartState, 0u, 0xFFFFFFu, 0x123456u}) {
    BasicRandom random(before);
    EXPECT_EQ(random.Restart(-1.0f), 0.2240070104598999f) << before;
    EXPECT_EQ(random.state(), 0x395886u) << before;
  }
  BasicRandom a, b(0x777777);
  a.Restart(-12.5f);
  b.Restart(-12.5f);
  EXPECT_EQ(a.state(), b.state());
  EXPECT_NE(BasicRandom().Restart(-2.0f), BasicRandom().Restart(-1.0f));
}

TEST(BasicRandomTest, ZeroRepeatsTheLastValueAndKeepsTheState) {
  for (float zero : {0.0f, -0.0f}) {
    BasicRandom random;
    float last = random.Next();
    std::uint32_t state = random.state();
    EXPECT_EQ(random.Restart(zero), last);
    EXPECT_EQ(random.state(), state);
  }
}

TEST(BasicRandomTest, ValuesAreExactQuartersOfTheState) {
  BasicRandom random(0x123456);
  for (int i = 0; i < 1000; ++i) {
    float value = random.Next();
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    ASSERT_EQ(static_cast<double>(value) * 16777216.0, static_cast<double>(random.state()));
  }
}

TEST(BasicRandomTest, ReseedReplacesOnlyTheMiddleSixteenBits) {
  // 0.2240070104598999 as a double has the upper word 0x3FCCAC43:
  // (0xAC43 XOR 0x3FCC) = 0x938F goes into bits 8 to 23.
  BasicRandom random(0x395886);
  random.Reseed(0.2240070104598999);
  EXPECT_EQ(random.state(), 0x938F86u);
  random.Reseed(0.0);
  EXPECT_EQ(random.state(), 0x000086u);
}

TEST(BasicRandomTest, TheProcessHasOneGenerator) {
  platform::ProcessRandom().Restart(-1.0f);
  EXPECT_EQ(platform::ProcessRandom().state(), 0x395886u);
  EXPECT_EQ(&platform::ProcessRandom(), &platform::ProcessRandom());
}

}  // namespace
