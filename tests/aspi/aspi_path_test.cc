// The login program's ASPI routines against the simulated ASPI layer: the
// blocks and command blocks they send (as the bus trace records them), how
// they read the layer's answers, the dump of vendor reads, and what becomes
// of a request that the layer completes after the program stopped waiting.
#include "aspi_path.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "login/login_fixture.h"
#include "platform/event_calls.h"
#include "program_state.h"
#include "xferlink98_entries.h"

namespace {

using lockpad::AspiAdapterCount;
using lockpad::AspiExecCommand;
using lockpad::AspiLayerPresent;
using lockpad::AspiReadSectors;
using lockpad::AspiVendorRead;
using lockpad::AspiVendorWrite;

constexpr char kDump[] = "xferlink98.bin";

// The flash disk at adapter 0, target 0; an ordinary disk at adapter 1,
// target 3 (a disk of 512 blocks whose block k is filled with k + 1).
nlohmann::json AspiWorld(nlohmann::json aspi_changes = nlohmann::json::object()) {
  nlohmann::json aspi = {
      {"adapters",
       {{{"identifier", "NrvPDR"}, {"targets", {{"0", {{"disk", "flash"}}}}}},
        {{"identifier", "other"}, {"targets", {{"3", {{"disk", "hdd"}}}}}}}},
  };
  aspi.update(aspi_changes);
  return {
      {"version", {{"platform", 1}, {"major", 4}, {"minor", 10}}},
      {"disks", {{"flash", {{"kind", "flash"}, {"blocks", 2048}}}, {"hdd", {{"blocks", 512}}}}},
      {"aspi", aspi},
  };
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// As the bus trace writes data: two hex digits a byte.
std::string Repeat(const std::string& hex, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += hex;
  return text;
}

class AspiTest : public login_testing::LoginTest {
 protected:
  explicit AspiTest(const nlohmann::json& world = AspiWorld()) : LoginTest(world) {
    std::vector<std::uint8_t> blocks(512 * 512);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      blocks[i] = static_cast<std::uint8_t>(i / 512 + 1);
    }
    world_->disk("hdd")->WriteBlocks(0, 512, blocks.data());
    handles_ = world_->open_handles();
  }

  void At(std::int16_t ha, std::int16_t target) {
    program().giHaId = ha;
    program().giTargetId = target;
  }
  std::vector<nlohmann::json> ExecRecords() {
    std::vector<nlohmann::json> records;
    for (auto& record : world_.TraceAsSent()) {
      if (record["request"] == "aspi_exec") records.push_back(record);
    }
    return records;
  }
  void Fault(nlohmann::json rule) {
    rule["op"] = "SendASPI32CommandEx";
    world_.AddFault(rule);
  }

  std::size_t handles_ = 0;  // open before the test's commands
};

// --- The layer check and the adapter count ---------------------------------

TEST_F(AspiTest, TheSupportValueGivesTheAdapterCount) {
  struct Case {
    std::uint32_t value;
    std::int16_t count;
  };
  for (const Case& c : {Case{0x0101, 1}, Case{0x0100, 0}, Case{0x011F, 15}, Case{0x0180, 0},
                        Case{0x0201, 0}, Case{0x017F, 15}, Case{0x0110, 0}, Case{0x0081, 0},
                        Case{0x00FF, 0}, Case{0x10101, 0}, Case{0xE400, 0}}) {
    testing_support::SimWorld world(AspiWorld({{"support_info", c.value}}));
    lockpad::ResetProgramState();
    EXPECT_EQ(AspiAdapterCount(), c.count) << std::hex << c.value;
  }
}

TEST_F(AspiTest, WithoutXferlink98TheCountIsARunTimeError) {
  testing_support::SimWorld world(AspiWorld({{"xferlink98", false}}));
  lockpad::ResetProgramState();
  EXPECT_THROW(AspiAdapterCount(), platform::RuntimeError);
}

TEST_F(AspiTest, TheLayerIsPresentOnlyWithBothStandardEntryPoints) {
  nlohmann::json no_section = AspiWorld();
  no_section.erase("aspi");
  struct Case {
    const char* name;
    nlohmann::json world;
    lockpad::Bool16 present;
  };
  const Case cases[] = {
      {"installed", AspiWorld(), lockpad::kTrue},
      {"absent", AspiWorld({{"wnaspi32", false}}), lockpad::kFalse},
      {"no send", AspiWorld({{"wnaspi32", {"GetASPI32SupportInfo"}}}), lockpad::kFalse},
      {"no inquiry", AspiWorld({{"wnaspi32", {"SendASPI32Command"}}}), lockpad::kFalse},
      {"no ASPI at all", no_section, lockpad::kFalse},
      // Whether the maker's layer is there is not asked.
      {"no xferlink98", AspiWorld({{"xferlink98", false}}), lockpad::kTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SimWorld world(c.world);
    EXPECT_EQ(AspiLayerPresent(), c.present);
    // Loaded for the check and released again.
    EXPECT_EQ(platform::GetModuleHandleA(platform::kWnaspi32Library), nullptr);
  }
}

TEST_F(AspiTest, TheAdapterIdentifierIsTextAroundTheCall) {
  lockpad::HaInquiryRecord inquiry;
  inquiry.HA_Identifier = std::string(16, ' ');
  EXPECT_EQ(lockpad::SendHostAdapterInquiry(inquiry), platform::kSsComp);
  EXPECT_EQ(inquiry.SRB_Status, platform::kSsComp);
  EXPECT_EQ(inquiry.HA_Count, 2);
  // Zero bytes come back as zero characters: the text keeps its 16.
  EXPECT_EQ(inquiry.HA_Identifier, std::string("NrvPDR\0\0\0\0\0\0\0\0\0\0", 16));

  // An adapter that does not exist leaves the identifier alone: a shorter
  // text went out padded, as a text of fixed length is.
  inquiry.SRB_HaId = 2;
  inquiry.HA_Identifier = "TORQEDRV";
  EXPECT_EQ(lockpad::SendHostAdapterInquiry(inquiry), platform::kSsInvalidHa);
  EXPECT_EQ(inquiry.HA_Identifier, "TORQEDRV        ");

  platform::SRB_GDEVBlock device{};
  device.SRB_Cmd = platform::kScGetDevType;
  device.SRB_HaId = 1;
  device.SRB_Target = 3;
  device.SRB_DeviceType = 0xFF;
  EXPECT_EQ(lockpad::SendDeviceTypeRequest(device), platform::kSsComp);
  EXPECT_EQ(device.SRB_DeviceType, platform::kDtypeDirectAccess);
}

// --- The blocks as the layer receives them ----------------------------------

TEST_F(AspiTest, ReadSectorsSendsReadTenWithTheAddressBigEndian) {
  At(1, 3);
  std::vector<std::uint8_t> data(512, 0);
  // Block 66051 (01 02 03) lies past this disk: the block matters, not the reply.
  EXPECT_EQ(AspiReadSectors(1, 66051, data.data()), 0);
  EXPECT_EQ(AspiReadSectors(1, 258, data.data()), 1);
  auto records = ExecRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["cdb"], "28000001020300000100000000000000");
  EXPECT_EQ(records[0]["cdb_length"], 10);
  EXPECT_EQ(records[0]["length"], 512);
  EXPECT_EQ(records[0]["flags"], 0x48);
  EXPECT_EQ(records[0]["sense_length"], 18);
  EXPECT_EQ(records[0]["ha_id"], 1);
  EXPECT_EQ(records[0]["target_id"], 3);
  EXPECT_EQ(records[0]["lun"], 0);
  EXPECT_EQ(records[1]["cdb"], "28000000010200000100000000000000");
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 3));  // block 258 is filled with 3 (259 mod 256)
}

