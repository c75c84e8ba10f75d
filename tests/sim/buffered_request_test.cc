// The simulated disks' driver side of the buffered pass-through request
// (data inside the request's own buffers), MODE SENSE, and command blocks of
// 16 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/scsi_target.h"
#include "sim/world.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::FlashPath;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;

// The structure, a filler, sense and data areas, as a host lays them out.
struct Record {
  platform::ScsiPassThrough spt;
  // Lies between the structure and the sense area, so the offsets below are not simply sizeof spt.
  std::uint32_t filler;
  std::uint8_t sense[32];
  std::uint8_t data[192];
};

// Builds a six-byte MODE SENSE (opcode 0x1A): byte1 goes in CDB byte 1, where 0x08 is the bit that
// drops the block descriptor, and byte2 is the page code. The allocation length sits in CDB byte
// 4, while DataTransferLength offers the whole 192-byte area and the target shortens it to what it
// moved. Sense may take 24 of the 32 bytes reserved for it.
Record ModeSense(std::uint8_t byte1, std::uint8_t byte2, std::uint8_t allocation = 192) {
  Record r{};
  r.spt.Length = sizeof r.spt;
  r.spt.CdbLength = 6;
  r.spt.SenseInfoLength = 24;
  r.spt.DataIn = platform::kScsiIoctlDataIn;
  r.spt.DataTransferLength = sizeof r.data;
  r.spt.TimeOutValue = 2;
  // Both offsets count from the start of the Record, because the driver finds data and sense
  // inside the same buffer it was handed.
  r.spt.DataBufferOffset = offsetof(Record, data);
  r.spt.SenseInfoOffset = offsetof(Record, sense);
  const std::uint8_t cdb[6] = {0x1A, byte1, byte2, 0, allocation, 0};
  std::memcpy(r.spt.Cdb, cdb, sizeof cdb);
  return r;
}

class BufferedTest : public ::testing::Test {
 protected:
  // world_ is declared before handle_ and built first, so the flash path exists when it is opened.
  // The destructor body closes the handle before the members, and so the world, are destroyed.
  BufferedTest() : world_(ThreeDiskWorld()) {
    handle_ =
        platform::CreateFileA(FlashPath().c_str(), platform::kGenericRead | platform::kGenericWrite,
                              platform::kFileShareRead | platform::kFileShareWrite, nullptr,
                              platform::kOpenExisting, platform::kFileAttributeNormal, 0);
  }
  ~BufferedTest() override { platform::CloseHandle(handle_); }

  // The same Record serves as input and output buffer; in_size and out_size decide how much of it
  // the driver may read and fill, which is what the malformed cases below vary.
  bool Send(Record& r, std::uint32_t in_size, std::uint32_t out_size, std::uint32_t* returned) {
    return platform::DeviceIoControl(handle_, platform::kIoctlScsiPassThrough, &r, in_size, &r,
                                     out_size, returned, nullptr);
  }

  SimWorld world_;
  platform::Handle handle_;
};

TEST_F(BufferedTest, ModeSenseLandsBehindTheStructureInTheOutputBuffer) {
  // Only the structure goes in; the data area exists in the output only.
  Record r = ModeSense(0, 0x1C);
  std::uint32_t returned = 0;
  // The input is only the structure, so the reply data can only go into the output buffer behind
  // it.
  ASSERT_TRUE(Send(r, sizeof r.spt, sizeof r, &returned));
  EXPECT_EQ(r.spt.ScsiStatus, 0);
  // The driver rewrites DataTransferLength to the bytes actually moved: a 4-byte header, an 8-byte
  // block descriptor and a 12-byte page, 4 + 8 + 12 = 24.
  ASSERT_EQ(r.spt.DataTransferLength, 24u);
  // The returned count ends at the last data byte, not at out_size.
  EXPECT_EQ(returned, offsetof(Record, data) + 24);
  // 2048 blocks of 512 bytes in the block descriptor, then page 0x1C.
  const std::uint8_t expected[24] = {23,   0,  0,    8, 0, 0, 0x08, 0x00, 0, 0, 0x02, 0x00,
                                     0x1C, 10, 0x08, 0, 0, 0, 0,    0,    0, 0, 0,    0};
  // Byte 0 holds 23, the reply length minus itself, and byte 3 holds the descriptor length 8.
  // Descriptor bytes 2-3 give 0x0800 = 2048 blocks and bytes 6-7 give 0x0200 = 512 bytes; the page
  // starts at byte 12 with its code and its length of 10.
  EXPECT_EQ(std::memcmp(r.data, expected, sizeof expected), 0);
  // The trace holds one entry per request that reached the target, with its offset and the bytes
  // moved.
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0]["request"], "pass_through");
  EXPECT_EQ(trace[0]["data_offset"], offsetof(Record, data));
  EXPECT_EQ(trace[0]["moved"], 24);
}

