// The vendor exports: command blocks of host-chosen bytes, through the
// library as a host loads it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "sim/scsi_target.h"
#include "support/login_request.h"
#include "support/sim_fixture.h"
#include "support/xferlink_library.h"

namespace {

using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;
using testing_support::XferlinkLibrary;

constexpr int kFlash = 2;

// The bytes a device answers with: 600 of them, more than any request here.
std::string Answer(std::uint8_t opcode) {
  std::string bytes(600, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(opcode ^ (i * 7));
  return bytes;
}

// A disk that answers the vendor opcodes of these tests: data in is
// Answer(opcode), data out is taken whole.
class VendorTest : public ::testing::Test {
 protected:
  VendorTest() : world_(ThreeDiskWorld()) {
    for (std::uint8_t op : {0x75, 0x97, 0xC1, 0xD4, 0xE0, 0xE1, 0x20}) {
      world_->disk("flash")->On(op, [op](sim::Command& c) {
        if (c.direction == sim::Direction::kOut) {
          c.moved = static_cast<std::uint32_t>(c.data.size());
        } else {
          std::string answer = Answer(op);
          c.Reply(std::span<const std::uint8_t>(
              reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
        }
      });
    }
    handle_ = lib_.GetDiskHandle(kFlash);
  }
  ~VendorTest() override { platform::CloseHandle(handle_); }

  std::optional<std::string> Dump() const { return world_.DriveCFile("xferlink.bin"); }

  SimWorld world_;
  XferlinkLibrary lib_;
  int32_t handle_ = 0;
};

// --- what reaches the device ----------------------------------------------------

struct Layout {
  const char* name;
  std::function<int32_t(XferlinkLibrary&, int32_t, const void*)> call;
  const char* cdb;  // the whole 16-byte field, in hex
  int cdb_length;
  const char* direction;
  std::uint32_t length;
};

class LayoutTest : public VendorTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(LayoutTest, CommandBlockLengthAndDirectionAreAsBuilt) {
  const Layout& l = GetParam();
  std::vector<std::uint8_t> buffer(600, 0x3C);
  EXPECT_EQ(l.call(lib_, handle_, buffer.data()), 1);
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& r = trace[0];
  EXPECT_EQ(r["cdb"], l.cdb);
  EXPECT_EQ(r["cdb_length"], l.cdb_length);
  EXPECT_EQ(r["direction"], l.direction);
  EXPECT_EQ(r["data_in"], std::string(l.direction) == "out" ? 0 : 1);
  EXPECT_EQ(r["length"], l.length);
  EXPECT_EQ(r["timeout"], 150);
  EXPECT_EQ(r["target_id"], 1);
  EXPECT_EQ(r["sense_length"], 8);
}

// Arguments carry junk in their upper bits: only the low byte may count.
constexpr int32_t kHigh = 0x7A5C00;

INSTANTIATE_TEST_SUITE_P(
    Exports, LayoutTest,
    ::testing::Values(
        Layout{"VendorRStatusRead",
               [](auto& lib, int32_t h, const void*) { return lib.VendorR(h, 117, 0, 512); },
               "75000000000000000000000000000000", 10, "in", 512},
        Layout{"VendorRLengthIsAlways512",
               [](auto& lib, int32_t h, const void*) { return lib.VendorR(h, 0x97, 0, 0); },
               "97000000000000000000000000000000", 10, "in", 512},
        Layout{"VendorRLowBytesOnly",
               [](auto& lib, int32_t h, const void*) {
                 return lib.VendorR(h, 373, kHigh | 0x12, 4096);
               },
               "75120000000000000000000000000000", 10, "in", 512},
        Layout{"VendorW",
               [](auto& lib, int32_t h, const void* b) {
                 return lib.VendorW(h, kHigh | 0x20, 512, b);
               },
               "20000000000000000000000000000000", 10, "out", 512},
        Layout{"VendorWShort",
               [](auto& lib, int32_t h, const void* b) { return lib.VendorW(h, 0x20, 3, b); },
               "20000000000000000000000000000000", 10, "out", 3},
        Layout{"Vendor",
               [](auto& lib, int32_t h, const void*) {
                 return lib.Vendor(h, 0xC1, kHigh | 0x02, -253, 64);
               },
               "c1020300000000000000000000000000", 10, "in", 64},
        Layout{"VendorScan",
               [](auto& lib, int32_t h, const void*) {
                 return lib.VendorScan(h, 0xD4, 1, 2, 3, 4, kHigh | 0xF5, 100);
               },
               "d401020304f500000000000000000000", 10, "in", 100},
        Layout{"OneMRead",
               [](auto& lib, int32_t h, const void*) {
                 return lib.OneMRead(h, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kHigh | 0xCC, -1,
                                     -1);
               },
               "e00102030405060708090a0bcc000000", 16, "in", 512},
        Layout{"OneMWrite",
               [](auto& lib, int32_t h, const void* b) {
                 return lib.OneMWrite(h, 0xE1, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1AB, b);
               },
               "e1fffe000000000000000000ab000000", 16, "out", 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorTest, OneMReadIgnoresItsLastTwoValues) {
  ASSERT_EQ(lib_.OneMRead(handle_, 0xE0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  ASSERT_EQ(lib_.OneMRead(handle_, 0xE0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, INT_MIN, 0x1234), 1);
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], trace[1]);
}

// --- what comes back --------------------------------------------------------------

TEST_F(VendorTest, ReadingExportsDumpWhatTheDeviceSent) {
  ASSERT_EQ(lib_.VendorR(handle_, 0x75, 0, 512), 1);
  EXPECT_EQ(Dump(), Answer(0x75).substr(0, 512));
  ASSERT_EQ(lib_.Vendor(handle_, 0xC1, 0, 0, 77), 1);
  EXPECT_EQ(Dump(), Answer(0xC1).substr(0, 77));
  ASSERT_EQ(lib_.VendorScan(handle_, 0xD4, 0, 0, 0, 0, 0, 600), 1);
  EXPECT_EQ(Dump(), Answer(0xD4));
  ASSERT_EQ(lib_.OneMRead(handle_, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(Dump(), Answer(0xE0).substr(0, 512));
}

TEST_F(VendorTest, ZeroLengthHasNoDataPhaseAndAnEmptyDump) {
  world_.WriteDriveCFile("xferlink.bin", "before");
  ASSERT_EQ(lib_.Vendor(handle_, 0xC1, 0, 0, 0), 1);
  EXPECT_EQ(Dump(), "");
  EXPECT_EQ(world_.Trace().back()["direction"], "none");
}

TEST_F(VendorTest, ShortAnswerDumpsOnlyWhatMoved) {
  world_.AddFault({{"op", "DeviceIoControl"}, {"moved", 100}, {"when", "once"}});
  ASSERT_EQ(lib_.VendorR(handle_, 0x75, 0, 512), 1);
  EXPECT_EQ(Dump(), Answer(0x75).substr(0, 100));
}

TEST_F(VendorTest, WritesLeaveTheBufferAndOnlyOneMWriteDumps) {
  std::string data(512, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(255 - i);
  std::string buffer = data;
  world_.WriteDriveCFile("xferlink.bin", "before");
  ASSERT_EQ(lib_.VendorW(handle_, 0x20, 512, buffer.data()), 1);
  EXPECT_EQ(Dump(), "before");
  ASSERT_EQ(lib_.OneMWrite(handle_, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, buffer.data()), 1);
  EXPECT_EQ(Dump(), data);  // the bytes just written
  EXPECT_EQ(buffer, data);
  auto trace = world_.Trace();
  std::string hex;
  for (unsigned char c : data) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  EXPECT_EQ(trace[0]["data"], hex);
  EXPECT_EQ(trace[1]["data"], hex);

  // A device that took fewer bytes: 1mWrite dumps as many as moved.
  world_.AddFault({{"op", "DeviceIoControl"}, {"moved", 10}, {"when", "once"}});
  ASSERT_EQ(lib_.OneMWrite(handle_, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, buffer.data()), 1);
  EXPECT_EQ(Dump(), data.substr(0, 10));
}

// Every export, called so that it reaches the device.
struct Call {
  const char* name;
  std::function<int32_t(XferlinkLibrary&, int32_t, const void*)> call;
};

const Call kCalls[] = {
    {"VendorR", [](auto& lib, int32_t h, const void*) { return lib.VendorR(h, 0x75, 0, 512); }},
    {"VendorW", [](auto& lib, int32_t h, const void* b) { return lib.VendorW(h, 0x20, 512, b); }},
    {"Vendor", [](auto& lib, int32_t h, const void*) { return lib.Vendor(h, 0xC1, 0, 0, 32); }},
    {"VendorScan",
     [](auto& lib, int32_t h, const void*) { return lib.VendorScan(h, 0xD4, 0, 0, 0, 0, 0, 32); }},
    {"OneMRead",
     [](auto& lib, int32_t h, const void*) {
       return lib.OneMRead(h, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
     }},
    {"OneMWrite",
     [](auto& lib, int32_t h, const void* b) {
       return lib.OneMWrite(h, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b);
     }},
};

struct Failure {
  const char* name;
  const char* rule;  // empty: handle 0
};

class FailureTest : public VendorTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailureTest, EveryExportGivesZeroAndLeavesDumpAndBuffer) {
  const std::string buffer_bytes(512, 'w');
  for (const Call& c : kCalls) {
    ASSERT_EQ(lib_.VendorR(handle_, 0x97, 0, 512), 1);  // the last good dump
    std::string buffer = buffer_bytes;
    int32_t handle = handle_;
    if (*GetParam().rule == '\0') {
      handle = 0;
    } else {
      world_.AddFault(nlohmann::json::parse(GetParam().rule));
    }
    EXPECT_EQ(c.call(lib_, handle, buffer.data()), 0) << c.name;
    EXPECT_EQ(Dump(), Answer(0x97).substr(0, 512)) << c.name;
    EXPECT_EQ(buffer, buffer_bytes) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureTest,
    ::testing::Values(
        Failure{"NoHandle", ""},
        Failure{"CheckCondition", R"({"op": "DeviceIoControl", "status": 2, "when": "once"})"},
        Failure{"DriverFails", R"({"op": "DeviceIoControl", "when": "once"})"},
        Failure{"TimesOut", R"({"op": "DeviceIoControl", "timeout": true, "when": "once"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorTest, UnknownOpcodeIsCheckCondition) {
  EXPECT_EQ(lib_.VendorR(handle_, 0x01, 0, 512), 0);
  EXPECT_EQ(world_.Trace().back()["sense"].get<std::string>().substr(24, 4), "2000");
}

TEST_F(VendorTest, RefusedWorkingBufferFailsTheCallNotTheHost) {
  world_.WriteDriveCFile("xferlink.bin", "before");
  world_.AddFault({{"op", "HeapAlloc"}, {"count", 4}});
  EXPECT_EQ(lib_.VendorR(handle_, 0x75, 0, 512), 0);
  EXPECT_EQ(lib_.Vendor(handle_, 0xC1, 0, 0, 512), 0);
  EXPECT_EQ(lib_.VendorScan(handle_, 0xD4, 0, 0, 0, 0, 0, 512), 0);
  EXPECT_EQ(lib_.OneMRead(handle_, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_TRUE(world_.Trace().empty());
  EXPECT_EQ(Dump(), "before");
  EXPECT_EQ(lib_.VendorR(handle_, 0x75, 0, 512), 1);
}

// A negative length is no buffer's size: the driver would read or fill far
// past the caller's memory. It fails before anything is sent.
TEST_F(VendorTest, NegativeLengthsAreRefusedUnsent) {
  std::vector<std::uint8_t> buffer(512, 1);
  for (int32_t length : {-1, -512, INT_MIN}) {
    EXPECT_EQ(lib_.VendorW(handle_, 0x20, length, buffer.data()), 0) << length;
    EXPECT_EQ(lib_.Vendor(handle_, 0xC1, 0, 0, length), 0) << length;
    EXPECT_EQ(lib_.VendorScan(handle_, 0xD4, 0, 0, 0, 0, 0, length), 0) << length;
  }
  EXPECT_TRUE(world_.Trace().empty());
}

// --- the login exchanges, driven through the exports ----------------------------------

TEST(LoginByHandTest, StatusRequestVerdictAndUnlockReachTheController) {
  auto document = ThreeDiskWorld();
  document["disks"]["flash"] = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"credential", {{"user", "owner"}, {"password_hex", "5a5b5c5d5e5f60"}}}};
  SimWorld world(document);
  XferlinkLibrary lib;
  int32_t handle = lib.GetDiskHandle(kFlash);
  auto sector = [&] {
    std::string dump = world.DriveCFile("xferlink.bin").value_or("");
    return std::vector<std::uint8_t>(dump.begin(), dump.end());
  };

  ASSERT_EQ(lib.VendorR(handle, 0x75, 0, 512), 1);
  auto status = testing_support::DecodeStatus(sector());
  EXPECT_EQ(status.status, 0xA0);  // a password, nothing judged yet
  EXPECT_EQ(status.user, "owner");
  EXPECT_EQ(lib.Read(handle, 1, 5), 0);  // locked

  ASSERT_EQ(lib.Read(handle, 1, 0), 1);  // block 0 stays readable: the template
  auto request = testing_support::LoginRequest(sector(), 41,
                                               {0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60}, "owner");
  ASSERT_EQ(lib.VendorW(handle, 0x74, 512, request.data()), 1);
  ASSERT_EQ(lib.VendorR(handle, 0x75, 0, 512), 1);
  EXPECT_EQ(sector()[128], 0xA0);
  EXPECT_EQ(lib.Read(handle, 1, 5), 0);  // accepted, not yet unlocked
  ASSERT_EQ(lib.VendorR(handle, 0x97, 0, 512), 1);
  EXPECT_EQ(lib.Read(handle, 1, 5), 1);
  // The first medium check after the unlock hears that the medium changed.
  EXPECT_EQ(lib.TestUnitReady(handle), 0);
  EXPECT_EQ(lib.TestUnitReady(handle), 1);
  platform::CloseHandle(handle);
}

}  // namespace