TEST_F(AspiTest, ReadSectorsCountsInOneByte) {
  At(1, 3);
  std::vector<std::uint8_t> data(255 * 512, 0);
  EXPECT_EQ(AspiReadSectors(255, 0, data.data()), 1);
  EXPECT_EQ(data[254 * 512], 255);
  for (std::int32_t refused : {256, 1000, -1}) {
    EXPECT_EQ(AspiReadSectors(refused, 0, data.data()), 0) << refused;
  }
  auto records = ExecRecords();
  ASSERT_EQ(records.size(), 1u);  // nothing was sent for the refused counts
  EXPECT_EQ(records[0]["cdb"], "2800000000000000ff00000000000000");
  EXPECT_EQ(records[0]["length"], 130560);
  EXPECT_EQ(records[0]["moved"], 130560);
}

TEST_F(AspiTest, VendorWriteSendsItsSectorOut) {
  std::vector<std::uint8_t> request(512, 0x5A);
  EXPECT_EQ(AspiVendorWrite(0x74, 512, request.data()), 1);
  auto records = ExecRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["cdb"], "74000000000000000000000000000000");
  EXPECT_EQ(records[0]["flags"], 0x50);
  EXPECT_EQ(records[0]["direction"], "out");
  EXPECT_EQ(records[0]["sense_length"], 18);
  EXPECT_EQ(records[0]["cdb_length"], 10);
  EXPECT_EQ(records[0]["data"], Repeat("5a", 512));
  EXPECT_EQ(request, std::vector<std::uint8_t>(512, 0x5A));
}