struct Page {
  const char* name;
  std::uint8_t byte1, byte2, allocation;
  std::uint32_t moved;
  // Expected in byte 0 even when the transfer is cut short.
  std::uint8_t first;  // the mode data length byte
};

class ModePageTest : public BufferedTest, public ::testing::WithParamInterface<Page> {};

TEST_P(ModePageTest, AnswersWhatTheCommandAsks) {
  const Page& p = GetParam();
  Record r = ModeSense(p.byte1, p.byte2, p.allocation);
  std::uint32_t returned = 0;
  ASSERT_TRUE(Send(r, sizeof r.spt, sizeof r, &returned));
  EXPECT_EQ(r.spt.ScsiStatus, 0);
  EXPECT_EQ(r.spt.DataTransferLength, p.moved);
  EXPECT_EQ(r.data[0], p.first);
}

// AllPages (0x3F) yields the same 24 bytes as asking for page 0x1C, since that page is the only
// one returned. NoBlockDescriptor drops 8 bytes, giving 16 with a length byte of 15.
// CutToAllocation moves only 10 bytes, yet byte 0 still reports the full 23.
INSTANTIATE_TEST_SUITE_P(Pages, ModePageTest,
                         ::testing::Values(Page{"AllPages", 0, 0x3F, 192, 24, 23},
                                           Page{"NoBlockDescriptor", 0x08, 0x1C, 192, 16, 15},
                                           Page{"CutToAllocation", 0, 0x1C, 10, 10, 23}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferedTest, UnknownPageIsCheckCondition) {
  Record r = ModeSense(0, 0x08);  // caching: not kept here
  std::uint32_t returned = 0;
  ASSERT_TRUE(Send(r, sizeof r.spt, sizeof r, &returned));
  // Status 2 is CHECK CONDITION; sense key 5 is ILLEGAL REQUEST, and ASC 0x24 is an invalid field
  // in the CDB.
  EXPECT_EQ(r.spt.ScsiStatus, 2);
  EXPECT_EQ(r.sense[2], 0x05);
  EXPECT_EQ(r.sense[12], 0x24);
  // Only 18 bytes of fixed-format sense come back although 24 were allowed, and no data follows
  // them.
  EXPECT_EQ(returned, offsetof(Record, sense) + 18);
}

struct Malformed {
  const char* name;
  // Edits the record or the two buffer sizes after a valid MODE SENSE has been built.
  void (*spoil)(Record&, std::uint32_t& in_size, std::uint32_t& out_size);
};

class MalformedTest : public BufferedTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTest, DriverRefusesWithNothingSent) {
  Record r = ModeSense(0, 0x1C);
  std::uint32_t in_size = sizeof r.spt;
  std::uint32_t out_size = sizeof r;
  GetParam().spoil(r, in_size, out_size);
  std::uint32_t returned = 0;
  // Each spoiled request must fail in the driver itself; the empty trace shows that nothing
  // reached the target.
  EXPECT_FALSE(Send(r, in_size, out_size, &returned));
  EXPECT_TRUE(world_.Trace().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, MalformedTest,
    ::testing::Values(
        Malformed{"DataInsideTheStructure",
                  [](Record& r, std::uint32_t&, std::uint32_t&) { r.spt.DataBufferOffset = 8; }},
        Malformed{"DataPastTheOutput",
                  [](Record&, std::uint32_t&, std::uint32_t& out) {
                    // The output then ends 100 bytes into the 192-byte data area that
                    // DataTransferLength announces.
                    out = static_cast<std::uint32_t>(offsetof(Record, data) + 100);
                  }},
        Malformed{"DataOutPastTheInput",
                  [](Record& r, std::uint32_t&, std::uint32_t&) {
                    r.spt.DataIn = platform::kScsiIoctlDataOut;  // but only the structure went in
                  }},
        Malformed{"DataWithoutDirection",
                  [](Record& r, std::uint32_t&, std::uint32_t&) {
                    // The direction is unspecified while DataTransferLength still asks for 192
                    // bytes.
                    r.spt.DataIn = platform::kScsiIoctlDataUnspecified;
                  }},
        Malformed{"SenseInsideTheStructure",
                  [](Record& r, std::uint32_t&, std::uint32_t&) { r.spt.SenseInfoOffset = 4; }},
        Malformed{"InputShorterThanTheStructure",
                  [](Record& r, std::uint32_t& in, std::uint32_t&) { in = sizeof r.spt - 1; }},
        Malformed{"WrongLength",
                  [](Record& r, std::uint32_t&, std::uint32_t&) { r.spt.Length = 40; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Data-out through the buffered form: WRITE(10) with LBA 3 in CDB bytes 2-5 and one block in bytes
// 7-8, but only 128 bytes supplied.
TEST_F(BufferedTest, DataOutComesFromTheInputBuffer) {
  Record r{};
  r.spt.Length = sizeof r.spt;
  r.spt.CdbLength = 10;
  r.spt.DataIn = platform::kScsiIoctlDataOut;
  r.spt.DataTransferLength = 128;  // a fraction of one block: the rest is written as zeros
  r.spt.DataBufferOffset = offsetof(Record, data);
  r.spt.TimeOutValue = 5;
  const std::uint8_t cdb[10] = {0x2A, 0, 0, 0, 0, 3, 0, 0, 1, 0};
  std::memcpy(r.spt.Cdb, cdb, sizeof cdb);
  std::memset(r.data, 0x6B, sizeof r.data);
  std::uint32_t returned = 0;
  // Here the input covers the whole Record so the driver can read the data from it, while the
  // output needs only the structure back.
  ASSERT_TRUE(Send(r, sizeof r, sizeof r.spt, &returned));
  EXPECT_EQ(r.spt.ScsiStatus, 0);
  EXPECT_EQ(r.spt.DataTransferLength, 128u);
  std::vector<std::uint8_t> block(512);
  // Reads block 3 straight from the simulated disk, bypassing the driver, to see what was stored.
  ASSERT_TRUE(world_->disk("flash")->ReadBlocks(3, 1, block.data()));
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 128),
            std::vector<std::uint8_t>(128, 0x6B));
  // Byte 128 is the first byte past the supplied data.
  EXPECT_EQ(block[128], 0);
}

// A command block of 16 bytes reaches the target whole, and one of the
// standard commands in a longer block is still understood.
TEST_F(BufferedTest, SixteenByteBlocksReachTheTargetWhole) {
  std::vector<std::uint8_t> seen;
  // Registers a handler for opcode 0xF1 on the target that records the CDB exactly as it arrived
  // and answers with 512 bytes of 0x42.
  world_->disk("flash")->On(0xF1, [&seen](sim::Command& c) {
    seen.assign(c.cdb.begin(), c.cdb.end());
    c.Reply(std::vector<std::uint8_t>(512, 0x42));
  });
  // The direct form carries a pointer to a separate data buffer, so only the structure and sense
  // are passed through DeviceIoControl.
  struct {
    platform::ScsiPassThroughDirect sptd;
    std::uint32_t filler;
    std::uint8_t sense[32];
  } d{};
  std::vector<std::uint8_t> data(512);
  d.sptd.Length = sizeof d.sptd;
  d.sptd.CdbLength = 16;
  d.sptd.DataIn = platform::kScsiIoctlDataIn;
  d.sptd.DataTransferLength = 512;
  d.sptd.DataBuffer = data.data();
  // Bytes fall from 0xF1 to 0xE2, so every position differs and a truncated or reordered block
  // would show.
  for (int i = 0; i < 16; ++i) d.sptd.Cdb[i] = static_cast<std::uint8_t>(0xF1 - i);
  std::uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(handle_, platform::kIoctlScsiPassThroughDirect, &d,
                                        sizeof d, &d, sizeof d, &returned, nullptr));
  EXPECT_EQ(d.sptd.ScsiStatus, 0);
  ASSERT_EQ(seen.size(), 16u);
  EXPECT_EQ(seen[15], 0xF1 - 15);
  EXPECT_EQ(world_.Trace().back()["cdb"], "f1f0efeeedecebeae9e8e7e6e5e4e3e2");
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0x42));

  // READ(10) laid into 16 bytes: LBA 0 in bytes 2-5 and a length of one block in byte 8, with the
  // rest zero.
  const std::uint8_t read16[16] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1};  // READ(10) in 16 bytes
  std::memcpy(d.sptd.Cdb, read16, sizeof read16);
  ASSERT_TRUE(platform::DeviceIoControl(handle_, platform::kIoctlScsiPassThroughDirect, &d,
                                        sizeof d, &d, sizeof d, &returned, nullptr));
  EXPECT_EQ(d.sptd.ScsiStatus, 0);
  EXPECT_EQ(d.sptd.DataTransferLength, 512u);
}

}  // namespace
