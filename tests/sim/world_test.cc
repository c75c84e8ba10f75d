/*
 * Exercises the disk simulator end to end. World files are loaded, or refused with messages naming
 * the file and the fault, and fault rules pick which calls fail. SCSI commands go through the
 * platform's pass-through call to simulated disks, and their replies, status and sense are
 * checked. Most cases build a world from ThreeDiskWorld, install it through SimWorld or
 * InstalledMachine, open a disk by path and send command blocks through Send, which packs a
 * pass-through record with its sense buffer and unpacks the result. Later groups cover the bus
 * trace and its masking of login request passwords, the permissions and link handling of the world
 * folder, drive layouts, device interface enumeration and the simulated drive C:.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/host_drive_c.h"
#include "platform/os_error.h"
#include "platform/platform.h"
#include "sim/world.h"
#include "support/installed_machine.h"
#include "support/login_request.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::DiskPath;
using testing_support::FlashPath;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;

// --- world files ------------------------------------------------------------

struct BadWorld {
  // Text written verbatim as the world file; it need not be valid JSON.
  const char* content;
  // A fragment the error message must contain, besides the file's path.
  const char* complaint;
};

class MalformedWorldTest : public ::testing::TestWithParam<BadWorld> {};

// Requires Load to throw WorldError whose message holds both the file path and the case's
// complaint; reaching the FAIL line means the bad world loaded.
TEST_P(MalformedWorldTest, NamesTheFileAndWhatIsWrong) {
  auto folder = testing_support::MakeTempFolder();
  auto file = folder / "broken.json";
  // The temporary stream is flushed and closed at the end of this statement, before Load reads the
  // file.
  std::ofstream(file) << GetParam().content;
  try {
    sim::World::Load(file);
    FAIL() << "loaded a malformed world";
  } catch (const sim::WorldError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().complaint), std::string::npos) << message;
  }
  std::filesystem::remove_all(folder);
}

// Vendor reply keys are read as hex with 0x or as decimal, so "116" is opcode 0x74 and "40" is
// 0x28. "0xC6" and "198" name the same opcode, and the complaint names the second key. Numbers
// outside a field's range are refused with the field's name: 263 for a SCSI ID or 258 for a status
// byte (above 255), 8589934592 blocks (2^33), and a volume whose first block plus 2^64 - 1 blocks
// overflows.
INSTANTIATE_TEST_SUITE_P(
    Worlds, MalformedWorldTest,
    ::testing::Values(
        BadWorld{"{\"disks\": {", "not valid JSON"},
        BadWorld{"[1, 2]", "top level must be an object"},
        BadWorld{"{\"disks\": []}", "\"disks\" must be an object"},
        BadWorld{"{\"disks\": {\"a\": {\"blocks\": \"many\"}}}", "wrong type"},
        BadWorld{"{\"disks\": {\"a\": {\"blocks\": 0}}}", "blocks and a block size above 0"},
        BadWorld{"{\"disks\": {\"a\": {\"kind\": \"tape\"}}}", "unknown kind \"tape\""},
        // A disk's files are named for it: a name may not reach out of the folder.
        BadWorld{"{\"disks\": {\"../../outside\": {}}}",
                 "disk \"../../outside\" needs a plain file name"},
        BadWorld{"{\"disks\": {\"..\": {}}}", "disk \"..\" needs a plain file name"},
        BadWorld{"{\"disks\": {\"a\\\\b\": {}}}", "needs a plain file name"},
        BadWorld{"{\"disks\": {\"\": {}}}", "disk \"\" needs a plain file name"},
        // A fixed reply may not take over a command the disk answers itself.
        BadWorld{"{\"disks\": {\"f\": {\"kind\": \"flash\", \"vendor_replies\": "
                 "{\"0x75\": {\"reply_hex\": \"00\"}}}}}",
                 "vendor reply \"0x75\" for opcode 0x75, which the disk already answers"},
        BadWorld{"{\"disks\": {\"f\": {\"kind\": \"flash\", \"vendor_replies\": "
                 "{\"116\": {\"sense\": \"05/24/00\"}}}}}",
                 "opcode 0x74, which the disk already answers"},
        BadWorld{"{\"disks\": {\"f\": {\"kind\": \"flash\", \"vendor_replies\": "
                 "{\"40\": {\"reply_hex\": \"00\"}}}}}",
                 "opcode 0x28, which the disk already answers"},
        BadWorld{"{\"disks\": {\"f\": {\"kind\": \"flash\", \"vendor_replies\": "
                 "{\"0xC6\": {\"reply_hex\": \"00\"}, \"198\": {\"reply_hex\": \"01\"}}}}}",
                 "vendor reply \"198\" for opcode 0xC6, which the disk already answers"},
        BadWorld{"{\"interfaces\": [{\"disk\": \"a\"}]}", "interface 0 needs a \"path\""},
        BadWorld{"{\"interfaces\": [null, {\"path\": \"x\", \"disk\": \"nope\"}]}",
                 "interface 1 names the unknown disk \"nope\""},
        BadWorld{"{\"faults\": [{\"op\": \"HeapAlloc\", \"when\": \"sometimes\"}]}",
                 "\"once\" or \"always\""},
        BadWorld{"{\"faults\": [{\"op\": \"HeapAlloc\", \"fail\": true}]}", "unknown key \"fail\""},
        BadWorld{"{\"faults\": [{\"when\": \"once\"}]}", "needs \"op\""},
        BadWorld{"{\"faults\": [{\"op\": \"FOpen\", \"errno\": \"EWHY\"}]}",
                 "\"errno\" names no reason it knows: \"EWHY\""},
        // Values that used to load and misbehave later: each is refused at
        // load, by the field's name.
        BadWorld{"{\"disks\": {\"a\": {\"block_size\": -1}}}",
                 "disk \"a\" \"block_size\" must be a whole number from 0 to 65536, not -1"},
        BadWorld{"{\"disks\": {\"a\": {\"block_size\": 1000}}}",
                 "disk \"a\" \"block_size\" must be a power of two from 512 to 65536"},
        BadWorld{"{\"disks\": {\"a\": {\"blocks\": 1e300}}}",
                 "disk \"a\" \"blocks\" has the wrong type"},
        BadWorld{"{\"disks\": {\"a\": {\"blocks\": 8589934592}}}", "disk \"a\" \"blocks\""},
        BadWorld{"{\"disks\": {\"a\": {\"partitions\": 2.5}}}", "disk \"a\" \"partitions\""},
        BadWorld{"{\"disks\": {\"a\": {\"vendor\": 5}}}",
                 "disk \"a\" \"vendor\" has the wrong type"},
        BadWorld{"{\"disks\": {\"a\": {\"product\": []}}}", "disk \"a\" \"product\""},
        BadWorld{"{\"disks\": {\"a\": {\"revision\": true}}}", "disk \"a\" \"revision\""},
        BadWorld{"{\"disks\": {\"a\": {\"signature\": \"LOCK\"}}}", "disk \"a\" \"signature\""},
        BadWorld{"{\"disks\": {\"a\": {\"signature\": -1}}}", "disk \"a\" \"signature\""},
        BadWorld{"{\"disks\": {\"a\": {\"medium\": \"yes\"}}}", "disk \"a\" \"medium\""},
        BadWorld{"{\"bus_trace\": 0}", "\"bus_trace\" has the wrong type"},
        BadWorld{"{\"absent_libraries\": [5]}", "\"absent_libraries\" entry"},
        BadWorld{"{\"version\": {\"major\": -1}}", "\"version\" \"major\" must be a whole number"},
        BadWorld{"{\"version\": {\"build\": 1e300}}", "\"version\" \"build\" has the wrong type"},
        BadWorld{"{\"faults\": [{\"op\": \"x\", \"status\": 258}]}", "fault rule \"status\""},
        BadWorld{"{\"faults\": [{\"op\": \"x\", \"moved\": 1e300}]}", "fault rule \"moved\""},
        BadWorld{"{\"faults\": [{\"op\": \"x\", \"from\": -1}]}", "fault rule \"from\""},
        BadWorld{"{\"aspi\": {\"adapters\": [{\"scsi_id\": 263}]}}",
                 "\"aspi\" adapter 0 \"scsi_id\""},
        BadWorld{"{\"aspi\": {\"latency_ms\": -5}}", "\"aspi\" \"latency_ms\""},
        BadWorld{"{\"device_events\": [{\"resize\": [1e300, 10]}]}", "\"resize\" width"},
        BadWorld{"{\"disks\": {\"a\": {}}, \"volumes\": [{\"letter\": \"d\", \"disk\": \"a\", "
                 "\"blocks\": 18446744073709551615, \"first_block\": 1}]}",
                 "volume 0 must lie within its disk"},
        BadWorld{"{\"volumes\": [{\"letter\": \"d\", \"serial\": -1}]}", "volume 0 \"serial\""},
        BadWorld{"{\"interfaces\": [{\"path\": \"x\", \"present\": \"no\"}]}",
                 "interface 0 \"present\""},
        // The world's folder lies beside it, never elsewhere.
        BadWorld{"{\"folder\": \"/tmp/elsewhere\"}", "\"folder\" must be a path relative"},
        BadWorld{"{\"folder\": \"up/../../elsewhere\"}",
                 "\"folder\" must lie inside the world file's folder"},
        BadWorld{"{\"folder\": 7}", "\"folder\" has the wrong type"}));

// A relative "folder" is resolved against the world file's own folder and reported as an absolute
// path.
TEST(WorldFileTest, AFolderInsideTheWorldFilesFolderIsTaken) {
  auto place = testing_support::MakeTempFolder();
  std::ofstream(place / "world.json") << R"({"folder": "kept/here", "disks": {"a": {}}})";
  auto world = sim::World::Load(place / "world.json");
  EXPECT_EQ(world->folder(), std::filesystem::absolute(place / "kept" / "here"));
  std::filesystem::remove_all(place);
}

// Loading a file that does not exist throws WorldError rather than failing in some other way.
TEST(WorldFileTest, MissingFileIsReportedNotCrashed) {
  auto file = testing_support::MakeTempFolder() / "absent.json";
  EXPECT_THROW(sim::World::Load(file), sim::WorldError);
}

TEST(WorldFileTest, AFolderThatCannotBeWrittenIsReported) {
  // A file where the world's folder belongs: nothing can be kept there.
  auto place = testing_support::MakeTempFolder();
  std::ofstream(place / "world.json") << "{}";
  // The folder for world.json is "world" beside it, so a plain file of that name stands in its
  // way, and Load must fail, naming the world file.
  std::ofstream(place / "world") << "not a folder";
  try {
    sim::World::Load(place / "world.json");
    ADD_FAILURE() << "loaded";
  } catch (const sim::WorldError& e) {
    EXPECT_NE(std::string(e.what()).find("world.json"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot be written"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(place);
}

// --- fault rules --------------------------------------------------------------

struct FaultCase {
  // The rule as JSON, parsed by FaultRule::FromJson.
  const char* rule;
  // The target passed to each of the six Fails checks.
  const char* target;
  const char* hits;  // one character a call: 1 hit, 0 pass
};

class FaultWindowTest : public ::testing::TestWithParam<FaultCase> {};

// Six successive Fails calls for the same op and target, each marked 1 or 0, show which calls in
// order the rule counts as hits.
TEST_P(FaultWindowTest, HitsExactlyTheCallsItNames) {
  sim::Faults faults;
  faults.Add(sim::FaultRule::FromJson(nlohmann::json::parse(GetParam().rule)));
  std::string hits;
  for (int call = 0; call < 6; ++call)
    hits += faults.Fails("CreateFileA", GetParam().target) ? '1' : '0';
  EXPECT_EQ(hits, GetParam().hits);
}

// Calls count from 1: "from": 3 hits the third call onwards, and from 2 with count 2 hits calls 2
// and 3, giving 011000. A rule with no "when" or "from" hits every call. Targets match without
// regard to case, so "X" hits "x". A rule for HeapAlloc never hits a CreateFileA call.
INSTANTIATE_TEST_SUITE_P(
    Rules, FaultWindowTest,
    ::testing::Values(FaultCase{R"({"op": "CreateFileA", "when": "once"})", "x", "100000"},
                      FaultCase{R"({"op": "CreateFileA", "when": "always"})", "x", "111111"},
                      FaultCase{R"({"op": "CreateFileA", "from": 3})", "x", "001111"},
                      FaultCase{R"({"op": "CreateFileA", "from": 2, "count": 2})", "x", "011000"},
                      FaultCase{R"({"op": "CreateFileA", "target": "X"})", "x", "111111"},
                      FaultCase{R"({"op": "CreateFileA", "target": "y"})", "x", "000000"},
                      FaultCase{R"({"op": "HeapAlloc"})", "x", "000000"}));

// --- SCSI targets through the direct pass-through request ----------------------

struct Outcome {
  // Whether DeviceIoControl returned success; when false, record and sense are only what the call
  // left behind, not a reply.
  bool sent = false;
  // The structure as the call left it, carrying ScsiStatus and the DataTransferLength actually
  // moved.
  platform::ScsiPassThroughDirect record{};
  std::uint8_t sense[32] = {};
  // Bytes the call reports written back: the structure alone for a good status, up to the end of
  // the 18 sense bytes for a check condition.
  std::uint32_t returned = 0;
};

// The single buffer handed to DeviceIoControl: the structure followed by sense data, whose place
// SenseInfoOffset gives as offsetof(Record, sense).
struct Record {
  platform::ScsiPassThroughDirect sptd;
  // A word between the structure and the sense bytes; it moves the sense offset, which every user
  // computes with offsetof.
  std::uint32_t filler;
  std::uint8_t sense[32];
};

// Packs cdb into a zeroed Record and points DataBuffer at the caller's vector, so data is read
// into or written from it in place. It sends one pass-through request and copies the result out.
// An empty vector moves no data. All 32 sense bytes are copied back, of which only the first 18
// were offered to the disk.
Outcome Send(platform::Handle handle, std::vector<std::uint8_t> cdb, std::uint8_t data_in,
             std::vector<std::uint8_t>& data) {
  Record record{};
  record.sptd.Length = sizeof record.sptd;
  // CdbLength is the vector's size, so a short block such as a 6-byte READ CAPACITY is sent as
  // given, not padded.
  record.sptd.CdbLength = static_cast<std::uint8_t>(cdb.size());
  record.sptd.SenseInfoLength = 18;
  record.sptd.SenseInfoOffset = offsetof(Record, sense);
  record.sptd.DataIn = data_in;
  record.sptd.DataTransferLength = static_cast<std::uint32_t>(data.size());
  record.sptd.DataBuffer = data.data();
  // 150 reappears in the bus trace as the record's timeout.
  record.sptd.TimeOutValue = 150;
  std::memcpy(record.sptd.Cdb, cdb.data(), cdb.size());
  Outcome outcome;
  // Input and output are the same Record, so the reply overwrites the request in place.
  outcome.sent =
      platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                sizeof record, &record, sizeof record, &outcome.returned, nullptr);
  outcome.record = record.sptd;
  std::memcpy(outcome.sense, record.sense, sizeof outcome.sense);
  return outcome;
}

// Opens a disk path with read and write access by default, sharing both ways. It returns
// kInvalidHandle when the simulator refuses, and the reason is left in LastOsError.
platform::Handle Open(const std::string& path,
                      std::uint32_t access = platform::kGenericRead | platform::kGenericWrite) {
  return platform::CreateFileA(path.c_str(), access,
                               platform::kFileShareRead | platform::kFileShareWrite, nullptr,
                               platform::kOpenExisting, platform::kFileAttributeNormal, 0);
}

// Builds a READ(10) block: opcode 0x28, block address big-endian in bytes 2 to 5, block count
// big-endian in bytes 7 and 8; Read10(5, 2) gives 28 00 00 00 00 05 00 00 02 00.
std::vector<std::uint8_t> Read10(std::uint32_t lba, std::uint16_t count) {
  return {0x28,
          0,
          std::uint8_t(lba >> 24),
          std::uint8_t(lba >> 16),
          std::uint8_t(lba >> 8),
          std::uint8_t(lba),
          0,
          std::uint8_t(count >> 8),
          std::uint8_t(count),
          0};
}

// WRITE(10) has READ(10)'s layout with opcode 0x2A.
std::vector<std::uint8_t> Write10(std::uint32_t lba, std::uint16_t count) {
  auto cdb = Read10(lba, count);
  cdb[0] = 0x2A;
  return cdb;
}

struct SenseCase {
  const char* name;
  // Replaces the flash disk's entry in ThreeDiskWorld.
  nlohmann::json flash;
  std::vector<std::uint8_t> cdb;
  // Size of the buffer offered; a check condition must leave DataTransferLength at 0 whatever it
  // is.
  std::uint32_t length;
  // Expected sense key, additional sense code and qualifier.
  std::uint8_t key, asc, ascq;
};

class CheckConditionTest : public ::testing::TestWithParam<SenseCase> {};

// A failing command still completes the request (sent is true). It reports CHECK CONDITION with
// fixed-format sense: response code 0x70, key at byte 2, ASC and ASCQ at 12 and 13. returned must
// reach exactly the end of the 18 sense bytes.
TEST_P(CheckConditionTest, AnswersWithStatusAndSense) {
  auto document = ThreeDiskWorld();
  document["disks"]["flash"] = GetParam().flash;
  SimWorld world(document);
  auto handle = Open(FlashPath());
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::vector<std::uint8_t> data(GetParam().length, 0xEE);
  auto outcome = Send(handle, GetParam().cdb, platform::kScsiIoctlDataIn, data);
  ASSERT_TRUE(outcome.sent);  // the request itself went through
  EXPECT_EQ(outcome.record.ScsiStatus, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(outcome.record.DataTransferLength, 0u);
  EXPECT_EQ(outcome.sense[0], 0x70);
  EXPECT_EQ(outcome.sense[2], GetParam().key);
  EXPECT_EQ(outcome.sense[12], GetParam().asc);
  EXPECT_EQ(outcome.sense[13], GetParam().ascq);
  EXPECT_EQ(outcome.returned, offsetof(Record, sense) + 18);
}

// Read10(63, 2) on a 64-block disk asks for blocks 63 and 64; the last block is 63, so it fails
// with key 5 and ASC 0x21 instead of reading one block. Opcode 0xC7 has no handler. A disk with
// "medium": false refuses both TEST UNIT READY and reads with key 2 and ASC 0x3A.
INSTANTIATE_TEST_SUITE_P(
    Commands, CheckConditionTest,
    ::testing::Values(
        SenseCase{
            "UnknownOpcode", {{"blocks", 64}}, {0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 5, 0x20, 0},
        SenseCase{"NoMediumTestUnitReady",
                  {{"blocks", 64}, {"medium", false}},
                  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  0,
                  2,
                  0x3A,
                  0},
        SenseCase{
            "NoMediumRead", {{"blocks", 64}, {"medium", false}}, Read10(0, 1), 512, 2, 0x3A, 0},
        SenseCase{"ReadPastTheEnd", {{"blocks", 64}}, Read10(63, 2), 1024, 5, 0x21, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the kernel's probe of a new disk ------------------------------------------

// What a host's disk driver sends as a disk appears, and around every open and
// close of a removable one; a plain disk and a locked flash disk both answer
// all of it, or the host gives up on the disk before anyone could log in.
struct ProbeCase {
  const char* name;
  std::vector<std::uint8_t> cdb;
  // Direction value for the record: 1 for data in, 2 for the commands here that move none.
  std::uint8_t data_in;
  // Size of the buffer offered.
  std::uint32_t length;
  // Bytes the disk must report moved, which may be fewer than offered.
  std::uint32_t moved;
  // Bytes of the reply that must hold given values: {offset, value}.
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
};

// Parameters pair a probe with the kind given to the flash slot.
class KernelProbeTest
    : public ::testing::TestWithParam<std::tuple<ProbeCase, const char* /*disk kind*/>> {};

