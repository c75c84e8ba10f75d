// The driver control and volume format exports, reached through the loaded
// library as a host reaches them.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fat_check.h"
#include "support/installed_machine.h"
#include "support/sim_fixture.h"
#include "support/xferlink_library.h"

namespace {

using testing_support::FlashPath;
using testing_support::SimWorld;
using testing_support::XferlinkLibrary;

// Both volume names begin with the same 11 characters and differ at the 12th: kMakerName matches
// the 14-character prefix GetDriverName looks for, and kOtherName does not.
constexpr char kMakerName[] = "\\\\?\\Volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\";
constexpr char kOtherName[] = "\\\\?\\Volume{0e0ac7d2-6c80-11d6-be61-0050ba1d075f}\\";

// The flash disk at interface 0 with its volume at g, from block 63 as the
// disk's partition table places it, and the system volume at c.
nlohmann::json DriverWorld(const char* g_type = "removable") {
  // The flash disk has 16384 blocks. Volume g on it carries kMakerName, so GetDriverName dumps "g"
  // and FormatEx formats "g:\\". g_type varies only the drive type of g, which MediaCodeTest uses
  // to choose the media code.
  return nlohmann::json{
      {"interfaces", {{{"path", FlashPath()}, {"disk", "flash"}}}},
      {"disks", {{"flash", {{"blocks", 16384}}}}},
      {"volumes",
       {{{"letter", "c"}, {"name", kOtherName}, {"type", "fixed"}, {"file_system", "NTFS"}},
        {{"letter", "g"},
         {"name", kMakerName},
         {"type", g_type},
         {"disk", "flash"},
         {"first_block", 63}}}},
  };
}

// Each line of the simulated machine's call log is parsed as one JSON object, kept in the order
// the calls were made. A log that cannot be opened gives no lines, so the list is empty.
std::vector<nlohmann::json> Calls(SimWorld& world) {
  std::vector<nlohmann::json> calls;
  std::ifstream in(world->call_log_path());
  std::string line;
  while (std::getline(in, line)) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

// Keeps only the "call" field of each entry, so a run can be compared against a prefix of
// kWholeFormat.
std::vector<std::string> CallNames(SimWorld& world) {
  std::vector<std::string> names;
  for (const auto& call : Calls(world)) names.push_back(call["call"].get<std::string>());
  return names;
}

// world_ is declared before lib_, so the simulated machine exists before the library is bound.
class DriverTest : public ::testing::Test {
 protected:
  explicit DriverTest(const nlohmann::json& document = DriverWorld()) : world_(document) {}
  SimWorld world_;
  XferlinkLibrary lib_;
};

// --- fnDskcmd_ScsiReScan ------------------------------------------------------------

TEST_F(DriverTest, RescanReturnsTheBytesTheRequestReturned) {
  // Interface 0 is the flash disk of DriverWorld, so a nonzero handle must come back before the
  // rescan is sent.
  int32_t handle = lib_.GetDiskHandle(0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(lib_.ScsiReScan(handle), 0);
  auto calls = Calls(world_);
  // Exactly one request is logged: the rescan with no input and a four-byte output, whose value
  // the export returns.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["request"], "rescan_bus");
  EXPECT_EQ(calls[0]["in_size"], 0);
  EXPECT_EQ(calls[0]["out_size"], 4);
  EXPECT_TRUE(world_.Trace().empty());  // no SCSI command is sent
  platform::CloseHandle(handle);
}

// rescan_returns sets the value the port writes back, and the export returns it unchanged. A
// failed control request and a refused working buffer both give 0.
TEST(RescanCountTest, CountComesThroughAndFailureIsZero) {
  auto document = DriverWorld();
  document["disks"]["flash"]["rescan_returns"] = 4;
  SimWorld world(document);
  XferlinkLibrary lib;
  int32_t handle = lib.GetDiskHandle(0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(lib.ScsiReScan(handle), 4);
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "flash"}, {"when", "once"}});
  EXPECT_EQ(lib.ScsiReScan(handle), 0);
  world.AddFault({{"op", "HeapAlloc"}, {"when", "once"}});
  EXPECT_EQ(lib.ScsiReScan(handle), 0);
  EXPECT_EQ(Calls(world).size(), 1u);  // neither failed call reached the port
  // Handle 0 gives 0. The last call gives 4 again, so neither one-time fault outlived its one use.
  EXPECT_EQ(lib.ScsiReScan(0), 0);
  EXPECT_EQ(lib.ScsiReScan(handle), 4);
  platform::CloseHandle(handle);
}

// --- fnDskcmd_SetConfiguration ---------------------------------------------------------

TEST_F(DriverTest, SetConfigurationWithoutTheFilterDriverSendsNothing) {
  // The world has no filter_driver, so the device does not open: the result is 0 and the log stays
  // empty.
  EXPECT_EQ(lib_.SetConfiguration(), 0);
  EXPECT_TRUE(Calls(world_).empty());
}

// With the filter driver present the export opens it for read and write with no sharing. It sends
// one control code with empty buffers, closes the handle and returns 1.
TEST(FilterDriverTest, SetConfigurationOpensExclusivelyAndSendsTheControlCode) {
  auto document = DriverWorld();
  document["filter_driver"] = true;
  SimWorld world(document);
  XferlinkLibrary lib;
  EXPECT_EQ(lib.SetConfiguration(), 1);
  auto calls = Calls(world);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["call"], "CreateFileA");
  EXPECT_EQ(calls[0]["access"], platform::kGenericRead | platform::kGenericWrite);
  EXPECT_EQ(calls[0]["share"], 0);  // no sharing
  EXPECT_EQ(calls[1]["call"], "DeviceIoControl");
  EXPECT_EQ(calls[1]["code"], 0x222004);
  EXPECT_EQ(calls[1]["in_size"], 0);
  EXPECT_EQ(calls[1]["out_size"], 0);
  EXPECT_EQ(world->open_handles(), 0u);  // closed again

