// xfercmd driving the simulated flash disk by hand, in-process on a world of
// the test's own.
#include "xfercmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/flash_controller.h"
#include "support/sim_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;

// ThreeDiskWorld with its "flash" entry replaced by a 2048-block flash disk that holds a
// credential for user "owner"; max_tries goes to the disk unchanged, and ReplugEndsALockout passes
// 1 so that a single wrong login locks it out.
nlohmann::json LockedWorld(int max_tries = 3) {
  auto document = ThreeDiskWorld();
  document["disks"]["flash"] = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"max_tries", max_tries},
      {"credential", {{"user", "owner"}, {"password_hex", "4c3106fe811ab0fc7ba6fdbf"}}}};
  return document;
}

// Unlike the driver test, out and err stay apart here, so each check can tell which stream a
// message went to.
struct Result {
  int status;
  std::string out, err;
};

Result Xfercmd(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = xfercmd::Run(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(XfercmdTest, LoginExchangeByHand) {
  SimWorld world(LockedWorld());
  auto status = Xfercmd({"status"});
  EXPECT_EQ(status.status, 0);
  // A freshly loaded locked disk reports 0xa0; the replug test expects the same value again once
  // the disk has been plugged back in.
  EXPECT_THAT(status.out, HasSubstr("status 0xa0"));
  EXPECT_THAT(status.out, HasSubstr("user \"owner\""));

  // Before any login the medium cannot be read: the command fails with 1.
  EXPECT_EQ(Xfercmd({"read", "1", "5"}).status, 1);  // locked

  // A wrong password sent under key 17 gets verdict 0xb0 and exit status 1.
  auto wrong = Xfercmd({"login", "owner", "00112233", "--key", "17"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.out, HasSubstr("verdict 0xb0 (rejected)"));

  auto right = Xfercmd({"login", "owner", "4c3106fe811ab0fc7ba6fdbf", "--key", "59"});
  EXPECT_EQ(right.status, 0) << right.out << right.err;
  EXPECT_THAT(right.out, HasSubstr("verdict 0xa0 (accepted)"));
  // The request went out as the login program frames it, on block 0.
  std::string sent = world.Trace()[world.Trace().size() - 2]["data"];
  // Key 59, 12 bytes, then the marks; the trace shows the password field as
  // zeros, and the verdict above tells that it went out as the program frames it.
  EXPECT_EQ(sent.substr(256, 32), "3b0c" + std::string(24, '0') + "aa55");

  EXPECT_EQ(Xfercmd({"unlock"}).status, 0);
  auto read = Xfercmd({"read", "1", "5"});
  EXPECT_EQ(read.status, 0);
  EXPECT_THAT(read.out, HasSubstr("512 bytes in C:\\xferlink.bin"));
  // Checked after the read as well, so an open handle left behind by any command in this test
  // would show here.
  EXPECT_EQ(world->open_handles(), 0u);  // every handle xfercmd opened, it closed
}

// Sends vendor command 0x74 with a 512-byte buffer and the fields placed at byte 128 (--at), then
// reads the reply back with 0x75.
TEST(XfercmdTest, RawVendorWriteAndReadByHand) {
  SimWorld world(LockedWorld());
  // Key byte 0 masks nothing: the fields go as they are.
  auto write = Xfercmd({"vendorw", "0x74", "512", "--at", "128",
                        "00 0c 4c3106fe811ab0fc7ba6fdbf aa55 05 6f776e6572 aa55 00"});
  EXPECT_EQ(write.status, 0) << write.err;
  auto read = Xfercmd({"vendorr", "0x75"});
  EXPECT_EQ(read.status, 0);
  EXPECT_THAT(read.out, HasSubstr("0080: a0 00 aa 55 05"));
  auto trace = world.Trace();
  // The CDB is traced as 32 hex digits: 16 bytes, with opcode 0x74 and 15 zero bytes; the length
  // is the 512 given on the command line.
  EXPECT_EQ(trace[trace.size() - 2]["cdb"], "74" + std::string(30, '0'));
  EXPECT_EQ(trace[trace.size() - 2]["length"], 512);
}

TEST(XfercmdTest, DumpGoesToAFileWhenAsked) {
  SimWorld world(LockedWorld());
  auto file = world.folder() / "status.bin";
  auto result = Xfercmd({"vendorr", "0x75", "--out", file.string()});
  EXPECT_EQ(result.status, 0);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[128]), 0xA0);
}

// max_tries 1: one wrong login locks the disk out, and even the right password then gets verdict
// 0x00 instead of 0xa0 until the disk is plugged in again.
TEST(XfercmdTest, ReplugEndsALockout) {
  SimWorld world(LockedWorld(1));
  EXPECT_EQ(Xfercmd({"login", "owner", "00", "--key", "1"}).status, 1);
  EXPECT_THAT(Xfercmd({"login", "owner", "4c3106fe811ab0fc7ba6fdbf", "--key", "1"}).out,
              HasSubstr("verdict 0x00"));
  auto replug = Xfercmd({"replug"});
  EXPECT_EQ(replug.status, 0) << replug.err;
  EXPECT_THAT(Xfercmd({"status"}).out, HasSubstr("status 0xa0"));
  // No --key this time: a login with the default key works once the replug has cleared the
  // lockout.
  EXPECT_EQ(Xfercmd({"login", "owner", "4c3106fe811ab0fc7ba6fdbf"}).status, 0);
}

// Here "flash" carries no credential, so no flash controller answers; --disk 0 picks interface 0,
// and the trace shows the command reaching hdd0.
TEST(XfercmdTest, DiskByIndexAndNoFlashDisk) {
  SimWorld world(ThreeDiskWorld());  // "flash" is an ordinary disk here, path and all
  auto capacity = Xfercmd({"--disk", "0", "capacity"});
  EXPECT_EQ(capacity.status, 1);  // no capacity command on an ordinary disk
  EXPECT_THAT(capacity.out, HasSubstr("interface 0:"));
  EXPECT_EQ(world.Trace().back()["disk"], "hdd0");
  EXPECT_EQ(Xfercmd({"replug"}).status, 1);  // no controller to plug in again

  // With interface 2 marked absent no flash disk is found at all; that is the one case expected to
  // say "no flash disk" on the error output.
  world->interfaces()[2]->present = false;
  auto none = Xfercmd({"tur"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("no flash disk"));
}

// Whether this system adds a line on what to do about a refusal (Windows
// explains its own).
#if defined(_WIN32)
constexpr bool kAdvisesOnRefusals = false;
#else
// Decides whether the refusal cases below expect advice with a "udev rule" in it.
constexpr bool kAdvisesOnRefusals = true;
#endif

// A failed export shows the system's reason beside its 0, and a refusal
// what the user can do about it; a flash disk that is there but will not
// open is not "no flash disk".
TEST(XfercmdTest, FailuresSayWhy) {
  // An empty out, err or advice string turns its check off.
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::vector<std::string> args;
    const char* out;     // in the standard output, if any
    const char* err;     // in the error output, if any
    const char* advice;  // how the line on what to do begins; empty: none
  };
  const Case cases[] = {
      {"refused open",
       {{"op", "CreateFileA"}, {"target", testing_support::FlashPath()}},
       {"tur"},
       "",
       "the flash disk at interface 2 (",
       "No access to "},
      {"refused vendor command",
       {{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EPERM"}},
       {"status"},
       "fnDskcmd_VendorR 0x75: 0 (flash: Operation not permitted)\n",
       "",
       "The kernel refused the disk's vendor command on flash"},
      {"refused read",
       {{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EPERM"}},
       {"vendorr", "0x75"},
       "fnDskcmd_VendorR: 0 (flash: Operation not permitted)\n",
       "",
       "The kernel refused the disk's vendor command on flash"},
      {"failed on the way",
       {{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EIO"}},
       {"tur"},
       "fnDskcmd_TestUnitReady: 0 (flash: Input/output error)\n",
       "",
       ""},
  };
  // Each case gets a world of its own, so that one case's fault is never still active in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWorld world(LockedWorld());
    world.AddFault(c.fault);
    auto result = Xfercmd(c.args);
    EXPECT_EQ(result.status, 1);
    // The fields are checked by their first byte, so an empty string skips the check.
    if (*c.out != '\0') {
      EXPECT_THAT(result.out, HasSubstr(c.out));
    }
    if (*c.err != '\0') {
      EXPECT_THAT(result.err, HasSubstr(c.err));
    }
    // Every fault here hits a disk that is present, so the message must never claim that the disk
    // is missing.
    EXPECT_THAT(result.err, Not(HasSubstr("no flash disk")));
    // Where advice is expected on a system that gives it, the error output must hold both its
    // opening and "udev rule"; otherwise, which covers the EIO case and every case on Windows,
    // "udev rule" must not appear.
    if (*c.advice != '\0' && kAdvisesOnRefusals) {
      EXPECT_THAT(result.err, HasSubstr(c.advice));
      EXPECT_THAT(result.err, HasSubstr("udev rule"));
    } else {
      EXPECT_THAT(result.err, Not(HasSubstr("udev rule")));
    }
  }
}

// A refused open must name the path and the system's reason whether the flash disk is found by
// default or named with --disk 2; list still exits with 0 and shows the reason on the flash disk's
// own line.
TEST(XfercmdTest, RefusedOpenNamesTheReason) {
  SimWorld world(LockedWorld());
  world.AddFault({{"op", "CreateFileA"}, {"target", testing_support::FlashPath()}});
  auto tur = Xfercmd({"tur"});
  EXPECT_THAT(tur.err, HasSubstr(") cannot be opened: " + testing_support::FlashPath() +
                                 ": Permission denied\n"));
  auto named = Xfercmd({"--disk", "2", "tur"});
  EXPECT_EQ(named.status, 1);
  EXPECT_THAT(named.err, HasSubstr(": Permission denied\n"));
  auto list = Xfercmd({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("(cannot be opened: " + testing_support::FlashPath() +
                                  ": Permission denied)  <- flash disk\n"));
  if (kAdvisesOnRefusals) {
    EXPECT_THAT(named.err, HasSubstr("No access to " + testing_support::FlashPath()));
    EXPECT_THAT(list.err, HasSubstr("No access to "));
  }
}

// When the trace file cannot be opened, list fails with 1, prints nothing on standard output, and
// gives the path and the reason on the error output.
TEST(XfercmdTest, ListSaysSoWhenTheTraceFileCannotBeWritten) {
  SimWorld world(LockedWorld());
  world.AddFault({{"op", "FOpen"}, {"target", "C:\\xferlink.txt"}});
  auto list = Xfercmd({"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_THAT(list.err, HasSubstr("C:\\xferlink.txt cannot be written (C:\\xferlink.txt: "
                                  "Permission denied), so the library cannot name"));
}

// The first rescan succeeds, so the EACCES fault added afterwards is what makes the second one
// fail with 1.
TEST(XfercmdTest, RefusedRescanFails) {
  SimWorld world(LockedWorld());
  EXPECT_EQ(Xfercmd({"rescan"}).status, 0);
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EACCES"}});
  auto refused = Xfercmd({"rescan"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("fnDskcmd_ScsiReScan: 0 (flash: Permission denied)\n"));
  EXPECT_THAT(refused.err, HasSubstr("the bus was not rescanned"));
}

// A world whose device paths and stored user name carry escape sequences
// (one retitles the terminal, one clears it) and DEL.
TEST(XfercmdTest, ControlBytesOfTheDiskAndTheWorldAreShownNotSent) {
  auto document = LockedWorld();
  // Clear-screen escape appended to the flash disk's path.
  const std::string hostile_flash = testing_support::FlashPath() + "\x1b[2J";
  // A title-setting escape ended by BEL, then DEL (0x7f), appended to disk 0's path.
  const std::string hostile_disk = testing_support::DiskPath(0) + "\x1b]0;owned\x07\x7f";
  document["interfaces"][0]["path"] = hostile_disk;
  document["interfaces"][2]["path"] = hostile_flash;
  // The literal is split because a hex escape takes every hex digit that follows it: written as
  // one literal, "\x07er" would read as \x07e followed by r.
  document["disks"]["flash"]["credential"]["user"] =
      "own\x1b]0;t\x07"
      "er";
  SimWorld world(document);

  // args is the command line; shown lists escaped forms of the paths and the name, each of which
  // must appear in the standard output.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"list"},
       {"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\x1b]0;owned\\x07\\x7f\n",
        "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}\\x1b[2J  <- flash disk\n"}},
      {{"--disk", "0", "tur"}, {"interface 0: \\\\?\\ide#", "\\x1b]0;owned\\x07\\x7f\n"}},
      {{"status"}, {"interface 2: \\\\?\\usbstor#", "\\x1b[2J\n", "user \"own\\x1b]0;t\\x07er\""}},
  };
  for (const auto& c : cases) {
    // Each case is labelled by its last argument: the command name.
    SCOPED_TRACE(c.args.back());
    auto result = Xfercmd(c.args);
    for (const std::string& shown : c.shown)
      EXPECT_THAT(result.out, HasSubstr(shown)) << result.err;
    // Every byte of both streams must be a newline or printable ASCII (0x20 to 0x7E), so ESC, BEL
    // and DEL can only reach the output written out as \x text.
    for (const std::string& text : {result.out, result.err}) {
      for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte < 0x7F))
            << "byte 0x" << std::hex << unsigned{byte} << " reached the terminal in " << text;
      }
    }
  }
}

struct BadLine {
  const char* name;
  std::vector<std::string> args;
  const char* complaint;
};

class BadLineTest : public ::testing::TestWithParam<BadLine> {};

// A bad line exits with 2, says why on the error output, and leaves the bus trace empty: nothing
// went out to any disk.
TEST_P(BadLineTest, SaysWhyAndSendsNothing) {
  SimWorld world(LockedWorld());
  auto result = Xfercmd(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr(GetParam().complaint));
  EXPECT_TRUE(world.Trace().empty());
}

// Limits tested at one step past each bound: count 256 over 255; 0x100000000 needs 33 bits; "abc"
// has three digits; 2 data bytes at offset 1 of a 2-byte buffer; disk 26 past 25. The last lambda
// names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    ::testing::Values(
        BadLine{"NoCommand", {}, "no command"},
        BadLine{"UnknownCommand", {"eject"}, "unknown command"},
        BadLine{"MissingArgument", {"read", "1"}, "usage: xfercmd read COUNT LBA"},
        BadLine{"CountTooLarge", {"read", "256", "0"}, "COUNT must lie between 0 and 255"},
        BadLine{"NotANumber", {"vendorr", "0x7g"}, "not a 32-bit number"},
        BadLine{"NumberTooWide", {"vendorr", "0x100000000"}, "not a 32-bit number"},
        BadLine{"OddHex", {"vendorw", "0x74", "512", "abc"}, "odd number of hex digits"},
        BadLine{"DataTooLong", {"vendorw", "0x74", "2", "--at", "1", "aabb"}, "does not fit"},
        BadLine{"DiskOutOfRange", {"--disk", "26", "tur"}, "--disk must lie between 0 and 25"},
        BadLine{"UnknownOption", {"--fast", "tur"}, "unknown option --fast"},
        BadLine{"LoginTooLong", {"login", std::string(300, 'u'), "00"}, "do not fit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