TEST_P(KernelProbeTest, IsAnsweredGood) {
  const auto& [probe, kind] = GetParam();
  auto document = ThreeDiskWorld();
  // The credential is kept only for the flash kind, which then starts locked; for "disk" it is
  // erased before the world is built.
  document["disks"]["flash"] = {
      {"kind", kind}, {"blocks", 2048}, {"credential", {{"user", "owner"}, {"password", "demo"}}}};
  if (std::string(kind) != "flash") document["disks"]["flash"].erase("credential");
  SimWorld world(document);
  auto handle = Open(FlashPath());
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::vector<std::uint8_t> data(probe.length, 0xEE);
  auto outcome = Send(handle, probe.cdb, probe.data_in, data);
  ASSERT_TRUE(outcome.sent);
  // On failure, the message shows the sense key and ASC, so the kind of refusal is visible.
  EXPECT_EQ(outcome.record.ScsiStatus, platform::kScsiStatusGood)
      << "sense " << int{outcome.sense[2]} << "/" << int{outcome.sense[12]};
  EXPECT_EQ(outcome.record.DataTransferLength, probe.moved);
  // Only the listed bytes are checked; the rest of the buffer may hold anything, including the
  // 0xEE fill.
  for (const auto& [at, value] : probe.bytes) {
    EXPECT_EQ(data.at(at), value) << "byte " << at;
  }
  platform::CloseHandle(handle);
}