TEST_F(AspiTest, EachCommandWaitsTheHundredthFirstAndClosesItsEvent) {
  std::int64_t start = world_->clock().now();
  std::vector<std::uint8_t> data(512, 0);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 1);
  // The hundredth of a second, as read from a clock of single precision.
  EXPECT_GE(world_->clock().now() - start, 10);
  EXPECT_LT(world_->clock().now() - start, 30);
  EXPECT_EQ(world_->open_handles(), handles_);
  EXPECT_EQ(program().aspi_requests.held(), 0u);
}

// --- How the answer is read -------------------------------------------------

TEST_F(AspiTest, TheVerdictFollowsTheStatusAndTheOpcode) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // null: none
    std::uint8_t opcode;
    std::int32_t result;
  };
  const Case cases[] = {
      {"completed", nullptr, 0x75, 1},
      {"completed, test unit ready", nullptr, 0x00, 1},
      {"status 4", {{"status", 4}}, 0x75, 0},
      {"status 4, test unit ready", {{"status", 4}}, 0x00, 1},
      {"SS_COMP at once", nlohmann::json::object(), 0x75, 0},
      {"SS_COMP at once, test unit ready", nlohmann::json::object(), 0x00, 0},
      {"never completes", {{"timeout", true}}, 0x75, 0},
      {"never completes, test unit ready", {{"timeout", true}}, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) {
      nlohmann::json rule = c.fault;
      rule["when"] = "once";
      Fault(rule);
    }
    std::vector<std::uint8_t> data(512, 0);
    EXPECT_EQ(AspiExecCommand(platform::kSrbDirIn, data.data(), 512, c.opcode, 10, {}), c.result);
  }
}

TEST_F(AspiTest, ATimeOutIsTheFullTenSeconds) {
  Fault({{"timeout", true}});
  std::int64_t start = world_->clock().now();
  std::vector<std::uint8_t> data(512, 0xEE);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 0);
  std::int64_t waited = world_->clock().now() - start;
  EXPECT_GE(waited, 10010);
  EXPECT_LT(waited, 10030);
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0xEE));
  EXPECT_FALSE(world_.DriveCFile(kDump));
}

