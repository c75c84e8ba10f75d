// READ(10), WRITE(10), the capacity command and MODE SENSE, through the
// library as a host loads it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "sim/scsi_target.h"
#include "support/sim_fixture.h"
#include "support/xferlink_library.h"

namespace {

using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;
using testing_support::XferlinkLibrary;

constexpr int kFlash = 2;  // interface of the disk named "flash"

std::string Pattern(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13 + i / 512);
  return bytes;
}

class ScsiTest : public ::testing::Test {
 protected:
  explicit ScsiTest(nlohmann::json document = ThreeDiskWorld()) : world_(document) {
    handle_ = lib_.GetDiskHandle(kFlash);
  }
  ~ScsiTest() override { platform::CloseHandle(handle_); }

  void Fill(std::uint32_t lba, const std::string& bytes) {
    ASSERT_TRUE(
        world_->disk("flash")->WriteBlocks(lba, static_cast<std::uint32_t>(bytes.size() / 512),
                                           reinterpret_cast<const std::uint8_t*>(bytes.data())));
  }
  std::string Blocks(std::uint32_t lba, std::uint32_t count) {
    std::string bytes(std::size_t{count} * 512, '\0');
    EXPECT_TRUE(world_->disk("flash")->ReadBlocks(lba, count,
                                                  reinterpret_cast<std::uint8_t*>(bytes.data())));
    return bytes;
  }
  std::optional<std::string> Dump() const { return world_.DriveCFile("xferlink.bin"); }

  SimWorld world_;
  XferlinkLibrary lib_;
  int32_t handle_ = 0;
};

// --- READ(10) and WRITE(10) ---------------------------------------------------

struct BlockCdb {
  const char* name;
  int32_t count;
  int32_t lba;
  const char* cdb;  // the ten bytes, in hex
  std::uint32_t length;
  int result;  // the disk has 2048 blocks
};

class BlockCdbTest : public ScsiTest, public ::testing::WithParamInterface<BlockCdb> {};