// Every probe runs on both kinds. Inquiry byte 0 is 0, a direct-access device, and byte 1 is 0x80,
// the removable bit. Mode sense of all pages offers 192 bytes but moves 24: byte 0 holds 23, the
// bytes after itself, and byte 3 holds 8, one block descriptor. The first page therefore starts at
// 4 + 8 = 12 and is page 0x1C.
INSTANTIATE_TEST_SUITE_P(
    Commands, KernelProbeTest,
    ::testing::Combine(
        ::testing::Values(
            ProbeCase{"Inquiry36", {0x12, 0, 0, 0, 36, 0}, 1, 36, 36, {{0, 0x00}, {1, 0x80}}},
            ProbeCase{"TestUnitReady", {0, 0, 0, 0, 0, 0}, 2, 0, 0, {}},
            // 2048 blocks of 512 bytes: last block 0x7FF.
            ProbeCase{"ReadCapacity10",
                      {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      1,
                      8,
                      8,
                      {{0, 0}, {1, 0}, {2, 0x07}, {3, 0xFF}, {4, 0}, {5, 0}, {6, 0x02}, {7, 0}}},
            ProbeCase{"ReadFirstBlock", Read10(0, 1), 1, 512, 512, {}},
            // All pages, as much as 192 bytes: the header says how much follows.
            ProbeCase{"ModeSenseAllPages",
                      {0x1A, 0, 0x3F, 0, 192, 0},
                      1,
                      192,
                      24,
                      {{0, 23}, {3, 8}, {12, 0x1C}}},
            ProbeCase{"PreventRemoval", {0x1E, 0, 0, 0, 1, 0}, 2, 0, 0, {}},
            ProbeCase{"AllowRemoval", {0x1E, 0, 0, 0, 0, 0}, 2, 0, 0, {}}),
        ::testing::Values("disk", "flash")),
    [](const auto& info) {
      // Names join the probe and the kind, as Inquiry36_flash.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// A 6-byte block for READ CAPACITY(10), whose block is 10 bytes, is refused with check condition
// and invalid field in CDB.
TEST(KernelProbeTest, ReadCapacityNeedsItsWholeCommandBlock) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> data(8, 0xEE);
  auto outcome = Send(handle, {0x25, 0, 0, 0, 0, 0}, platform::kScsiIoctlDataIn, data);
  ASSERT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.record.ScsiStatus, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(outcome.sense[12], platform::scsi::kAscInvalidFieldInCdb);
  platform::CloseHandle(handle);
}

// --- the dispatch table ------------------------------------------------------------

sim::Command RunOpcode(sim::ScsiTarget& target, std::uint8_t opcode) {
  // Static so the buffer outlives the returned Command, whose cdb points at it; only byte 0 is
  // ever written, so bytes 1 to 9 stay zero across calls.
  static std::uint8_t cdb[10];
  cdb[0] = opcode;
  sim::Command command;
  command.cdb = cdb;
  // Execute sets moved, status or sense on the command in place.
  target.Execute(command);
  return command;
}

// On takes one handler per opcode. The second On throws DuplicateCommand naming the opcode as
// 0xC6, and the opcode still reaches the first handler, which sets moved to 1.
TEST(ScsiTargetTest, ASecondHandlerForAnOpcodeIsRefusedAndTheFirstStays) {
  sim::ScsiTarget target;
  target.On(0xC6, [](sim::Command& c) { c.moved = 1; });
  try {
    target.On(0xC6, [](sim::Command& c) { c.moved = 2; });
    ADD_FAILURE() << "a second handler was taken";
  } catch (const sim::DuplicateCommand& e) {
    EXPECT_EQ(e.opcode(), 0xC6);
    EXPECT_NE(std::string(e.what()).find("0xC6"), std::string::npos) << e.what();
  }
  EXPECT_EQ(RunOpcode(target, 0xC6).moved, 1u);
}

// Wrap and Replace need an existing handler and throw logic_error otherwise; an opcode with none
// answers invalid operation code.
TEST(ScsiTargetTest, OnlyAnOpcodeWithAHandlerCanBeWrappedOrReplaced) {
  sim::ScsiTarget target;
  EXPECT_THROW(target.Wrap(0xC7, [](sim::Command&, const sim::ScsiTarget::Handler&) {}),
               std::logic_error);
  EXPECT_THROW(target.Replace(0xC7, [](sim::Command&) {}), std::logic_error);
  EXPECT_EQ(RunOpcode(target, 0xC7).sense.asc, platform::scsi::kAscInvalidOperationCode);
}

// Wrap puts a gate in front of the existing handler. The gate gets the command and the inner
// handler, runs the handler only when cdb byte 1 is 0 and answers data protect otherwise. So moved
// is 7 on the first run, and the second run is refused.
TEST(ScsiTargetTest, AGateDecidesWhetherTheHandlerBeneathRuns) {
  sim::ScsiTarget target;
  target.On(0xC6, [](sim::Command& c) { c.moved = 7; });
  target.Wrap(0xC6, [](sim::Command& c, const sim::ScsiTarget::Handler& inner) {
    if (c.cdb[1] == 0) {
      inner(c);
    } else {
      c.CheckCondition(sim::kDataProtect);
    }
  });
  EXPECT_EQ(RunOpcode(target, 0xC6).moved, 7u);
  // Static for the same reason as RunOpcode's buffer: the command keeps only a pointer to it.
  static std::uint8_t refused_cdb[10] = {0xC6, 1};
  sim::Command refused;
  refused.cdb = refused_cdb;
  target.Execute(refused);
  EXPECT_EQ(refused.status, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(refused.sense.key, platform::scsi::kSenseDataProtect);
}

// Each of these seven standard opcodes already has a handler on both the plain disk and the flash
// disk, so a further On for any of them throws.
TEST(ScsiTargetTest, EveryDiskCommandIsTakenOnceAlready) {
  SimWorld world(ThreeDiskWorld());
  for (const char* name : {"hdd0", "flash"}) {
    sim::Disk& disk = *world->disk(name);
    for (std::uint8_t opcode :
         {platform::scsi::kTestUnitReady, platform::scsi::kInquiry, platform::scsi::kModeSense6,
          platform::scsi::kRead10, platform::scsi::kWrite10, platform::scsi::kReadCapacity10,
          platform::scsi::kPreventAllowMediumRemoval}) {
      EXPECT_THROW(disk.On(opcode, [](sim::Command&) {}), sim::DuplicateCommand)
          << name << " opcode " << int{opcode};
    }
  }
}

// A good TEST UNIT READY returns just the structure, with no sense bytes after it.
TEST(SimDiskTest, TestUnitReadyWithMediumIsGood) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> none;
  auto outcome = Send(handle, std::vector<std::uint8_t>(10, 0), platform::kScsiIoctlDataIn, none);
  ASSERT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.record.ScsiStatus, platform::kScsiStatusGood);
  EXPECT_EQ(outcome.returned, sizeof(platform::ScsiPassThroughDirect));
}

// Inquiry allows 36 bytes but the buffer holds 10, so 10 move; the vendor field starts at byte 8,
// leaving its first two letters.
TEST(SimDiskTest, ReplyIsCutToTheRequestedLength) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> data(10, 0xEE);
  auto outcome = Send(handle, {0x12, 0, 0, 0, 36, 0}, platform::kScsiIoctlDataIn, data);
  ASSERT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.record.ScsiStatus, 0);
  EXPECT_EQ(outcome.record.DataTransferLength, 10u);
  EXPECT_EQ(std::string(data.begin() + 8, data.end()), "SI");  // vendor "SIM", cut
}