TEST_F(AspiTest, WithoutXferlink98ACommandWaitsOutItsTenSecondsAndSendsNothing) {
  testing_support::SimWorld world(AspiWorld({{"xferlink98", false}}));
  lockpad::ResetProgramState();
  std::size_t handles = world->open_handles();
  std::int64_t start = world->clock().now();
  std::vector<std::uint8_t> data(512, 0);
  EXPECT_EQ(AspiVendorWrite(0x74, 512, data.data()), 0);
  EXPECT_GE(world->clock().now() - start, 10010);
  EXPECT_TRUE(world.Trace().empty());
  EXPECT_EQ(world->open_handles(), handles);
  EXPECT_EQ(lockpad::Program().aspi_requests.held(), 0u);  // nothing was handed over
}

TEST_F(AspiTest, AnEventThatCannotBeCreatedIsReportedAndNothingIsSent) {
  world_.AddFault({{"op", "CreateEventA"}, {"when", "once"}});
  std::int64_t start = world_->clock().now();
  std::vector<std::uint8_t> data(512, 0);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(std::get<0>(boxes_[0]), "CreateEvent function failed! Please re-try again. ");
  EXPECT_EQ(std::get<1>(boxes_[0]), 16u);
  EXPECT_EQ(std::get<2>(boxes_[0]), "Lockpad");
  EXPECT_TRUE(ExecRecords().empty());
  EXPECT_EQ(world_->clock().now(), start);
  EXPECT_FALSE(world_.DriveCFile(kDump));
}

TEST_F(AspiTest, ALengthTheCallerCannotHaveIsNotSent) {
  EXPECT_EQ(AspiVendorRead(0x75, -1, nullptr), 0);
  EXPECT_EQ(AspiVendorWrite(0x74, 512, nullptr), 0);
  EXPECT_TRUE(ExecRecords().empty());
  EXPECT_TRUE(boxes_.empty());
}

// --- The dump of vendor reads -----------------------------------------------

TEST_F(AspiTest, ASuccessfulReadOverwritesTheStartOfTheDumpAndKeepsItsTail) {
  world_.WriteDriveCFile(kDump, std::string(1000, 'x'));
  std::vector<std::uint8_t> data(512, 0);
  ASSERT_EQ(AspiVendorRead(0x75, 512, data.data()), 1);
  auto dump = world_.DriveCFile(kDump);
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->size(), 1000u);
  EXPECT_EQ(Bytes(dump->substr(0, 512)), data);
  EXPECT_EQ(dump->substr(512), std::string(488, 'x'));
  EXPECT_EQ(data[128], 0xC0);
}

TEST_F(AspiTest, TheDumpIsCreatedWhenAbsent) {
  std::vector<std::uint8_t> data(512, 0);
  ASSERT_EQ(AspiVendorRead(0x97, 512, data.data()), 1);
  auto dump = world_.DriveCFile(kDump);
  ASSERT_TRUE(dump);
  EXPECT_EQ(Bytes(*dump), data);
}

TEST_F(AspiTest, AFailedReadLeavesTheDumpAsItWas) {
  world_.WriteDriveCFile(kDump, std::string(1000, 'x'));
  Fault({{"status", 4}, {"when", "once"}});
  std::vector<std::uint8_t> data(512, 0);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 0);
  EXPECT_EQ(world_.DriveCFile(kDump), std::string(1000, 'x'));
  // Only reads are dumped.
  EXPECT_EQ(AspiVendorWrite(0x74, 512, data.data()), 1);
  EXPECT_EQ(world_.DriveCFile(kDump), std::string(1000, 'x'));
}

TEST_F(AspiTest, ADumpThatCannotBeWrittenIsARunTimeError) {
  world_.AddFault({{"op", "FOpen"}, {"target", "c:\\xferlink98.bin"}});
  std::vector<std::uint8_t> data(512, 0);
  EXPECT_THROW(AspiVendorRead(0x75, 512, data.data()), platform::RuntimeError);
  EXPECT_EQ(data[128], 0xC0);  // the read itself went through
}

