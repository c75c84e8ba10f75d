// The ASPI layer of the simulated machine, reached as a program reaches the
// real one: "xferlink98" loaded by name, its entry points called with
// request blocks of the published layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/aspi.h"
#include "platform/event_calls.h"
#include "platform/loaded_library.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

using platform::SRB_ExecSCSICmd;
using platform::SRB_GDEVBlock;
using platform::SRB_HAInquiry;
using testing_support::SimWorld;

// The flash disk at adapter 0, target 0; a CD-ROM beside it; an ordinary
// disk on a second adapter.
nlohmann::json AspiWorld(nlohmann::json aspi_changes = nlohmann::json::object()) {
  // Adapter 0 has no "scsi_id" and reports 7 in the inquiry test, while adapter 1 sets 6. Target
  // "1" has a type but no disk, so it answers a device-type query yet refuses execute requests.
  nlohmann::json aspi = {
      {"adapters",
       {{{"identifier", "NrvPDR"}, {"targets", {{"0", {{"disk", "flash"}}}, {"1", {{"type", 5}}}}}},
        {{"identifier", "aic78xx"}, {"scsi_id", 6}, {"targets", {{"2", {{"disk", "hdd"}}}}}}}},
  };
  // update replaces or adds whole top-level keys of the aspi section. For example, {"latency_ms",
  // 15000} adds a key and {"wnaspi32", false} switches off one library, leaving the adapters as
  // they are.
  aspi.update(aspi_changes);
  // The hdd has only 64 blocks, so a read of block 256 on adapter 1, target 2 is out of range.
  return {
      {"interfaces", {{{"path", testing_support::FlashPath()}, {"disk", "flash"}}}},
      {"disks", {{"flash", {{"kind", "flash"}, {"blocks", 2048}}}, {"hdd", {{"blocks", 64}}}}},
      {"aspi", aspi},
  };
}

// Members initialize in declaration order, so library_ must stay declared before support_ and
// send_, which are resolved from it.
class Layer {
 public:
  std::uint32_t SupportInfo() { return support_(); }
  std::uint32_t Send(void* srb) { return send_(srb); }

 private:
  platform::LoadedLibrary library_{platform::kXferlink98Library};
  platform::GetAspi32SupportInfoEntry support_ =
      library_.Get<platform::GetAspi32SupportInfoEntry>(platform::kGetAspi32SupportInfoEx);
  platform::SendAspi32CommandEntry send_ =
      library_.Get<platform::SendAspi32CommandEntry>(platform::kSendAspi32CommandEx);
};

// An execute request with event posting, as a program builds it.
struct Exec {
  // The buffer starts as 0xEE bytes so a test can tell whether the layer wrote a byte, for example
  // data[128] != 0xEE.
  Exec(std::uint8_t ha, std::uint8_t target, std::uint8_t flags, std::vector<std::uint8_t> cdb,
       std::size_t length)
      : data(length, 0xEE) {
    // A manual-reset event that starts unsignaled. Once the layer signals it, it stays signaled
    // for every later wait.
    event = platform::CreateEventA(nullptr, true, false, nullptr);
    srb.SRB_Cmd = platform::kScExecScsiCmd;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    // Event posting is always on. With kSrbDirIn the trace shows flags 0x48.
    srb.SRB_Flags = flags | platform::kSrbEventNotify;
    srb.SRB_BufLen = static_cast<std::uint32_t>(length);
    // The layer writes into data through this pointer, so data must not be resized while a request
    // is pending.
    srb.SRB_BufPointer = data.data();
    srb.SRB_SenseLen = platform::kAspiSenseLength;
    srb.SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
    srb.SRB_PostProc = reinterpret_cast<void*>(event);
    // Only the first cdb.size() bytes of CDBByte are set. The rest stay zero from srb{}.
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  }
  // The event is closed even if the request is still pending, as in the last world test.
  ~Exec() { platform::CloseHandle(event); }