// Two InstalledMachine scopes loaded from the same file stand for two runs. Blocks written in the
// first must read back in the second from the image kept in the world folder.
TEST(SimDiskTest, BlocksOutliveTheProcessInTheWorldFolder) {
  auto document = ThreeDiskWorld();
  auto folder = testing_support::MakeTempFolder();
  auto file = folder / "w.json";
  std::ofstream(file) << document.dump();
  std::vector<std::uint8_t> written(1024);
  // A pattern that differs from each byte to the next, so a shifted or misplaced block would not
  // match.
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  {
    testing_support::InstalledMachine machine(sim::World::Load(file));
    auto handle = Open(FlashPath());
    // Write10(5, 2) covers blocks 5 and 6, 1024 bytes at 512 a block.
    auto outcome = Send(handle, Write10(5, 2), platform::kScsiIoctlDataOut, written);
    ASSERT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.record.ScsiStatus, 0);
    EXPECT_EQ(outcome.record.DataTransferLength, 1024u);
  }
  {
    testing_support::InstalledMachine machine(sim::World::Load(file));  // a new "process"
    auto handle = Open(FlashPath());
    std::vector<std::uint8_t> read(1024, 0);
    auto outcome = Send(handle, Read10(5, 2), platform::kScsiIoctlDataIn, read);
    ASSERT_TRUE(outcome.sent);
    EXPECT_EQ(read, written);
    std::vector<std::uint8_t> other(512, 0xEE);
    Send(handle, Read10(0, 1), platform::kScsiIoctlDataIn, other);
    EXPECT_EQ(other, std::vector<std::uint8_t>(512, 0));  // other blocks untouched
  }
  std::filesystem::remove_all(folder);
}