TEST_P(BlockCdbTest, ReadAndWriteCarryCountAndAddressAsBuilt) {
  const BlockCdb& c = GetParam();
  std::vector<std::uint8_t> buffer(c.length + 1, 0x5C);
  EXPECT_EQ(lib_.Read(handle_, c.count, c.lba), c.result);
  EXPECT_EQ(lib_.ReadS(handle_, c.count, c.lba, buffer.data()), c.result);
  EXPECT_EQ(lib_.Write(handle_, c.count, c.lba, buffer.data()), c.result);
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string expected = c.cdb + std::string(12, '0');
    if (i == 2) expected.replace(0, 2, "2a");
    EXPECT_EQ(trace[i]["cdb"], expected) << i;
    EXPECT_EQ(trace[i]["cdb_length"], 10) << i;
    EXPECT_EQ(trace[i]["length"], c.length) << i;
    EXPECT_EQ(trace[i]["data_in"], i == 2 ? 0 : 1) << i;
    EXPECT_EQ(trace[i]["timeout"], 150) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCdbTest,
    ::testing::Values(BlockCdb{"FirstBlock", 1, 0, "28000000000000000100", 512, 1},
                      BlockCdb{"AddressBigEndian", 1, 0x01020304, "28000102030400000100", 512, 0},
                      BlockCdb{"HighestAddressBit", 2, INT_MIN, "28008000000000000200", 1024, 0},
                      BlockCdb{"LargestCount", 255, 7, "2800000000070000ff00", 130560, 1},
                      BlockCdb{"NoBlocks", 0, 9, "28000000000900000000", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScsiTest, ReadDumpsTheBlocksAndReadSFillsTheCallersBuffer) {
  std::string data = Pattern(3 * 512, 7);
  Fill(4, data);
  ASSERT_EQ(lib_.Read(handle_, 3, 4), 1);
  EXPECT_EQ(Dump(), data);

  world_.WriteDriveCFile("xferlink.bin", "before");
  std::string buffer(3 * 512 + 16, '#');
  ASSERT_EQ(lib_.ReadS(handle_, 2, 5, buffer.data()), 1);
  EXPECT_EQ(buffer.substr(0, 1024), data.substr(512, 1024));
  EXPECT_EQ(buffer.substr(1024), std::string(512 + 16, '#'));  // nothing past count * 512
  EXPECT_EQ(Dump(), "before");                                 // ReadS dumps nothing
}

TEST_F(ScsiTest, ZeroCountSucceedsWithAnEmptyDump) {
  world_.WriteDriveCFile("xferlink.bin", "before");
  EXPECT_EQ(lib_.Read(handle_, 0, 0), 1);
  EXPECT_EQ(Dump(), "");
}

TEST_F(ScsiTest, WriteStoresTheBlocksAndLeavesTheBufferAsItWas) {
  const std::string data = Pattern(2 * 512, 99);
  std::string buffer = data;
  world_.WriteDriveCFile("xferlink.bin", "before");
  ASSERT_EQ(lib_.Write(handle_, 2, 10, buffer.data()), 1);
  EXPECT_EQ(Blocks(10, 2), data);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(Dump(), "before");
  EXPECT_EQ(world_.Trace().back()["direction"], "out");
}

// A READ(10) or WRITE(10) carries only the count's low byte. Sent as such, a
// write of 256 blocks would write nothing and report success; a count outside
// 0..255 is refused before anything reaches the disk.
TEST_F(ScsiTest, CountsTheCommandCannotCarryAreRefusedUnsent) {
  std::vector<std::uint8_t> buffer(4 * 512, 0xAB);
  Fill(0, std::string(512, 'z'));
  world_.WriteDriveCFile("xferlink.bin", "before");
  for (int32_t count : {256, 257, 1000, -1, INT_MIN, INT_MAX}) {
    EXPECT_EQ(lib_.Read(handle_, count, 0), 0) << count;
    EXPECT_EQ(lib_.ReadS(handle_, count, 0, buffer.data()), 0) << count;
    EXPECT_EQ(lib_.Write(handle_, count, 0, buffer.data()), 0) << count;
  }
  EXPECT_TRUE(world_.Trace().empty());
  EXPECT_EQ(Dump(), "before");
  EXPECT_EQ(Blocks(0, 1), std::string(512, 'z'));
}

struct BlockFault {
  const char* name;
  const char* rule;  // empty: the handle is 0
};

class BlockFaultTest : public ScsiTest, public ::testing::WithParamInterface<BlockFault> {};

TEST_P(BlockFaultTest, FailureGivesZeroAndLeavesTheDump) {
  Fill(1, Pattern(512, 1));
  ASSERT_EQ(lib_.Read(handle_, 1, 1), 1);
  const std::string last = *Dump();
  int32_t handle = handle_;
  if (*GetParam().rule == '\0') {
    handle = 0;
  } else {
    world_.AddFault(nlohmann::json::parse(GetParam().rule));
  }
  std::string buffer(512, 'b');
  EXPECT_EQ(lib_.Read(handle, 1, 1), 0);
  EXPECT_EQ(lib_.ReadS(handle, 1, 1, buffer.data()), 0);
  EXPECT_EQ(lib_.Write(handle, 1, 1, buffer.data()), 0);
  EXPECT_EQ(Dump(), last);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaultTest,
    ::testing::Values(BlockFault{"NoHandle", ""},
                      BlockFault{"CheckCondition", R"({"op": "DeviceIoControl", "status": 2})"},
                      BlockFault{"Busy", R"({"op": "DeviceIoControl", "status": 8})"},
                      BlockFault{"DriverFails", R"({"op": "DeviceIoControl"})"},
                      BlockFault{"TimesOut", R"({"op": "DeviceIoControl", "timeout": true})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScsiTest, DumpHoldsWhatTheDriverReportsMoved) {
  Fill(0, Pattern(2 * 512, 3));
  world_.AddFault({{"op", "DeviceIoControl"}, {"moved", 700}, {"when", "once"}});
  ASSERT_EQ(lib_.Read(handle_, 2, 0), 1);
  EXPECT_EQ(Dump(), Pattern(2 * 512, 3).substr(0, 700));
}

TEST_F(ScsiTest, RefusedWorkingBufferFailsTheCallNotTheHost) {
  world_.WriteDriveCFile("xferlink.bin", "before");
  world_.WriteDriveCFile("xferlink.txt", "before");
  world_.AddFault({{"op", "HeapAlloc"}, {"count", 2}});
  EXPECT_EQ(lib_.Read(handle_, 1, 0), 0);
  EXPECT_EQ(lib_.ReadCapacity(handle_), 0);
  EXPECT_TRUE(world_.Trace().empty());
  EXPECT_EQ(Dump(), "before");
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "");  // emptied as the call began
  EXPECT_EQ(lib_.Read(handle_, 1, 0), 1);
}

// --- the capacity command -------------------------------------------------------

class CapacityTest : public ScsiTest {
 protected:
  static nlohmann::json World() {
    auto document = ThreeDiskWorld();
    document["disks"]["flash"] = {{"kind", "flash"}, {"blocks", 131072}};
    return document;
  }
  CapacityTest() : ScsiTest(World()) {}
};

TEST_F(CapacityTest, ControllerAnswerGivesTwoTraceLines) {
  EXPECT_EQ(lib_.ReadCapacity(handle_), 512);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "131072  \r\n512  \r\n");
  const nlohmann::json r = world_.Trace().back();
  EXPECT_EQ(r["cdb"], "9a" + std::string(30, '0'));
  EXPECT_EQ(r["cdb_length"], 10);
  EXPECT_EQ(r["data_in"], 1);
  EXPECT_EQ(r["length"], 512);
  EXPECT_FALSE(Dump());
}

struct CapacityAnswer {
  const char* name;
  std::vector<std::uint8_t> answer;
  const char* trace;
};

class CapacityAnswerTest : public CapacityTest,
                           public ::testing::WithParamInterface<CapacityAnswer> {};

TEST_P(CapacityAnswerTest, NumbersAreReadAsTheControllerSendsThem) {
  auto answer = GetParam().answer;
  world_->disk("flash")->Replace(0x9A, [answer](sim::Command& c) { c.Reply(answer); });
  EXPECT_EQ(lib_.ReadCapacity(handle_), static_cast<int32_t>(answer.size()));
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CapacityAnswerTest,
    ::testing::Values(
        CapacityAnswer{
            "BlockCountWraps", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 9, 9}, "0  \r\n512  \r\n"},
        CapacityAnswer{"TopBitPrintsNegative",
                       {0x7F, 0xFF, 0xFF, 0xFF, 0x34, 0x12},
                       "-2147483648  \r\n4660  \r\n"},
        CapacityAnswer{"SecondValueUnsigned", {0, 0, 0, 0, 0xFF, 0xFF}, "1  \r\n65535  \r\n"},
        // What the disk did not send reads as zero, not as heap leftovers.
        CapacityAnswer{"ShortAnswer", {0x00, 0x01}, "65537  \r\n0  \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CapacityTest, FailureLeavesTheTraceFileEmpty) {
  world_.WriteDriveCFile("xferlink.txt", "old lines\r\n");
  int32_t ordinary = lib_.GetDiskHandle(0);  // no capacity command there
  EXPECT_EQ(lib_.ReadCapacity(ordinary), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "");
  EXPECT_EQ(world_.Trace().back()["status"], 2);
  world_.AddFault({{"op", "DeviceIoControl"}, {"timeout", true}});
  EXPECT_EQ(lib_.ReadCapacity(handle_), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "");
  platform::CloseHandle(ordinary);
}

TEST_F(CapacityTest, UnwritableTraceFileKeepsTheResult) {
  world_.WriteDriveCFile("xferlink.txt", "before");
  world_.AddFault({{"op", "FOpen"}, {"target", "C:\\xferlink.txt"}});
  EXPECT_EQ(lib_.ReadCapacity(handle_), 512);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "before");
}

// --- MODE SENSE ---------------------------------------------------------------------

using Record = xferlink::BufferedPassThroughRecord;

Record DumpedRecord(const std::optional<std::string>& dump) {
  Record record{};
  EXPECT_TRUE(dump);
  EXPECT_EQ(dump->size(), sizeof record);
  if (dump && dump->size() == sizeof record) std::memcpy(&record, dump->data(), sizeof record);
  return record;
}

TEST_F(ScsiTest, ModeSenseDumpsTheAnsweredRecordAndReturnsZero) {
  EXPECT_EQ(lib_.ModeSense(handle_), 0);
  Record record = DumpedRecord(Dump());
  EXPECT_EQ(record.spt.ScsiStatus, 0);
  // Header, one block descriptor and the 12 bytes of page 0x1C.
  ASSERT_EQ(record.spt.DataTransferLength, 24u);
  const std::uint8_t expected[24] = {23,   0,  0,    8, 0, 0, 0x08, 0x00, 0, 0, 0x02, 0x00,
                                     0x1C, 10, 0x08, 0, 0, 0, 0,    0,    0, 0, 0,    0};
  EXPECT_EQ(std::memcmp(record.data, expected, sizeof expected), 0);
  EXPECT_EQ(record.spt.CdbLength, 6);
  EXPECT_EQ(record.spt.TimeOutValue, 2u);

  const nlohmann::json r = world_.Trace().back();
  EXPECT_EQ(r["request"], "pass_through");
  EXPECT_EQ(r["cdb"], "1a001c00c000" + std::string(20, '0'));
  EXPECT_EQ(r["length"], 192);
  EXPECT_EQ(r["sense_length"], 24);
  EXPECT_EQ(r["sense_offset"], offsetof(Record, sense));
  EXPECT_EQ(r["data_offset"], offsetof(Record, data));
  if (sizeof(void*) == 4) {
    EXPECT_EQ(Dump()->size(), 272u);
    EXPECT_EQ(r["sense_offset"], 48);
    EXPECT_EQ(r["data_offset"], 80);
  }
}

TEST_F(ScsiTest, ModeSenseFailureDumpsTheRecordAsSent) {
  for (int32_t handle : {0, handle_}) {
    if (handle != 0) world_.AddFault({{"op", "DeviceIoControl"}, {"when", "once"}});
    EXPECT_EQ(lib_.ModeSense(handle), 0);
    Record record = DumpedRecord(Dump());
    EXPECT_EQ(record.spt.Length, sizeof record.spt);
    EXPECT_EQ(record.spt.TargetId, 1);
    EXPECT_EQ(record.spt.SenseInfoLength, 24);
    EXPECT_EQ(record.spt.DataIn, 1);
    EXPECT_EQ(record.spt.DataTransferLength, 192u);  // as asked, nothing moved
    EXPECT_EQ(record.spt.Cdb[2], 0x1C);
    EXPECT_EQ(record.spt.Cdb[4], 0xC0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data), sizeof record.data),
              std::string(sizeof record.data, '\0'));
  }
}

TEST_F(ScsiTest, ModeSenseCheckConditionShowsInStatusAndSense) {
  world_->disk("flash")->set_medium(false);
  EXPECT_EQ(lib_.ModeSense(handle_), 0);
  Record record = DumpedRecord(Dump());
  EXPECT_EQ(record.spt.ScsiStatus, 2);
  EXPECT_EQ(record.spt.DataTransferLength, 0u);
  EXPECT_EQ(record.sense[0], 0x70);
  EXPECT_EQ(record.sense[2], 0x02);   // NOT READY
  EXPECT_EQ(record.sense[12], 0x3A);  // medium not present
}

}  // namespace
