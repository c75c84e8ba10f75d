// The virtual flash disk's Bulk-Only Transport framing, without a kernel.
#include "bulk_only.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using usb_flash_gadget::CommandBlock;
using usb_flash_gadget::CswStatus;
using usb_flash_gadget::DataDirection;
using usb_flash_gadget::Intent;
using usb_flash_gadget::IntentOf;
using usb_flash_gadget::ParseCommandBlock;
using usb_flash_gadget::Plan;
using usb_flash_gadget::PlanCommand;
using usb_flash_gadget::StatusAfter;

// A wrapper as a host sends it: tag 0x11223344, little-endian fields.
std::vector<std::uint8_t> Wrapper(std::uint32_t length, std::uint8_t flags,
                                  std::vector<std::uint8_t> cdb, std::uint8_t lun = 0) {
  // The tag goes lowest byte first: 0x44 0x33 0x22 0x11 reads back as 0x11223344, which the parse
  // test expects.
  std::vector<std::uint8_t> w = {'U', 'S', 'B', 'C', 0x44, 0x33, 0x22, 0x11};
  // The four length bytes go lowest first, so 0x00012000 becomes 00 20 01 00.
  for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  w.push_back(flags);
  w.push_back(lun);
  // Byte 14 holds the command's real length, taken before padding: 6 for kInquiry36, 10 for
  // kRead8Blocks.
  w.push_back(static_cast<std::uint8_t>(cdb.size()));
  // The command field is always 16 bytes, so every wrapper is 8 + 4 + 3 + 16 = 31 bytes.
  cdb.resize(16, 0);
  w.insert(w.end(), cdb.begin(), cdb.end());
  return w;
}

// INQUIRY with an allocation length of 36 in byte 4.
const std::vector<std::uint8_t> kInquiry36 = {0x12, 0, 0, 0, 36, 0};
// READ(10) of logical block 0x10, with a transfer length of 8 blocks in bytes 7–8. At 512-byte
// blocks that is 4096 bytes, the length the ReadAsAsked case agrees on.
const std::vector<std::uint8_t> kRead8Blocks = {0x28, 0, 0, 0, 0, 0x10, 0, 0, 8, 0};

// direction and length are read only when valid is true; rejected cases carry kNone and 0 unused.
struct ParseCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool valid;
  DataDirection direction;
  std::uint32_t length;
};

class ParseCommandBlockTest : public ::testing::TestWithParam<ParseCase> {};

// A rejected wrapper ends the test after the has_value check. An accepted one must carry the tag
// from the wrapper and agree with raw bytes 14 (command length) and 15 (first command byte).
TEST_P(ParseCommandBlockTest, TakesOnlyValidMeaningfulWrappers) {
  const ParseCase& c = GetParam();
  auto block = ParseCommandBlock(c.bytes);
  ASSERT_EQ(block.has_value(), c.valid);
  if (!block) return;
  EXPECT_EQ(block->tag, 0x11223344u);
  EXPECT_EQ(block->direction, c.direction);
  EXPECT_EQ(block->data_length, c.length);
  EXPECT_EQ(block->cdb_length, c.bytes[14]);
  EXPECT_EQ(block->command()[0], c.bytes[15]);
}

// Takes its vector by value, so the caller's wrapper is left unchanged. Index 3 is the last
// signature byte and index 14 the command length.
std::vector<std::uint8_t> With(std::vector<std::uint8_t> w, std::size_t at, std::uint8_t v) {
  w[at] = v;
  return w;
}