// DeviceIoControl itself refuses three malformed requests: a sense area starting at the buffer's
// end, a Length that is not the structure's size, and an input shorter than the structure.
TEST(SimDiskTest, DriverRefusesMalformedRecords) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  Record record{};
  record.sptd.Length = sizeof record.sptd;
  record.sptd.CdbLength = 10;
  record.sptd.SenseInfoLength = 8;
  record.sptd.SenseInfoOffset = sizeof record;  // sense beyond the output buffer
  std::uint32_t returned;
  EXPECT_FALSE(platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                         sizeof record, &record, sizeof record, &returned,
                                         nullptr));
  record.sptd.SenseInfoOffset = offsetof(Record, sense);
  record.sptd.Length = 40;  // not the structure's size
  EXPECT_FALSE(platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                         sizeof record, &record, sizeof record, &returned,
                                         nullptr));
  record.sptd.Length = sizeof record.sptd;
  EXPECT_FALSE(platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                         sizeof record.sptd - 1, &record, sizeof record, &returned,
                                         nullptr));
  // With Length, offset and input size restored, the same all-zero block, TEST UNIT READY, goes
  // through.
  EXPECT_TRUE(platform::DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                        sizeof record, &record, sizeof record, &returned, nullptr));
}

// A handle opened for reading only may not send pass-through requests, so Send reports the call as
// not sent.
TEST(SimDiskTest, PassThroughNeedsReadAndWriteAccess) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath(), platform::kGenericRead);
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::vector<std::uint8_t> none;
  EXPECT_FALSE(Send(handle, std::vector<std::uint8_t>(10, 0), 1, none).sent);
}

// A disk marked held cannot be opened at all, while the world's other disks still open.
TEST(SimDiskTest, HeldDiskCannotBeOpened) {
  auto document = ThreeDiskWorld();
  document["disks"]["flash"]["held"] = true;
  SimWorld world(document);
  EXPECT_EQ(Open(FlashPath()), platform::kInvalidHandle);
  EXPECT_NE(Open(DiskPath(0)), platform::kInvalidHandle);
}

// What a failed call leaves for a program to explain, as a real system's
// errno would tell it.
TEST(SimDiskTest, FailedCallsKeepTheReason) {
  auto document = ThreeDiskWorld();
  document["disks"]["flash"]["held"] = true;
  SimWorld world(document);
  // A CreateFileA rule with no errno, on the second disk's path, leaves EACCES.
  world.AddFault({{"op", "CreateFileA"}, {"target", DiskPath(1)}});
  // A timeout rule on hdd0 makes its pass-through fail with ETIMEDOUT.
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "hdd0"}, {"timeout", true}});
  struct Case {
    std::string path;
    int code;
  };
  // A held disk leaves EBUSY, the faulted path EACCES and a path no disk has ENOENT; each also
  // records the path as the error's subject.
  for (const Case& c :
       {Case{FlashPath(), EBUSY}, Case{DiskPath(1), EACCES}, Case{FlashPath("7.78"), ENOENT}}) {
    SCOPED_TRACE(c.path);
    // Clearing first shows that the code comes from this call, not an earlier one.
    platform::ClearLastOsError();
    EXPECT_EQ(Open(c.path), platform::kInvalidHandle);
    EXPECT_EQ(platform::LastOsError().code, c.code);
    EXPECT_EQ(platform::LastOsError().subject, c.path);
  }
  auto handle = Open(DiskPath(0));
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::vector<std::uint8_t> none;
  platform::ClearLastOsError();
  EXPECT_FALSE(Send(handle, std::vector<std::uint8_t>(10, 0), 1, none).sent);
  EXPECT_EQ(platform::LastOsError().code, ETIMEDOUT);
}

// A rule that names a reason: the call leaves it, and a pass-through refused
// so never reaches the disk, as a command the kernel will not pass on.
TEST(SimDiskTest, FaultWithAReasonLeavesItAndSendsNothing) {
  SimWorld world(ThreeDiskWorld());
  // The errno key sets the reason each failure leaves: ENODEV here, where a rule without it leaves
  // EACCES.
  world.AddFault({{"op", "CreateFileA"}, {"target", DiskPath(1)}, {"errno", "ENODEV"}});
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "hdd0"}, {"errno", "EPERM"}});
  platform::ClearLastOsError();
  EXPECT_EQ(Open(DiskPath(1)), platform::kInvalidHandle);
  EXPECT_EQ(platform::LastOsError().code, ENODEV);
  auto handle = Open(DiskPath(0));
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::vector<std::uint8_t> none;
  platform::ClearLastOsError();
  EXPECT_FALSE(Send(handle, std::vector<std::uint8_t>(10, 0), 1, none).sent);
  EXPECT_EQ(platform::LastOsError().code, EPERM);
  // Pass-through faults record the disk's name, not its path, as the subject.
  EXPECT_EQ(platform::LastOsError().subject, "hdd0");
  // The same command to a disk without the rule reaches the bus.
  auto other = Open(FlashPath());
  ASSERT_NE(other, platform::kInvalidHandle);
  EXPECT_TRUE(Send(other, std::vector<std::uint8_t>(10, 0), 1, none).sent);
  // The refused hdd0 request never reached the bus, so every trace record is the flash disk's.
  auto trace = world.Trace();
  ASSERT_FALSE(trace.empty());
  for (const auto& record : trace) EXPECT_EQ(record["disk"], "flash");
}