// --- A request the layer completes after the time-out ----------------------
//
// The layer here takes 15 seconds for every request, so the program gives up
// after 10; moving the clock on lets it finish. The caller's arrays are freed
// before that happens: under the address sanitizer a write through a pointer
// the program gave away would be caught.

class LateAspiTest : public AspiTest {
 protected:
  LateAspiTest() : AspiTest(AspiWorld({{"latency_ms", 15000}})) {}

  // Lets the layer finish what is due, and then take it back.
  void LayerCatchesUp() {
    world_->clock().Advance(5000);
    world_->events().RunDueTimers();
  }
};

TEST_F(LateAspiTest, ALateReadWritesOnlyIntoWhatTheProgramKeptForIt) {
  auto data = std::make_unique<std::vector<std::uint8_t>>(512, 0xEE);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data->data()), 0);
  EXPECT_EQ(*data, std::vector<std::uint8_t>(512, 0xEE));
  EXPECT_EQ(program().aspi_requests.held(), 1u);
  EXPECT_EQ(world_->open_handles(), handles_ + 1);  // its event is still open
  data.reset();

  LayerCatchesUp();
  auto records = ExecRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["completed"], true);
  EXPECT_EQ(records[0]["moved"], 512);
  EXPECT_FALSE(world_.DriveCFile(kDump));

  // The next command takes the finished request back, and works as ever.
  world_->aspi().set_latency_ms(0);
  std::vector<std::uint8_t> again(512, 0xEE);
  EXPECT_EQ(AspiVendorRead(0x75, 512, again.data()), 1);
  EXPECT_EQ(again[128], 0xC0);
  EXPECT_EQ(program().aspi_requests.held(), 0u);
  EXPECT_EQ(world_->open_handles(), handles_);
}

TEST_F(LateAspiTest, ALateWriteSendsTheBytesItWasGiven) {
  auto request = std::make_unique<std::vector<std::uint8_t>>(512, 0x5A);
  EXPECT_EQ(AspiVendorWrite(0x74, 512, request->data()), 0);
  // The caller's buffer goes, and its memory is used for something else.
  request.reset();
  auto other = std::make_unique<std::vector<std::uint8_t>>(512, 0x11);

  LayerCatchesUp();
  auto records = ExecRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["data"], Repeat("5a", 512));
  EXPECT_EQ(*other, std::vector<std::uint8_t>(512, 0x11));
}

TEST_F(LateAspiTest, ALateCompletionDoesNotLandInTheNextReply) {
  // The credential read times out; the verdict read that follows reuses the
  // program's receive buffer, and must keep its own reply.
  auto& sector = program().gabSector;
  EXPECT_EQ(AspiVendorRead(0x75, 512, sector.data()), 0);
  world_->aspi().set_latency_ms(1000);
  std::fill(sector.begin(), sector.begin() + 512, 0xEE);
  ASSERT_EQ(AspiReadSectors(1, 0, sector.data()), 1);
  LayerCatchesUp();  // now the credential read completes, late
  ASSERT_EQ(ExecRecords().size(), 2u);
  EXPECT_EQ(program().aspi_requests.held(), 1u);
  std::vector<std::uint8_t> reply(sector.begin(), sector.begin() + 512);
  EXPECT_EQ(reply, std::vector<std::uint8_t>(512, 0));  // block 0 of the flash disk, as read
}

TEST_F(LateAspiTest, RequestsStillHeldOutliveTheProgramState) {
  std::vector<std::uint8_t> data(512, 0xEE);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 0);
  EXPECT_EQ(AspiVendorRead(0x75, 512, data.data()), 0);
  EXPECT_EQ(program().aspi_requests.held(), 2u);
  lockpad::ResetProgramState();
  // The layer finishes both into blocks that nothing frees.
  LayerCatchesUp();
  world_->clock().Advance(10000);
  world_->events().RunDueTimers();
  EXPECT_EQ(ExecRecords().size(), 2u);
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0xEE));
}

}  // namespace