  // What the driver makes of the request is not the library's concern.
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "\\\\.\\NerovFilterS"}, {"when", "once"}});
  // A failed control request still gives 1; only the open decides the result.
  EXPECT_EQ(lib.SetConfiguration(), 1);
  // A device that does not open is the one failure reported.
  world.AddFault({{"op", "CreateFileA"}, {"target", "\\\\.\\NerovFilterS"}, {"when", "once"}});
  EXPECT_EQ(lib.SetConfiguration(), 0);
  // Neither failure path leaves a handle open.
  EXPECT_EQ(world->open_handles(), 0u);
}

// A held device cannot be opened exclusively, so the export gives 0 and nothing is logged.
TEST(FilterDriverTest, DeviceHeldByAnotherProgramGivesZero) {
  auto document = DriverWorld();
  document["filter_driver"] = {{"held", true}};
  SimWorld world(document);
  XferlinkLibrary lib;
  EXPECT_EQ(lib.SetConfiguration(), 0);
  EXPECT_TRUE(Calls(world).empty());
}

// --- fnDskcmd_GetDriverName ------------------------------------------------------------

nlohmann::json NamedVolumes(const std::vector<std::pair<std::string, std::string>>& volumes) {
  // Builds a world of removable volumes only, with no disks or interfaces. The pairs are mounted
  // in the order given.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [letter, name] : volumes) {
    list.push_back({{"letter", letter}, {"name", name}, {"type", "removable"}});
  }
  return nlohmann::json{{"volumes", list}};
}

struct NameCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> volumes;
  const char* dump;  // null: no match, the dump stays as it was
};

class DriverNameTest : public ::testing::TestWithParam<NameCase> {};

// The dump is seeded with "previous" first. A call that matches no letter can then be seen to
// leave it as it was and return 0. A match returns 1 and replaces the file with the matching
// letters.
TEST_P(DriverNameTest, DumpsTheMatchingLettersOnly) {
  SimWorld world(NamedVolumes(GetParam().volumes));
  XferlinkLibrary lib;
  world.WriteDriveCFile("xferlink.bin", "previous");
  EXPECT_EQ(lib.GetDriverName(), GetParam().dump != nullptr ? 1 : 0);
  EXPECT_EQ(world.DriveCFile("xferlink.bin"),
            GetParam().dump != nullptr ? GetParam().dump : "previous");
}

const std::string kMaker = kMakerName;
const std::string kOther = kOtherName;