// Paths match with case folded, but an extra character after a path matches nothing.
TEST(SimDiskTest, PathsMatchWithoutRegardToCase) {
  SimWorld world(ThreeDiskWorld());
  std::string upper = FlashPath();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(Open(upper), platform::kInvalidHandle);
  EXPECT_EQ(Open(FlashPath() + "x"), platform::kInvalidHandle);
}

struct PassThroughFault {
  const char* name;
  const char* rule;
  bool sent;
  // ScsiStatus expected when the call succeeds, 8 for the busy rule.
  std::uint8_t status;
  // DataTransferLength expected when the call succeeds.
  std::uint32_t moved;
};

class PassThroughFaultTest : public ::testing::TestWithParam<PassThroughFault> {};

// Each case sends one two-block read to flash. The trace holds exactly one record whose completed
// flag equals whether the call succeeded, so a failed request is traced as well.
TEST_P(PassThroughFaultTest, ShapesTheOutcome) {
  SimWorld world(ThreeDiskWorld());
  world.AddFault(nlohmann::json::parse(GetParam().rule));
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> data(1024, 0);
  auto outcome = Send(handle, Read10(0, 2), platform::kScsiIoctlDataIn, data);
  EXPECT_EQ(outcome.sent, GetParam().sent);
  if (outcome.sent) {
    EXPECT_EQ(outcome.record.ScsiStatus, GetParam().status);
    EXPECT_EQ(outcome.record.DataTransferLength, GetParam().moved);
  }
  auto trace = world.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0]["completed"], GetParam().sent);
}

// Failing and timing-out rules make the call itself fail. A status rule completes it with that
// status, and a moved rule reports 100 of 1024 bytes. A rule targeting hdd0 leaves the flash read
// whole.
INSTANTIATE_TEST_SUITE_P(
    Faults, PassThroughFaultTest,
    ::testing::Values(
        PassThroughFault{"Fails", R"({"op": "DeviceIoControl", "target": "flash"})", false, 0, 0},
        PassThroughFault{"TimesOut", R"({"op": "DeviceIoControl", "timeout": true})", false, 0, 0},
        PassThroughFault{"Busy", R"({"op": "DeviceIoControl", "status": 8})", true, 8, 0},
        PassThroughFault{"Short", R"({"op": "DeviceIoControl", "moved": 100})", true, 0, 100},
        PassThroughFault{"OtherDisk", R"({"op": "DeviceIoControl", "target": "hdd0"})", true, 0,
                         1024}),
    [](const auto& info) { return std::string(info.param.name); });

// One WRITE(10) of block 3 is traced field by field. The block appears as 32 hex digits, 16 bytes
// with zeros after the 10 sent, followed by the direction, the length, the 150 timeout from Send
// and the data as hex.
TEST(BusTraceTest, RecordsTheRequestAsTheDiskReceivedIt) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> data(512, 0xAB);
  Send(handle, Write10(3, 1), platform::kScsiIoctlDataOut, data);
  auto trace = world.Trace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& r = trace[0];
  EXPECT_EQ(r["disk"], "flash");
  EXPECT_EQ(r["cdb"], "2a000000000300000100000000000000");
  EXPECT_EQ(r["cdb_length"], 10);
  EXPECT_EQ(r["direction"], "out");
  EXPECT_EQ(r["length"], 512);
  EXPECT_EQ(r["timeout"], 150);
  // The data must start with "ab", the hex of the 0xAB fill; with the next two checks, 1024 hex
  // digits stand for 512 bytes, all of them a or b.
  EXPECT_EQ(r["data"], std::string(1024, 'a').replace(1, 1, "b").substr(0, 2) +
                           std::string(r["data"]).substr(2));
  EXPECT_EQ(std::string(r["data"]).size(), 1024u);
  EXPECT_EQ(std::string(r["data"]).find_first_not_of("ab"), std::string::npos);
  EXPECT_EQ(r["status"], 0);
  EXPECT_EQ(r["moved"], 512);
}

// --- no password in the bus trace ----------------------------------------------

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Byte i is (i * 7 + 3) mod 256, so neighbours always differ and any zeroed span shows.
std::vector<std::uint8_t> Block0() {
  std::vector<std::uint8_t> block(512);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

// A request whose password field runs past the sector: its length byte has
// wrapped, and no marker follows the field.
std::vector<std::uint8_t> TooLongRequest() {
  auto request = Block0();
  request[128] = 7;
  // 400 does not fit a byte and is stored as 144.
  request[129] = static_cast<std::uint8_t>(400);
  // Letters fill the rest of the sector, with no AA 55 marker after the field, so masking runs to
  // byte 512.
  for (std::size_t i = 130; i < 512; ++i) request[i] = static_cast<std::uint8_t>(0x41 + i % 26);
  return request;
}

// A request for a password whose enciphered form is longer than its length
// byte holds: the byte is block 0's, and the marker follows the field.
std::vector<std::uint8_t> WrappedLengthRequest() {
  auto request = Block0();
  request[128] = 0;
  // The field runs 272 bytes, from 130 to 402, more than a length byte can count. Byte 129 keeps
  // Block0's value, (129 * 7 + 3) mod 256 = 138.
  for (std::size_t i = 130; i < 402; ++i) request[i] = static_cast<std::uint8_t>(59 + i % 64);
  // The marker right after the field ends the mask at 402.
  request[402] = 0xAA;
  request[403] = 0x55;
  request[404] = 150;
  for (std::size_t i = 405; i < 512; ++i) request[i] = 'u';
  return request;
}

// Field A of a hand-made request may hold a marker of its own.
std::vector<std::uint8_t> MarkerInsideFieldA() {
  // The 8-byte field holds AA 55 at its second and third bytes; the expected mask still covers all
  // 8, 130 to 138, so the marker inside does not cut it short.
  return testing_support::LoginRequest(Block0(), 0, {1, 0xAA, 0x55, 4, 5, 6, 7, 8}, "owner");
}

struct MaskCase {
  const char* name;
  // A full 512-byte sector sent as the data of opcode 0x74.
  std::vector<std::uint8_t> request;
  std::size_t from, to;  // the bytes the trace keeps as zeros
};

class LoginRequestTraceTest : public ::testing::TestWithParam<MaskCase> {};

// The file trace must show the request with bytes from to to zeroed and all else intact, while a
// listener in this process sees it unmasked.
TEST_P(LoginRequestTraceTest, KeepsThePasswordFieldAsZeros) {
  auto document = ThreeDiskWorld();
  // This flash disk has no credential, and the trace masks the field all the same.
  document["disks"]["flash"] = {{"kind", "flash"}, {"blocks", 2048}};
  SimWorld world(document);
  std::vector<nlohmann::json> heard;
  world->set_trace_listener([&](const nlohmann::json& record) { heard.push_back(record); });
  auto handle = Open(FlashPath());
  auto data = GetParam().request;
  Send(handle, {0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0}, platform::kScsiIoctlDataOut, data);
  platform::CloseHandle(handle);

  auto expected = GetParam().request;
  // When to equals from, as for the empty password, nothing is zeroed.
  std::fill(expected.begin() + static_cast<long>(GetParam().from),
            expected.begin() + static_cast<long>(GetParam().to), 0);
  auto trace = world.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(FromHex(trace[0]["data"]), expected);
  EXPECT_EQ(trace[0]["length"], 512);
  // In this process, the record as the disk received it.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(FromHex(heard[0]["data"]), GetParam().request);
}

// A 12-byte password spans 130 to 142 and the longest, 255 bytes, spans 130 to 385; a sector with
// no framing at all is masked from 130 to its end.
INSTANTIATE_TEST_SUITE_P(
    Requests, LoginRequestTraceTest,
    ::testing::Values(
        MaskCase{"Framed",
                 testing_support::LoginRequest(Block0(), 59, std::vector<std::uint8_t>(12, 0x4D),
                                               "owner"),
                 130, 142},
        MaskCase{"EmptyPassword", testing_support::LoginRequest(Block0(), 3, {}, "owner"), 130,
                 130},
        MaskCase{"LongestThatFits",
                 testing_support::LoginRequest(Block0(), 1, std::vector<std::uint8_t>(255, 0x62),
                                               std::string(121, 'u')),
                 130, 385},
        MaskCase{"PasswordPastTheSector", TooLongRequest(), 130, 512},
        MaskCase{"LengthByteOfBlockZero", WrappedLengthRequest(), 130, 402},
        MaskCase{"MarkerInsideFieldA", MarkerInsideFieldA(), 130, 138},
        MaskCase{"UnframedSector", std::vector<std::uint8_t>(512, 0x5A), 130, 512}),
    [](const auto& info) { return std::string(info.param.name); });

// Only opcode 0x74's data is masked: the same login-shaped block written with WRITE(10) and read
// back with READ(10) appears in full in both records.
TEST(BusTraceTest, OtherCommandsKeepTheirDataInFull) {
  SimWorld world(ThreeDiskWorld());
  auto handle = Open(FlashPath());
  auto block = testing_support::LoginRequest(Block0(), 59, {1, 2, 3}, "owner");
  Send(handle, Write10(0, 1), platform::kScsiIoctlDataOut, block);
  std::vector<std::uint8_t> read(512);
  Send(handle, Read10(0, 1), platform::kScsiIoctlDataIn, read);
  auto trace = world.Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(FromHex(trace[0]["data"]), block);
  EXPECT_EQ(FromHex(trace[1]["data"]), block);
}

// --- the world folder ---------------------------------------------------------

// Modes and links as a POSIX system has them.
#if !defined(_WIN32)

nlohmann::json LockedFlashWorld() {
  auto document = ThreeDiskWorld();
  // A flash disk with a credential given as hex, so it starts locked.
  document["disks"]["flash"] = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"credential", {{"user", "owner"}, {"password_hex", "4bfe3ea5f75c0aacc3"}}}};
  return document;
}