  SRB_ExecSCSICmd srb{};
  std::vector<std::uint8_t> data;
  platform::Handle event;
};

// A 10-byte CDB with only the opcode set. The trace prints all 16 CDB bytes, so 0x75 shows as 75
// followed by 30 zeros.
std::vector<std::uint8_t> VendorCdb(std::uint8_t op) {
  std::vector<std::uint8_t> cdb(10, 0);
  cdb[0] = op;
  return cdb;
}

// world_ is declared before layer_, so the simulated world exists when layer_ loads the library,
// and layer_ is destroyed first.
class SimAspiTest : public ::testing::Test {
 protected:
  explicit SimAspiTest(const nlohmann::json& world = AspiWorld()) : world_(world) {}

  // The wait runs on the world's clock. A timeout advances it by ms, as FaultsChangeOneRequest
  // measures.
  std::uint32_t Wait(const Exec& exec, std::uint32_t ms = 10000) {
    return platform::WaitForSingleObject(exec.event, ms);
  }
  // Returns a null json on an empty trace instead of calling back() on an empty container.
  nlohmann::json LastTrace() {
    auto trace = world_.Trace();
    return trace.empty() ? nlohmann::json() : trace.back();
  }

  SimWorld world_;
  Layer layer_;
};

// The low byte is the adapter count and the next byte the status. 0x0102 means status 0x01 with 2
// adapters, and 0xE400 means SS_FAILED_INIT with a count of 0. The third call shows that a "once"
// fault changes only one call.
TEST_F(SimAspiTest, SupportInfoIsSsCompAndTheAdapterCount) {
  EXPECT_EQ(layer_.SupportInfo(), 0x0102u);
  world_.AddFault({{"op", "GetASPI32SupportInfoEx"}, {"when", "once"}});
  EXPECT_EQ(layer_.SupportInfo(), 0xE400u);  // SS_FAILED_INIT
  EXPECT_EQ(layer_.SupportInfo(), 0x0102u);
}

// The identifier is prefilled with spaces so the test proves the layer writes all 16 bytes, with
// NUL padding after "NrvPDR".
TEST_F(SimAspiTest, HostAdapterInquiryGivesTheWorldsIdentifier) {
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = platform::kScHaInquiry;
  std::memset(srb.HA_Identifier, ' ', 16);
  EXPECT_EQ(layer_.Send(&srb), platform::kSsComp);
  EXPECT_EQ(srb.SRB_Status, platform::kSsComp);
  EXPECT_EQ(srb.HA_Count, 2);
  EXPECT_EQ(srb.HA_SCSI_ID, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_Identifier), 16),
            std::string("NrvPDR\0\0\0\0\0\0\0\0\0\0", 16));

  // The same block is reused and only the adapter number changes. Adapter 2 is one past the last,
  // so both the return value and SRB_Status say invalid adapter.
  srb.SRB_HaId = 1;
  EXPECT_EQ(layer_.Send(&srb), platform::kSsComp);
  EXPECT_EQ(srb.HA_SCSI_ID, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_Identifier), 7), "aic78xx");

  srb.SRB_HaId = 2;
  EXPECT_EQ(layer_.Send(&srb), platform::kSsInvalidHa);
  EXPECT_EQ(srb.SRB_Status, platform::kSsInvalidHa);
}