// Only c to y are examined. EveryLetter mounts c to z and gets the 23 letters c to y; a, b and z
// never match. The prefix "\\?\Volume{4ea" is exactly 14 characters, so PrefixAlone matches and
// OneShort, at 13, does not. Changing the case of a letter inside the prefix also fails the match.
INSTANTIATE_TEST_SUITE_P(
    Volumes, DriverNameTest,
    ::testing::Values(
        NameCase{"NoVolumes", {}, nullptr},
        NameCase{"NoMatch", {{"c", kOther}, {"e", kOther}}, nullptr},
        // Ascending letters, whatever order the volumes were mounted in.
        NameCase{"EAndG", {{"g", kMaker}, {"c", kOther}, {"e", kMaker}}, "eg"},
        NameCase{"FirstAndLastExamined", {{"y", kMaker}, {"c", kMaker}}, "cy"},
        NameCase{"AbAndZAreNeverExamined", {{"a", kMaker}, {"b", kMaker}, {"z", kMaker}}, nullptr},
        NameCase{"OnlyTheExaminedOne", {{"a", kMaker}, {"z", kMaker}, {"f", kMaker}}, "f"},
        // Only the first 14 characters count, and case counts.
        NameCase{"PrefixAlone", {{"d", "\\\\?\\Volume{4ea"}}, "d"},
        NameCase{"AnyRest", {{"d", "\\\\?\\Volume{4eaXYZ}\\"}}, "d"},
        NameCase{"OneShort", {{"d", "\\\\?\\Volume{4e"}}, nullptr},
        NameCase{"LowerCaseVolume",
                 {{"d", "\\\\?\\volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\"}},
                 nullptr},
        NameCase{"UpperCaseGuid",
                 {{"d", "\\\\?\\Volume{4EA42315-6c80-11d6-be61-0050ba1d075f}\\"}},
                 nullptr},
        NameCase{"EveryLetter",
                 {{"c", kMaker}, {"d", kMaker}, {"e", kMaker}, {"f", kMaker}, {"g", kMaker},
                  {"h", kMaker}, {"i", kMaker}, {"j", kMaker}, {"k", kMaker}, {"l", kMaker},
                  {"m", kMaker}, {"n", kMaker}, {"o", kMaker}, {"p", kMaker}, {"q", kMaker},
                  {"r", kMaker}, {"s", kMaker}, {"t", kMaker}, {"u", kMaker}, {"v", kMaker},
                  {"w", kMaker}, {"x", kMaker}, {"y", kMaker}, {"z", kMaker}},
                 "cdefghijklmnopqrstuvwxy"}),
    [](const auto& info) { return std::string(info.param.name); });

// The letters are asked in ascending order with a 1024-byte buffer. Entry i asks for 'c' + i: i =
// 0 gives "c:\\" and i = 22 gives "y:\\". In DriverWorld only g matches, so the dump is "g".
TEST_F(DriverTest, GetDriverNameAsksEachLetterFromCToYOnce) {
  ASSERT_EQ(lib_.GetDriverName(), 1);
  auto calls = Calls(world_);
  ASSERT_EQ(calls.size(), 23u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["call"], "GetVolumeNameForVolumeMountPointA");
    EXPECT_EQ(calls[i]["mount_point"], std::string(1, static_cast<char>('c' + i)) + ":\\");
    EXPECT_EQ(calls[i]["size"], 1024);
  }
  EXPECT_EQ(world_.DriveCFile("xferlink.bin"), "g");
}

TEST(DriverNameFaultTest, LetterWhoseLookupFailsIsPassedOver) {
  // Only e's lookup is faulted. g still matches, so the result stays 1 and the dump holds g alone.
  SimWorld world(NamedVolumes({{"e", kMaker}, {"g", kMaker}}));
  XferlinkLibrary lib;
  world.AddFault({{"op", "GetVolumeNameForVolumeMountPointA"}, {"target", "e:\\"}});
  EXPECT_EQ(lib.GetDriverName(), 1);
  EXPECT_EQ(world.DriveCFile("xferlink.bin"), "g");
}

// --- fnDskcmd_FormatEx ---------------------------------------------------------------

const std::vector<std::string> kWholeFormat = {"GetDriveTypeW",       "FormatEx",
                                               "SetVolumeLabelW",     "GetVolumeInformationW",
                                               "GetDiskFreeSpaceExW", "GetVolumeInformationW"};

// calls is the length of the kWholeFormat prefix that must appear in the log. 0 means no logged
// call was made; 6 means the whole sequence ran.
struct FormatStep {
  const char* name;
  const char* fault;  // a fault rule, or a world change below
  int32_t code;
  std::size_t calls;  // how far down kWholeFormat the export got
};

class FormatStepTest : public ::testing::TestWithParam<FormatStep> {};

// A rule with "absent" removes that library before the machine is built. Any other rule is added
// as a fault once the world exists. Selector 7 is the only one that acts.
TEST_P(FormatStepTest, StopsAtTheFailingStepWithItsCode) {
  auto document = DriverWorld();
  auto rule = nlohmann::json::parse(GetParam().fault);
  if (rule.contains("absent")) {
    document["absent_libraries"] = {rule["absent"]};
  }
  SimWorld world(document);
  if (!rule.contains("absent")) world.AddFault(rule);
  XferlinkLibrary lib;
  EXPECT_EQ(lib.FormatEx(7), GetParam().code);
  EXPECT_EQ(CallNames(world), std::vector<std::string>(kWholeFormat.begin(),
                                                       kWholeFormat.begin() + GetParam().calls));
}

// Each step has its own code: -1 when the format entry cannot be reached, -3 for the format, -4
// for the label, -5 and -7 for the first and second volume queries, and -6 for free space. With
// "from": 2 only the second GetVolumeInformationW fails, so all six calls are logged. The rule
// "nothing" matches no call.
INSTANTIATE_TEST_SUITE_P(
    Steps, FormatStepTest,
    ::testing::Values(
        FormatStep{"Formatted", R"({"op": "nothing"})", 0, 6},
        FormatStep{"NoLibrary", R"({"absent": "fmifs.dll"})", -1, 0},
        FormatStep{"NoEntry", R"({"op": "GetProcAddress", "target": "FormatEx"})", -1, 0},
        FormatStep{"LibraryNotLoaded", R"({"op": "GetModuleHandleA", "target": "fmifs.dll"})", -1,
                   0},
        // The done notification carries a zero success byte: no label.
        FormatStep{"FormatFailed", R"({"op": "FormatEx"})", -3, 2},
        FormatStep{"Label", R"({"op": "SetVolumeLabelW"})", -4, 3},
        FormatStep{"Information", R"({"op": "GetVolumeInformationW", "when": "once"})", -5, 4},
        FormatStep{"FreeSpace", R"({"op": "GetDiskFreeSpaceExW"})", -6, 5},
        FormatStep{"SecondInformation", R"({"op": "GetVolumeInformationW", "from": 2})", -7, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// calls[0] is GetDriveTypeW, so calls[1] is the FormatEx call. It runs with an empty label, no
// quick format and the default cluster size. The label is set by the SetVolumeLabelW call that
// follows and is read back in upper case.
TEST_F(DriverTest, FormattedVolumeIsAFatFileSystemLabelledNerovDisk) {
  ASSERT_EQ(lib_.FormatEx(7), 0);
  char16_t label[64] = {}, file_system[64] = {};
  ASSERT_TRUE(platform::GetVolumeInformationW(u"g:\\", label, 64, nullptr, nullptr, nullptr,
                                              file_system, 64));
  EXPECT_EQ(std::u16string(label), u"NEROVDISK");
  EXPECT_EQ(std::u16string(file_system), u"FAT");

  auto calls = Calls(world_);
  const auto& format = calls[1];
  EXPECT_EQ(format["root"], "g:\\");
  EXPECT_EQ(format["file_system"], "FAT");
  EXPECT_EQ(format["label"], "");
  EXPECT_EQ(format["quick"], 0);
  EXPECT_EQ(format["cluster_size"], 0);
  // The callback let the format run to its end, whatever it was told.
  bool structure = false;
  // Every progress notification must have been answered 1, and at least one must carry command 14.
  for (const auto& note : format["notifications"]) {
    EXPECT_EQ(note["answer"], 1) << note;
    structure = structure || note["command"] == 14;
  }
  EXPECT_TRUE(structure);
  EXPECT_EQ(calls[2]["label"], "NerovDisk");
  // The library stays loaded.
  EXPECT_NE(platform::GetModuleHandleA("fmifs.dll"), nullptr);

  // With dosfstools present, the blocks from 63 to the end of the disk are copied out: 16384 - 63
  // = 16321 blocks of 512 bytes. They are then checked with fsck and read for their label.
  if (testing_support::kHaveDosfstools) {
    auto volume = testing_support::ExtractBlocks(world_->disk("flash")->image_path(), 63,
                                                 16384 - 63, 512, world_.folder() / "g.img");
    auto fsck = testing_support::FsckFat(volume);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(testing_support::FatLabel(volume), "NEROVDISK");
  }
}

TEST_F(DriverTest, OneFailedFormatDoesNotFailTheNext) {
  // The fault acts once, so the first format gives -3 and the second succeeds: no failure state
  // carries over.
  world_.AddFault({{"op", "FormatEx"}, {"when", "once"}});
  EXPECT_EQ(lib_.FormatEx(7), -3);
  EXPECT_EQ(lib_.FormatEx(7), 0);
}

TEST_F(DriverTest, DiskWithoutItsMediumFailsTheFormat) {
  // Without a medium the run stops after FormatEx, as in the FormatFailed case.
  world_->disk("flash")->set_medium(false);
  EXPECT_EQ(lib_.FormatEx(7), -3);
  EXPECT_EQ(CallNames(world_),
            std::vector<std::string>(kWholeFormat.begin(), kWholeFormat.begin() + 2));
}

TEST_F(DriverTest, SelectorOtherThanSevenDoesNothing) {
  // Any selector but 7, including both extremes, gives -8 before any logged call.
  for (int32_t selector : {0, 6, 8, -1, 71, INT_MIN, INT_MAX}) {
    EXPECT_EQ(lib_.FormatEx(selector), -8) << selector;
  }
  EXPECT_TRUE(Calls(world_).empty());
  EXPECT_EQ(platform::GetModuleHandleA("fmifs.dll"), nullptr);  // not even loaded
}

struct MediaCase {
  const char* name;
  const char* g_type;  // null: nothing mounted at g
  uint32_t media;
  bool reads_a_line;
};

class MediaCodeTest : public ::testing::TestWithParam<MediaCase> {};

// The media code is 12 only for a fixed drive at g. Any other type, or nothing mounted there,
// gives 8, and the export first reads one line of standard input. That consumes "go on\n" and
// leaves "next\n".
TEST_P(MediaCodeTest, FixedDriveIsTwelveAnyOtherEightAfterALineOfInput) {
  auto document = DriverWorld(GetParam().g_type != nullptr ? GetParam().g_type : "fixed");
  // Index 1 is the g volume; erasing it leaves only c.
  if (GetParam().g_type == nullptr) document["volumes"].erase(1);
  document["standard_input"] = "go on\nnext\n";
  SimWorld world(document);
  XferlinkLibrary lib;
  lib.FormatEx(7);
  auto calls = Calls(world);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1]["call"], "FormatEx");
  EXPECT_EQ(calls[1]["media"], GetParam().media);
  EXPECT_EQ(world->standard_input().remaining(),
            GetParam().reads_a_line ? "next\n" : "go on\nnext\n");
}

INSTANTIATE_TEST_SUITE_P(DriveTypes, MediaCodeTest,
                         ::testing::Values(MediaCase{"Removable", "removable", 8, true},
                                           MediaCase{"Fixed", "fixed", 12, false},
                                           MediaCase{"Cdrom", "cdrom", 8, true},
                                           MediaCase{"Remote", "remote", 8, true},
                                           MediaCase{"NothingMounted", nullptr, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// At most 1023 characters of the line are read. 1500 - 1023 = 477 y's and the newline remain, and
// the format still succeeds.
TEST(FormatInputTest, LongLineIsReadUpTo1023Characters) {
  auto document = DriverWorld();
  document["standard_input"] = std::string(1500, 'y') + "\n";
  SimWorld world(document);
  XferlinkLibrary lib;
  EXPECT_EQ(lib.FormatEx(7), 0);
  EXPECT_EQ(world->standard_input().remaining(), std::string(1500 - 1023, 'y') + "\n");
}

// --- nothing there ---------------------------------------------------------------

// On a machine where every component is missing, each export fails with its
// own failure value and nothing else happens: no crash, no stray success.
TEST(NothingThereTest, EveryExportFailsAsWithoutItsComponent) {
  SimWorld world(DriverWorld());
  XferlinkLibrary lib;  // bound while there is a machine that has it
  // NothingThere is created only after the library is bound, so every export then meets a machine
  // without its component.
  testing_support::NothingThere nothing;
  // Indexes 0 to 25 all give 0.
  for (int index = 0; index < 26; ++index) EXPECT_EQ(lib.GetDiskHandle(index), 0) << index;
  EXPECT_EQ(lib.TestUnitReady(1), 0);
  EXPECT_EQ(lib.Inquiry(1), 0);
  EXPECT_EQ(lib.Read(1, 1, 0), 0);
  EXPECT_EQ(lib.ReadCapacity(1), 0);
  EXPECT_EQ(lib.ScsiReScan(1), 0);
  EXPECT_EQ(lib.SetConfiguration(), 0);
  EXPECT_EQ(lib.GetDriverName(), 0);
  EXPECT_EQ(lib.FormatEx(7), -1);
}

// --- real Linux ---------------------------------------------------------------------

#if defined(__linux__)
// No filter driver, no volume names of the Windows form, no format library.
TEST(LinuxDriverTest, NothingToConfigureNameOrFormat) {
  // On the native Linux machine these four exports return the same failure values as in
  // NothingThereTest.
  testing_support::InstalledMachine machine(platform::MakeNativeMachine());
  XferlinkLibrary lib;
  EXPECT_EQ(lib.SetConfiguration(), 0);
  EXPECT_EQ(lib.GetDriverName(), 0);
  EXPECT_EQ(lib.FormatEx(7), -1);
  EXPECT_EQ(lib.ScsiReScan(0), 0);
}
#endif

}  // namespace