// What a program does that leaves something in every file of the folder:
// blocks, the disk's state, both traces.
void UseEveryFile(sim::World& world) {
  auto handle = Open(FlashPath());
  std::vector<std::uint8_t> block(512, 0x11);
  Send(handle, Read10(0, 1), platform::kScsiIoctlDataIn, block);
  std::vector<std::uint8_t> status(512);
  // The sends reach the flash disk's image, its state and the bus trace; LogCall at the end writes
  // the call log.
  Send(handle, {0x75, 0, 0, 0, 0, 0, 0, 0, 0, 0}, platform::kScsiIoctlDataIn, status);
  // The login request is built over block 0 as just read.
  auto request = testing_support::LoginRequest(block, 9, {1, 2, 3}, "owner");
  Send(handle, {0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0}, platform::kScsiIoctlDataOut, request);
  platform::CloseHandle(handle);
  world.LogCall({{"call", "UseEveryFile"}});
}

// After use, the folder and every entry under it must grant nothing to group or others, with
// folders at 0700 and files at 0600. lstat reports a link itself rather than its target.
TEST(WorldFolderTest, EverythingInItIsForTheUserAlone) {
  SimWorld world(LockedFlashWorld());
  UseEveryFile(*world);
  std::vector<std::filesystem::path> seen = {world->folder()};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world->folder())) {
    seen.push_back(entry.path());
  }
  // These names must exist, so the mode check covers the files that matter and not an empty
  // folder.
  for (const char* name :
       {"bus-trace.jsonl", "calls.jsonl", "disks/flash.img", "disks/flash.state.json", "drive_c"}) {
    EXPECT_TRUE(std::filesystem::exists(world->folder() / name)) << name;
  }
  for (const auto& path : seen) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 077, 0u) << path << " is open to others";
    EXPECT_EQ(st.st_mode & 0700, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
  }
}

struct PlantedLink {
  const char* name;
  const char* at;  // in the world folder
  bool folder;     // a folder belongs there
};

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLink> {};

// A link to a file is left untouched while the world loads and is used, and a link in place of a
// folder makes Load fail. Either way the victim file keeps its text and the victim folder stays
// empty.
TEST_P(PlantedLinkTest, IsNeverFollowed) {
  auto place = testing_support::MakeTempFolder();
  auto victim = place / "victim";
  auto victim_folder = place / "victim-folder";
  std::ofstream(victim) << "precious";
  std::filesystem::create_directories(victim_folder);
  std::ofstream(place / "world.json") << LockedFlashWorld().dump();
  // The link is planted where the world's folder, "world" beside world.json, would keep that
  // entry.
  auto link = place / "world" / GetParam().at;
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(GetParam().folder ? victim_folder : victim, link);

  if (GetParam().folder) {
    try {
      sim::World::Load(place / "world.json");
      ADD_FAILURE() << "loaded a world whose folder holds a link at " << GetParam().at;
    } catch (const sim::WorldError& e) {
      EXPECT_NE(std::string(e.what()).find("holds a link"), std::string::npos) << e.what();
    }
  } else {
    auto world = sim::World::Load(place / "world.json");
    testing_support::InstalledMachine machine(world);
    UseEveryFile(*world);
  }
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious");
  EXPECT_TRUE(std::filesystem::is_empty(victim_folder));
  std::filesystem::remove_all(place);
}