// Each rejected case breaks one rule of an otherwise good 36-byte INQUIRY wrapper: total size,
// signature, flag bits other than bit 7, LUN 1, or a command length of 0 or 17.
INSTANTIATE_TEST_SUITE_P(
    Wrappers, ParseCommandBlockTest,
    ::testing::Values(
        ParseCase{"DataIn", Wrapper(36, 0x80, kInquiry36), true, DataDirection::kIn, 36},
        ParseCase{"DataOut", Wrapper(512, 0x00, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}), true,
                  DataDirection::kOut, 512},
        // No data: the direction bit means nothing then.
        ParseCase{"NoDataWithInBit", Wrapper(0, 0x80, {0, 0, 0, 0, 0, 0}), true,
                  DataDirection::kNone, 0},
        ParseCase{"LengthAboveSixteenBits", Wrapper(0x00012000, 0x80, kRead8Blocks), true,
                  DataDirection::kIn, 0x12000},
        ParseCase{"ShortByOne",
                  [] {
                    // Dropping the last padding byte leaves 30 bytes, one short of the fixed 31.
                    auto w = Wrapper(36, 0x80, kInquiry36);
                    w.pop_back();
                    return w;
                  }(),
                  false, DataDirection::kNone, 0},
        ParseCase{"LongByOne",
                  [] {
                    // One extra byte makes 32, so an exact size is required, not a minimum.
                    auto w = Wrapper(36, 0x80, kInquiry36);
                    w.push_back(0);
                    return w;
                  }(),
                  false, DataDirection::kNone, 0},
        ParseCase{"StatusSignature", With(Wrapper(36, 0x80, kInquiry36), 3, 'S'), false,
                  DataDirection::kNone, 0},
        ParseCase{"ReservedFlagBit", Wrapper(36, 0x81, kInquiry36), false, DataDirection::kNone, 0},
        ParseCase{"LunTheDiskLacks", Wrapper(36, 0x80, kInquiry36, 1), false, DataDirection::kNone,
                  0},
        ParseCase{"NoCommand", With(Wrapper(36, 0x80, kInquiry36), 14, 0), false,
                  DataDirection::kNone, 0},
        ParseCase{"CommandOverSixteen", With(Wrapper(36, 0x80, kInquiry36), 14, 17), false,
                  DataDirection::kNone, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected layout: "USBS", the tag, the residue 0x00010203 as 03 02 01 00, and kPhaseError as the
// final status byte 0x02.
TEST(StatusTest, IsThirteenLittleEndianBytes) {
  auto status = usb_flash_gadget::BuildStatus(0xA1B2C3D4, 0x00010203, CswStatus::kPhaseError);
  const std::uint8_t expected[13] = {'U',  'S',  'B',  'S',  0xD4, 0xC3, 0xB2,
                                     0xA1, 0x03, 0x02, 0x01, 0x00, 0x02};
  EXPECT_EQ(std::vector<std::uint8_t>(status.begin(), status.end()),
            std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
}

// The host's expectation against what the device means to do, and, for a
// command that ran, its SCSI status and the bytes moved.
struct ExchangeCase {
  const char* name;
  std::uint32_t host_length;
  std::uint8_t flags;
  std::vector<std::uint8_t> cdb;
  // What PlanCommand must return. The fields below it are read only when this is kRun.
  Plan plan;
  std::uint8_t scsi_status;
  // Bytes the command actually transferred. When it passes, the residue is the host length minus
  // this: 36 − 24 = 12 in InquiryShortReply.
  std::uint32_t moved;
  CswStatus csw;
  std::uint32_t residue;
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

// Phase-error cases stop after the plan check, so their csw and residue fields are never compared
// here.
TEST_P(ExchangeTest, PlansAndReports) {
  const ExchangeCase& c = GetParam();
  auto block = ParseCommandBlock(Wrapper(c.host_length, c.flags, c.cdb));
  ASSERT_TRUE(block);
  // Every case assumes a 512-byte block, so kRead8Blocks intends 4096 bytes.
  Plan plan = PlanCommand(*block, IntentOf(block->command(), 512));
  ASSERT_EQ(plan, c.plan);
  if (plan != Plan::kRun) return;
  auto status = StatusAfter(*block, c.scsi_status, c.moved);
  EXPECT_EQ(status[12], static_cast<std::uint8_t>(c.csw));
  // Bytes 8–11 of the status are the residue, lowest first.
  std::uint32_t residue = status[8] | status[9] << 8 | status[10] << 16 | status[11] << 24;
  EXPECT_EQ(residue, c.residue);
}

// CheckCondition passes SCSI status 2 and moves nothing: the status is kFailed and the whole 4096
// is residue. HostInFewerBlocks expects 512 where the read intends 4096, so nothing runs. In
// AllocationAboveHost the host's 8 is below INQUIRY's 36; 8 bytes move and the residue is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTest,
    ::testing::Values(
        // Host and device agree.
        ExchangeCase{"ReadAsAsked", 4096, 0x80, kRead8Blocks, Plan::kRun, 0, 4096,
                     CswStatus::kPassed, 0},
        ExchangeCase{
            "NoDataBothSides", 0, 0, {0, 0, 0, 0, 0, 0}, Plan::kRun, 0, 0, CswStatus::kPassed, 0},
        // The host asks more than the device has: padded, the rest as residue.
        ExchangeCase{"InquiryShortReply", 36, 0x80, kInquiry36, Plan::kRun, 0, 24,
                     CswStatus::kPassed, 12},
        ExchangeCase{"HostInDeviceNone",
                     8,
                     0x80,
                     {0, 0, 0, 0, 0, 0},
                     Plan::kRun,
                     0,
                     0,
                     CswStatus::kPassed,
                     8},
        // A failed command: the whole expected length comes back as residue.
        ExchangeCase{"CheckCondition", 4096, 0x80, kRead8Blocks, Plan::kRun, 2, 0,
                     CswStatus::kFailed, 4096},
        // A vendor command: the host's expectation stands.
        ExchangeCase{"VendorIn",
                     512,
                     0x80,
                     {0x75, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                     Plan::kRun,
                     0,
                     512,
                     CswStatus::kPassed,
                     0},
        // An allocation length above the host's: the reply is cut, no error.
        ExchangeCase{"AllocationAboveHost", 8, 0x80, kInquiry36, Plan::kRun, 0, 8,
                     CswStatus::kPassed, 0},
        // The device would move data the host does not expect, or the other
        // way, or more of a block command: phase error, nothing runs.
        ExchangeCase{"HostNoneDeviceIn", 0, 0, kRead8Blocks, Plan::kPhaseError, 0, 0,
                     CswStatus::kPhaseError, 0},
        ExchangeCase{"HostOutDeviceIn", 4096, 0x00, kRead8Blocks, Plan::kPhaseError, 0, 0,
                     CswStatus::kPhaseError, 0},
        ExchangeCase{"HostInDeviceOut",
                     512,
                     0x80,
                     {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                     Plan::kPhaseError,
                     0,
                     0,
                     CswStatus::kPhaseError,
                     0},
        ExchangeCase{"HostInFewerBlocks", 512, 0x80, kRead8Blocks, Plan::kPhaseError, 0, 0,
                     CswStatus::kPhaseError, 0},
        // A read of no blocks moves nothing, whatever the host expects.
        ExchangeCase{"ReadOfNoBlocks",
                     0,
                     0,
                     {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     Plan::kRun,
                     0,
                     0,
                     CswStatus::kPassed,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

// With 4096-byte blocks the same 8-block read intends 8 × 4096 = 32768 bytes. A three-byte
// READ(10) gives no intent at all.
TEST(IntentTest, BlockCommandsCountInBlocksOfTheDisk) {
  auto intent = IntentOf(kRead8Blocks, 4096);
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->direction, DataDirection::kIn);
  EXPECT_EQ(intent->length, 8u * 4096u);
  EXPECT_FALSE(IntentOf(std::vector<std::uint8_t>{0x28, 0, 0}, 512)) << "too short to tell";
}

}  // namespace