// 0xFF is preset so a refused query can be seen to leave the type untouched. Only lun 0 exists,
// and adapter 0 has no target 2.
TEST_F(SimAspiTest, DeviceTypesPerTarget) {
  struct Case {
    std::uint8_t ha, target, lun;
    std::uint8_t status, type;
  };
  for (const Case& c :
       {Case{0, 0, 0, platform::kSsComp, platform::kDtypeDirectAccess},
        Case{0, 1, 0, platform::kSsComp, platform::kDtypeCdrom},
        Case{0, 2, 0, platform::kSsNoDevice, 0xFF}, Case{0, 0, 1, platform::kSsNoDevice, 0xFF},
        Case{1, 2, 0, platform::kSsComp, platform::kDtypeDirectAccess},
        Case{2, 0, 0, platform::kSsInvalidHa, 0xFF}}) {
    SCOPED_TRACE(testing::Message() << int(c.ha) << ":" << int(c.target) << ":" << int(c.lun));
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = platform::kScGetDevType;
    srb.SRB_HaId = c.ha;
    srb.SRB_Target = c.target;
    srb.SRB_Lun = c.lun;
    srb.SRB_DeviceType = 0xFF;
    EXPECT_EQ(layer_.Send(&srb), c.status);
    EXPECT_EQ(srb.SRB_Status, c.status);
    EXPECT_EQ(srb.SRB_DeviceType, c.type);
  }
}

// A raw block whose command byte 0x05 the layer does not know. The status goes to byte 1, where
// SRB_Status sits in every request block.
TEST_F(SimAspiTest, AnUnknownCommandIsRefused) {
  std::uint8_t srb[16] = {0x05};
  EXPECT_EQ(layer_.Send(srb), platform::kSsInvalidCmd);
  EXPECT_EQ(srb[1], platform::kSsInvalidCmd);
}

// With 1500 ms of latency the call returns pending and leaves the buffer alone. The wait then
// advances the clock by exactly the latency before the event fires.
TEST_F(SimAspiTest, AnExecuteRequestCompletesLaterOnTheLayersThread) {
  world_->aspi().set_latency_ms(1500);
  Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
  std::int64_t start = world_->clock().now();
  EXPECT_EQ(layer_.Send(&exec.srb), platform::kSsPending);
  EXPECT_EQ(exec.srb.SRB_Status, platform::kSsPending);
  EXPECT_EQ(exec.data[128], 0xEE);

  EXPECT_EQ(Wait(exec), platform::kWaitObject0);
  EXPECT_EQ(world_->clock().now() - start, 1500);
  EXPECT_EQ(exec.srb.SRB_Status, platform::kSsComp);
  EXPECT_EQ(exec.srb.SRB_TargStat, 0);
  EXPECT_EQ(exec.data[128], 0xC0);  // the controller's status: no password

  auto record = LastTrace();
  EXPECT_EQ(record["request"], "aspi_exec");
  EXPECT_EQ(record["disk"], "flash");
  EXPECT_EQ(record["cdb"], "75000000000000000000000000000000");
  // 0x48 is kSrbDirIn combined with the kSrbEventNotify that Exec always adds.
  EXPECT_EQ(record["flags"], 0x48);
  EXPECT_EQ(record["direction"], "in");
  EXPECT_EQ(record["length"], 512);
  EXPECT_EQ(record["moved"], 512);
  EXPECT_EQ(record["srb_status"], platform::kSsComp);
}

// The first request goes through the layer and the second through the disk's pass-through ioctl,
// so the trace ends with one record for each.
TEST_F(SimAspiTest, TheLibraryPathAndTheAspiPathReachTheSameController) {
  Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
  ASSERT_EQ(layer_.Send(&exec.srb), platform::kSsPending);
  ASSERT_EQ(Wait(exec), platform::kWaitObject0);

  platform::Handle disk = platform::CreateFileA(
      testing_support::FlashPath().c_str(), platform::kGenericRead | platform::kGenericWrite,
      platform::kFileShareRead | platform::kFileShareWrite, nullptr, platform::kOpenExisting, 0, 0);
  ASSERT_NE(disk, platform::kInvalidHandle);
  std::vector<std::uint8_t> direct(512, 0);
  platform::ScsiPassThroughDirect request{};
  request.Length = sizeof request;
  request.CdbLength = 10;
  request.DataIn = platform::kScsiIoctlDataIn;
  request.DataTransferLength = 512;
  request.TimeOutValue = 10;
  request.DataBuffer = direct.data();
  request.Cdb[0] = 0x75;
  std::uint32_t returned = 0;
  ASSERT_TRUE(platform::DeviceIoControl(disk, platform::kIoctlScsiPassThroughDirect, &request,
                                        sizeof request, &request, sizeof request, &returned,
                                        nullptr));
  platform::CloseHandle(disk);
  // The status sector carries a key that changes with every read; the rest
  // of what the controller says is the same on both paths.
  EXPECT_EQ(direct[128], exec.data[128]);
  // The trace is compared field by field rather than the data, because of the changing key noted
  // above.
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0]["cdb"], trace[1]["cdb"]);
  EXPECT_EQ(trace[0]["status"], trace[1]["status"]);
  EXPECT_EQ(trace[0]["moved"], trace[1]["moved"]);
}