// The state's temporary and lock files count too, as well as the files UseEveryFile leaves.
INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(PlantedLink{"BusTrace", "bus-trace.jsonl", false},
                      PlantedLink{"CallLog", "calls.jsonl", false},
                      PlantedLink{"Image", "disks/flash.img", false},
                      PlantedLink{"State", "disks/flash.state.json", false},
                      PlantedLink{"StateTemporary", "disks/flash.state.json.new", false},
                      PlantedLink{"StateLock", "disks/flash.state.lock", false},
                      PlantedLink{"DisksFolder", "disks", true},
                      PlantedLink{"DriveCFolder", "drive_c", true}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// --- drive layout -------------------------------------------------------------

TEST(DriveLayoutTest, FortyBytesHoldOnePartitionOnly) {
  // A layout answer needs room for the count and every partition: 40 bytes fit one, and a
  // two-partition disk needs 72, 32 more.
  auto document = ThreeDiskWorld();
  document["disks"]["hdd1"]["partitions"] = 2;
  SimWorld world(document);
  std::uint8_t layout[72];
  std::uint32_t returned = 0;
  auto one = Open(DiskPath(0));
  ASSERT_TRUE(platform::DeviceIoControl(one, platform::kIoctlDiskGetDriveLayout, nullptr, 0, layout,
                                        40, &returned, nullptr));
  EXPECT_EQ(returned, 40u);
  std::uint32_t count;
  // The partition count sits in the first four bytes.
  std::memcpy(&count, layout, 4);
  EXPECT_EQ(count, 1u);
  auto two = Open(DiskPath(1));
  // Too small a buffer fails the call rather than returning part of the layout.
  EXPECT_FALSE(platform::DeviceIoControl(two, platform::kIoctlDiskGetDriveLayout, nullptr, 0,
                                         layout, 40, &returned, nullptr));
  ASSERT_TRUE(platform::DeviceIoControl(two, platform::kIoctlDiskGetDriveLayout, nullptr, 0, layout,
                                        72, &returned, nullptr));
  EXPECT_EQ(returned, 72u);
}

// --- device interfaces --------------------------------------------------------

std::vector<std::string> EnumeratePaths(std::uint32_t flags, std::uint32_t probes) {
  // Probes interface indices 0 to probes - 1 and returns each device path, or "-" where
  // enumeration fails; the set is destroyed at the end.
  std::vector<std::string> paths;
  auto set = platform::SetupDiGetClassDevsA(&platform::kGuidDevinterfaceDisk, nullptr, 0, flags);
  for (std::uint32_t i = 0; i < probes; ++i) {
    platform::SpDeviceInterfaceData data{};
    data.cbSize = sizeof data;
    if (!platform::SetupDiEnumDeviceInterfaces(set, nullptr, &platform::kGuidDevinterfaceDisk, i,
                                               &data)) {
      paths.push_back("-");
      continue;
    }
    std::uint32_t required = 0;
    // The first detail call has no buffer and must fail, reporting the size needed in required.
    EXPECT_FALSE(
        platform::SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    std::vector<std::uint8_t> block(required);
    auto* detail = reinterpret_cast<platform::SpDeviceInterfaceDetailDataA*>(block.data());
    // cbSize holds the fixed header size, not the size of the buffer.
    detail->cbSize = platform::kDetailDataCbSize;
    EXPECT_TRUE(
        platform::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    paths.push_back(detail->DevicePath);
  }
  EXPECT_TRUE(platform::SetupDiDestroyDeviceInfoList(set));
  return paths;
}

TEST(DeviceInterfaceTest, GapsAndUnpluggedInterfaces) {
  nlohmann::json document = {{"interfaces",
                              {{{"path", "A"}, {"disk", "d"}},
                               nullptr,
                               {{"path", "B"}, {"disk", "d"}, {"present", false}},
                               {{"path", "C"}}}},
                             {"disks", {{"d", {{"blocks", 8}}}}}};
  // Under the present flag B is skipped and C moves up to index 2, while the null entry still
  // takes index 1. Without that flag every slot but the null one is filled. Without the interface
  // flag nothing enumerates, and destroying the set leaves no handle open.
  SimWorld world(document);
  const std::uint32_t kPresent = platform::kDigcfPresent | platform::kDigcfDeviceInterface;
  EXPECT_EQ(EnumeratePaths(kPresent, 4), (std::vector<std::string>{"A", "-", "C", "-"}));
  EXPECT_EQ(EnumeratePaths(platform::kDigcfDeviceInterface, 4),
            (std::vector<std::string>{"A", "-", "B", "C"}));
  EXPECT_EQ(EnumeratePaths(platform::kDigcfPresent, 1), (std::vector<std::string>{"-"}));
  EXPECT_EQ(world->open_handles(), 0u);
}

// Size fields must match exactly: an interface record 4 bytes too big fails, and the detail needs
// 4 bytes of cbSize plus the path and its NUL.
TEST(DeviceInterfaceTest, SizesAreCheckedAsTheSystemDoes) {
  SimWorld world(ThreeDiskWorld());
  auto set = platform::SetupDiGetClassDevsA(&platform::kGuidDevinterfaceDisk, nullptr, 0, 0x12);
  platform::SpDeviceInterfaceData data{};
  data.cbSize = sizeof data + 4;
  EXPECT_FALSE(platform::SetupDiEnumDeviceInterfaces(set, nullptr, &platform::kGuidDevinterfaceDisk,
                                                     0, &data));
  data.cbSize = sizeof data;
  ASSERT_TRUE(platform::SetupDiEnumDeviceInterfaces(set, nullptr, &platform::kGuidDevinterfaceDisk,
                                                    0, &data));
  std::uint32_t required = 0;
  platform::SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
  EXPECT_EQ(required, 4 + DiskPath(0).size() + 1);
  std::vector<std::uint8_t> block(required);
  auto* detail = reinterpret_cast<platform::SpDeviceInterfaceDetailDataA*>(block.data());
  // The header size of the other pointer width must be refused.
  detail->cbSize = sizeof(void*) == 4 ? 8 : 5;  // the other width's value
  EXPECT_FALSE(
      platform::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  detail->cbSize = platform::kDetailDataCbSize;
  // One byte short of required fails as well.
  EXPECT_FALSE(platform::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr,
                                                          nullptr));
  EXPECT_TRUE(
      platform::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  platform::SetupDiDestroyDeviceInfoList(set);
}

// --- drive C: -------------------------------------------------------------------

TEST(DriveCTest, TextStreamsWriteCrLfAndReadItBack) {
  // Text mode writes each newline as CR LF to the file in the drive C folder, and reading in text
  // mode turns them back. Names match without case, so three spellings reach the same file.
  SimWorld world(ThreeDiskWorld());
  auto* file = platform::FOpen("C:\\Notes.TXT", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::FWrite("a\nb\n", 4, file), 4u);
  platform::FClose(file);
  EXPECT_EQ(world.DriveCFile("notes.txt"), "a\r\nb\r\n");
  file = platform::FOpen("c:\\notes.txt", "r");
  char text[16] = {};
  EXPECT_EQ(platform::FRead(text, sizeof text, file), 4u);
  EXPECT_STREQ(text, "a\nb\n");
  platform::FClose(file);
  // After removal the file is gone from the drive C folder.
  EXPECT_TRUE(platform::RemoveFile("C:\\NOTES.txt"));
  EXPECT_FALSE(world.DriveCFile("notes.txt"));
}

// DriveCFileName accepts only a plain name directly in the root of C: and lower-cases it. Other
// drives, relative C: paths, parent references, subfolders, forward slashes and the root itself
// all give nothing.
TEST(DriveCTest, OnlyPlainNamesInTheRootAreFiles) {
  for (const char* path : {"D:\\x.bin", "C:x.bin", "C:\\..", "C:\\sub\\x.bin", "C:\\a/b", "C:\\"}) {
    EXPECT_FALSE(platform::DriveCFileName(path)) << path;
  }
  EXPECT_EQ(platform::DriveCFileName("c:\\XferLink.BIN"), "xferlink.bin");
}

#if !defined(_WIN32)
// A link under the drive C file's name makes FOpen for writing fail, and the link's target keeps
// its content.
TEST(DriveCTest, DoesNotFollowSymbolicLinks) {
  SimWorld world(ThreeDiskWorld());
  auto victim = world.folder() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_directories(world->drive_c_folder());
  std::filesystem::create_symlink(victim, world->drive_c_folder() / "xferlink.bin");
  EXPECT_EQ(platform::FOpen("C:\\xferlink.bin", "wb"), nullptr);
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}
#endif

}  // namespace