// READ(10) with LBA bytes 00 00 01 00 (256) and transfer length 00 01 (one block), sent to the
// 64-block hdd. Target status 0x02 is CHECK CONDITION.
TEST_F(SimAspiTest, ACheckConditionEndsWithSsErrAndTheSense) {
  std::vector<std::uint8_t> cdb = {0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 1, 0};  // block 256 of 64
  Exec exec(1, 2, platform::kSrbDirIn, cdb, 512);
  ASSERT_EQ(layer_.Send(&exec.srb), platform::kSsPending);
  ASSERT_EQ(Wait(exec), platform::kWaitObject0);
  EXPECT_EQ(exec.srb.SRB_Status, platform::kSsErr);
  EXPECT_EQ(exec.srb.SRB_TargStat, 0x02);
  EXPECT_EQ(exec.srb.SenseArea[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
  EXPECT_EQ(exec.srb.SenseArea[12], 0x21);        // LBA out of range
  EXPECT_EQ(exec.srb.SenseArea[18], 0);           // 18 bytes asked for, no more
}

// Each case is built valid and then broken, for example by overwriting SRB_CDBLen. A length of 17
// is over the 16 CDB bytes, and 0 is none. Every refusal comes back from Send itself, and the
// empty trace shows that none reached a disk.
TEST_F(SimAspiTest, RequestsTheLayerCannotTakeCompleteInsideTheCall) {
  struct Case {
    std::uint8_t ha, target, cdb_length;
    std::uint8_t status;
  };
  for (const Case& c :
       {Case{3, 0, 10, platform::kSsInvalidHa}, Case{0, 5, 10, platform::kSsNoDevice},
        Case{0, 1, 10, platform::kSsNoDevice},  // a target without a disk
        Case{0, 0, 0, platform::kSsInvalidSrb}, Case{0, 0, 17, platform::kSsInvalidSrb}}) {
    Exec exec(c.ha, c.target, platform::kSrbDirIn, VendorCdb(0x75), 512);
    exec.srb.SRB_CDBLen = c.cdb_length;
    EXPECT_EQ(layer_.Send(&exec.srb), c.status);
    EXPECT_EQ(exec.srb.SRB_Status, c.status);
  }
  EXPECT_TRUE(world_.Trace().empty());
}

// Each rule carries "when": "once", so it changes one request and does not carry over to the next
// case. The checks are per case, against the trace size taken just before.
TEST_F(SimAspiTest, FaultsChangeOneRequest) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::uint32_t send;
    std::uint32_t wait;  // what a 10-second wait then gives
    std::uint8_t status;
    bool reached_disk;
  };
  // With an empty rule the request completes inside Send, yet the event is still signaled, so the
  // wait returns at once. "status" 4 ends pending but as kSsErr without touching the disk.
  // "timeout" never completes, and the buffer and status stay as they were.
  const Case cases[] = {
      {"at once", {}, platform::kSsComp, platform::kWaitObject0, platform::kSsComp, true},
      {"status 4",
       {{"status", 4}},
       platform::kSsPending,
       platform::kWaitObject0,
       platform::kSsErr,
       false},
      {"never",
       {{"timeout", true}},
       platform::kSsPending,
       platform::kWaitTimeout,
       platform::kSsPending,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json rule = c.rule;
    rule["op"] = "SendASPI32CommandEx";
    rule["target"] = "flash";
    rule["when"] = "once";
    world_.AddFault(rule);
    std::size_t traced = world_.Trace().size();
    std::int64_t start = world_->clock().now();
    Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
    EXPECT_EQ(layer_.Send(&exec.srb), c.send);
    EXPECT_EQ(Wait(exec), c.wait);
    // No latency is configured, so only a timeout moves the clock, by the full 10000 ms.
    EXPECT_EQ(world_->clock().now() - start, c.wait == platform::kWaitTimeout ? 10000 : 0);
    EXPECT_EQ(exec.srb.SRB_Status, c.status);
    EXPECT_EQ(exec.data[128] != 0xEE, c.reached_disk);
    auto trace = world_.Trace();
    ASSERT_EQ(trace.size(), traced + 1);
    EXPECT_EQ(trace.back().contains("moved"), c.reached_disk);
  }
}

// With "moved" 100 only bytes 0 to 99 are written. Byte 100 keeps its 0xEE.
TEST_F(SimAspiTest, MovedCutsTheTransfer) {
  world_.AddFault({{"op", "SendASPI32CommandEx"}, {"moved", 100}});
  Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
  ASSERT_EQ(layer_.Send(&exec.srb), platform::kSsPending);
  ASSERT_EQ(Wait(exec), platform::kWaitObject0);
  EXPECT_EQ(LastTrace()["moved"], 100);
  EXPECT_NE(exec.data[99], 0xEE);
  EXPECT_EQ(exec.data[100], 0xEE);
}

// The handler throws on the layer's thread. The request still completes with SS_ERR and the
// message goes to stderr, so capture starts before Send.
TEST_F(SimAspiTest, AnErrorOnTheLayersThreadCompletesTheRequestWithSsErr) {
  world_->disk("flash")->On(0xC6, [](sim::Command&) { throw std::runtime_error("broken"); });
  Exec broken(0, 0, platform::kSrbDirIn, VendorCdb(0xC6), 512);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(layer_.Send(&broken.srb), platform::kSsPending);
  EXPECT_EQ(Wait(broken), platform::kWaitObject0);
  EXPECT_EQ(broken.srb.SRB_Status, platform::kSsErr);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("broken"), std::string::npos) << said;

  // The layer goes on with the next request.
  Exec next(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
  ASSERT_EQ(layer_.Send(&next.srb), platform::kSsPending);
  EXPECT_EQ(Wait(next), platform::kWaitObject0);
  EXPECT_EQ(next.srb.SRB_Status, platform::kSsComp);
}

// Byte 128 of the sector maps to hex offset 256. 59 (0x3b) is followed by length 4 and four
// password bytes at 130 to 133 (hex 260 to 267), which the trace zeroes. Bytes 134 to 140, aa 55
// 01 'u' aa 55 3b, are kept.
TEST_F(SimAspiTest, TheTraceKeepsNoPasswordOfALoginRequest) {
  std::vector<std::uint8_t> request(512, 0x11);
  const std::uint8_t record[] = {59, 4, 0x71, 0x72, 0x73, 0x74, 0xAA, 0x55, 1, 'u', 0xAA, 0x55, 59};
  std::copy(std::begin(record), std::end(record), request.begin() + 128);
  Exec exec(0, 0, platform::kSrbDirOut, VendorCdb(0x74), 512);
  std::copy(request.begin(), request.end(), exec.data.begin());
  ASSERT_EQ(layer_.Send(&exec.srb), platform::kSsPending);
  ASSERT_EQ(Wait(exec), platform::kWaitObject0);
  std::string hex = LastTrace()["data"];
  // 512 bytes become 1024 hex characters, and each untouched 0x11 byte prints as "11".
  ASSERT_EQ(hex.size(), 1024u);
  EXPECT_EQ(hex.substr(256, 4), "3b04");             // the key byte and the length
  EXPECT_EQ(hex.substr(260, 8), "00000000");         // the password field
  EXPECT_EQ(hex.substr(268, 14), "aa550175aa553b");  // the user field and its frame
  // Block 0's bytes on either side, as they were.
  EXPECT_EQ(hex.substr(0, 256), std::string(256, '1'));
  // Hex offset 282 is byte 141, the first byte after the record.
  EXPECT_EQ(hex.substr(282), std::string(1024 - 282, '1'));
}

// A world whose flash disk has a password and a state file left beside it.
class AspiStateFileTest : public ::testing::Test {
 protected:
  // The state file's folder is created here, but each test writes the file itself before calling
  // Start, so it is there when the world loads.
  AspiStateFileTest() : folder_(testing_support::MakeTempFolder()) {
    auto document = AspiWorld();
    document["disks"]["flash"]["credential"] = {{"user", "owner"}, {"password_hex", "00"}};
    std::ofstream(folder_ / "world.json") << document.dump();
    state_file_ = folder_ / "world" / "disks" / "flash.state.json";
    std::filesystem::create_directories(state_file_.parent_path());
  }
  // The previous machine is installed again before this world is released, and the folder is
  // removed last.
  ~AspiStateFileTest() override {
    platform::Install(previous_);
    world_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Install returns the machine it replaced, which the destructor puts back.
  void Start() {
    world_ = sim::World::Load(folder_ / "world.json");
    previous_ = platform::Install(world_);
  }

  std::filesystem::path folder_;
  std::filesystem::path state_file_;
  std::shared_ptr<sim::World> world_;
  std::shared_ptr<platform::Machine> previous_;
};

// "verdict" holds a string where another type is expected. The world acts as if there were no
// state file, and the warning names both the file and the key.
TEST_F(AspiStateFileTest, AValueOfTheWrongTypeCountsAsNoStateWithAWarning) {
  std::ofstream(state_file_) << R"({"verdict": "x"})";
  Start();
  // The Layer is created after Start, so it loads against the world just installed.
  Layer layer;
  Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(layer.Send(&exec.srb), platform::kSsPending);
  ASSERT_EQ(platform::WaitForSingleObject(exec.event, 10000), platform::kWaitObject0);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exec.srb.SRB_Status, platform::kSsComp);
  EXPECT_EQ(exec.data[128], 0xA0);  // no request judged yet
  EXPECT_NE(said.find(state_file_.string()), std::string::npos) << said;
  EXPECT_NE(said.find("\"verdict\""), std::string::npos) << said;
}

// srb and data live outside the block and outlive the world. After the world, Layer and Exec are
// destroyed, they show that the pending request never wrote its status or its buffer.
TEST(SimAspiWorldTest, ARequestStillPendingWhenTheWorldEndsIsNeverCompleted) {
  SRB_ExecSCSICmd srb{};
  std::vector<std::uint8_t> data(512, 0xEE);
  {
    // A latency of 15000 ms is longer than the 10000 ms wait, so the request is still waiting on
    // its one timer when the block ends.
    SimWorld world(AspiWorld({{"latency_ms", 15000}}));
    Layer layer;
    Exec exec(0, 0, platform::kSrbDirIn, VendorCdb(0x75), 512);
    // The buffer is redirected to data and the block copied out. Send gets the outer srb, whose
    // SRB_PostProc is still exec's event.
    exec.srb.SRB_BufPointer = data.data();
    srb = exec.srb;
    ASSERT_EQ(layer.Send(&srb), platform::kSsPending);
    EXPECT_EQ(platform::WaitForSingleObject(exec.event, 10000), platform::kWaitTimeout);
    EXPECT_EQ(world->events().timers(), 1u);
  }
  EXPECT_EQ(srb.SRB_Status, platform::kSsPending);
  EXPECT_EQ(data[128], 0xEE);
}

// "wnaspi32" false removes only that library, while a list of names limits which entry points it
// exports. Without an "aspi" section neither library loads.
TEST(SimAspiWorldTest, WhichLibrariesTheWorldHas) {
  struct Case {
    const char* name;
    nlohmann::json world;
    bool wnaspi32, get_info, send, xferlink98;
  };
  nlohmann::json none = AspiWorld();
  none.erase("aspi");
  const Case cases[] = {
      {"both", AspiWorld(), true, true, true, true},
      {"no aspi section", none, false, false, false, false},
      {"no WNASPI32", AspiWorld({{"wnaspi32", false}}), false, false, false, true},
      {"no xferlink98", AspiWorld({{"xferlink98", false}}), true, true, true, false},
      {"only the inquiry", AspiWorld({{"wnaspi32", {"GetASPI32SupportInfo"}}}), true, true, false,
       true},
      {"only the send", AspiWorld({{"wnaspi32", {"SendASPI32Command"}}}), true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world(c.world);
    platform::Module wnaspi32 = platform::LoadLibraryA("wnaspi32.dll");
    EXPECT_EQ(wnaspi32 != nullptr, c.wnaspi32);
    if (wnaspi32 != nullptr) {
      EXPECT_EQ(platform::GetProcAddress(wnaspi32, "GetASPI32SupportInfo") != nullptr, c.get_info);
      EXPECT_EQ(platform::GetProcAddress(wnaspi32, "SendASPI32Command") != nullptr, c.send);
      platform::FreeLibrary(wnaspi32);
    }
    platform::Module xferlink98 = platform::LoadLibraryA("xferlink98");
    EXPECT_EQ(xferlink98 != nullptr, c.xferlink98);
    if (xferlink98 != nullptr) platform::FreeLibrary(xferlink98);
  }
}

// Each case replaces the whole aspi section of a valid world. Construction must throw WorldError,
// and the message must say what is wrong and name world.json. An accepted document is reported
// with its JSON.
TEST(SimAspiWorldTest, AMalformedSectionNamesTheWorldAndWhatIsWrong) {
  struct Case {
    nlohmann::json aspi;
    const char* says;
  };
  const Case cases[] = {
      {"yes", "\"aspi\" must be an object"},
      {{{"adapters", 1}}, "\"adapters\" must be an array"},
      {{{"adapters", {{{"identifier", "AN IDENTIFIER OF 17"}}}}}, "longer than 16 bytes"},
      {{{"adapters", {{{"targets", {{"8", nlohmann::json::object()}}}}}}}, "from 0 to 7"},
      {{{"adapters", {{{"targets", {{"x", nlohmann::json::object()}}}}}}}, "from 0 to 7"},
      {{{"adapters", {{{"targets", {{"0", {{"disk", "nowhere"}}}}}}}}}, "unknown disk \"nowhere\""},
      {{{"adapters", {{{"targets", {{"0", {{"type", 1.5}}}}}}}}}, "\"aspi\" target 0 \"type\""},
      {{{"adapters", {{{"identifier", 16}}}}}, "\"aspi\" adapter 0 \"identifier\""},
      {{{"wnaspi32", "yes"}}, "\"aspi\" \"wnaspi32\""},
      {{{"wnaspi32", {7}}}, "\"aspi\" \"wnaspi32\" entry"},
      {{{"support_info", -1}}, "\"aspi\" \"support_info\""},
  };
  for (const Case& c : cases) {
    nlohmann::json document = AspiWorld();
    document["aspi"] = c.aspi;
    try {
      SimWorld world(document);
      ADD_FAILURE() << "accepted " << c.aspi.dump();
    } catch (const sim::WorldError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("world.json"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
