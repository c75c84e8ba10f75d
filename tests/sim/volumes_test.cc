// Volumes, standard input and the outside components of the simulated
// machine that act on drivers and volumes, through the platform layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fmifs.h"
#include "platform/platform.h"
#include "support/fat_check.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimWorld;

// The volume name given in G's entry. It is 49 characters long, so a buffer needs 50 to hold it
// with its NUL. The size checks in MountPointsGiveTheirVolumeNames rest on that count.
constexpr char kMakerName[] = "\\\\?\\Volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\";

// Builds the world used by most tests. One device interface leads to disk "flash". Both disks have
// 8192 blocks, but "empty" has no medium. G lies on flash from block 63. c has no disk and answers
// only from the fields of its entry. d is a cdrom with nothing else. h lies on the medium-less
// disk. Letters are given in either case, and the tests address them in both.
nlohmann::json VolumeWorld() {
  return nlohmann::json::parse(R"({
    "interfaces": [{"path": "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "disk": "flash"}],
    "disks": {"flash": {"blocks": 8192}, "empty": {"blocks": 8192, "medium": false}},
    "volumes": [
      {"letter": "G", "name": "\\\\?\\Volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\",
       "type": "removable", "disk": "flash", "first_block": 63},
      {"letter": "c", "type": "fixed", "file_system": "NTFS", "label": "SYSTEM",
       "serial": 305419896, "total_bytes": 80000000000, "free_bytes": 20000000000},
      {"letter": "d", "type": "cdrom"},
      {"letter": "h", "type": "removable", "disk": "empty"}
    ]
  })");
}

// Reads the world's call log as one JSON record per line, keeping file order. An empty filter
// keeps every record. Otherwise only records whose "call" equals the filter are kept, so records
// without a "call" field pass only when there is no filter.
std::vector<nlohmann::json> Calls(SimWorld& world, const std::string& call = "") {
  std::vector<nlohmann::json> calls;
  std::ifstream in(world->call_log_path());
  std::string line;
  while (std::getline(in, line)) {
    auto record = nlohmann::json::parse(line);
    if (call.empty() || record.value("call", "") == call) calls.push_back(record);
  }
  return calls;
}

std::string VolumeName(const char* mount_point, std::uint32_t size = 1024) {
  std::vector<char> name(size + 1, '\0');
  if (!platform::GetVolumeNameForVolumeMountPointA(mount_point, name.data(), size)) return "<none>";
  return name.data();
}

// Defaults stand for a failed read: ok false, empty strings, zero numbers.
struct VolumeReading {
  bool ok = false;
  std::string label, file_system;
  std::uint32_t serial = 0, max_component = 0, flags = 0;
};

// The arrays start zeroed, so a failed call leaves the label and file system empty rather than
// garbage. Each UTF-16 unit is narrowed to one char, which keeps ASCII labels intact and nothing
// more.
VolumeReading ReadVolume(const char16_t* root) {
  char16_t label[1024] = {}, file_system[1024] = {};
  VolumeReading r;
  r.ok = platform::GetVolumeInformationW(root, label, 1024, &r.serial, &r.max_component, &r.flags,
                                         file_system, 1024);
  for (char16_t* c = label; *c; ++c) r.label += static_cast<char>(*c);
  for (char16_t* c = file_system; *c; ++c) r.file_system += static_cast<char>(*c);
  return r;
}

// --- world entries --------------------------------------------------------------------

struct BadVolumes {
  // Raw JSON text placed under "volumes" in a document that has one 100-block disk "flash".
  const char* volumes;
  // Text that must appear somewhere in the WorldError message.
  const char* complaint;
};

class MalformedVolumesTest : public ::testing::TestWithParam<BadVolumes> {};

// Loading must throw WorldError whose message contains the complaint. A load that succeeds fails
// the test and shows the JSON that was wrongly accepted.
TEST_P(MalformedVolumesTest, NamesWhatIsWrong) {
  auto document = nlohmann::json::parse(R"({"disks": {"flash": {"blocks": 100}}})");
  document["volumes"] = nlohmann::json::parse(GetParam().volumes);
  try {
    sim::World::FromJson(document, testing_support::MakeTempFolder(), "w.json");
    FAIL() << "accepted " << GetParam().volumes;
  } catch (const sim::WorldError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().complaint), std::string::npos) << e.what();
  }
}

// Cases in order: an object instead of an array, a two-character letter, a digit, a letter
// repeated in the other case, an unknown type, and an unknown disk. Then comes first_block 100 on
// a 100-block disk, which starts past the last block (99). Last is 50 + 51 = 101 blocks, which
// overruns the disk by one.
INSTANTIATE_TEST_SUITE_P(
    Entries, MalformedVolumesTest,
    ::testing::Values(
        BadVolumes{R"({"letter": "g"})", "\"volumes\" must be an array"},
        BadVolumes{R"([{"letter": "gg"}])", "volume 0 needs a \"letter\""},
        BadVolumes{R"([{"letter": "1"}])", "volume 0 needs a \"letter\""},
        BadVolumes{R"([{"letter": "g"}, {"letter": "G"}])", "like an earlier one"},
        BadVolumes{R"([{"letter": "g", "type": "floppy"}])", "\"type\" is one of"},
        BadVolumes{R"([{"letter": "g", "disk": "nope"}])", "unknown disk \"nope\""},
        BadVolumes{R"([{"letter": "g", "disk": "flash", "first_block": 100}])", "beyond the end"},
        BadVolumes{R"([{"letter": "g", "disk": "flash", "first_block": 50, "blocks": 51}])",
                   "within its disk"}));

// standard_input must be text and filter_driver a boolean or object, as in the later tests, so a
// number and a string are refused.
TEST(MalformedWorldTest, StandardInputAndFilterDriverOfTheWrongTypeAreRefused) {
  for (const char* document : {R"({"standard_input": 5})", R"({"filter_driver": "yes"})"}) {
    EXPECT_THROW(sim::World::FromJson(nlohmann::json::parse(document),
                                      testing_support::MakeTempFolder(), "w.json"),
                 sim::WorldError)
        << document;
  }
}

// --- names, types and information ------------------------------------------------------

class VolumesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh world from VolumeWorld, so labels set or formats done in one test never
  // reach another.
  VolumesTest() : world_(VolumeWorld()) {}
  SimWorld world_;
};

// Lookup is case-insensitive in the letter and needs the trailing backslash.
TEST_F(VolumesTest, MountPointsGiveTheirVolumeNames) {
  EXPECT_EQ(VolumeName("g:\\"), kMakerName);
  EXPECT_EQ(VolumeName("G:\\"), kMakerName);
  // A volume without a name of its own gets one of another family.
  EXPECT_EQ(VolumeName("c:\\"), "\\\\?\\Volume{5117e000-0000-11d6-8000-000000000063}\\");
  EXPECT_EQ(VolumeName("e:\\"), "<none>");      // nothing mounted
  EXPECT_EQ(VolumeName("g:"), "<none>");        // a mount point ends in a backslash
  EXPECT_EQ(VolumeName("g:\\", 49), "<none>");  // one short of the name and its NUL
  EXPECT_EQ(VolumeName("g:\\", 50), kMakerName);
  // With no "when", the fault stays in force for every later matching call.
  world_.AddFault({{"op", "GetVolumeNameForVolumeMountPointA"}, {"target", "g:\\"}});
  EXPECT_EQ(VolumeName("g:\\"), "<none>");
  // Eight calls were made above and all are logged, including the refused ones and the faulted
  // one.
  auto calls = Calls(world_, "GetVolumeNameForVolumeMountPointA");
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0]["mount_point"], "g:\\");
  EXPECT_EQ(calls[0]["result"], true);
}

// Letters in either case and a volume-name path all resolve. An unmounted letter reports no root
// directory rather than unknown.
TEST_F(VolumesTest, DriveTypes) {
  struct Case {
    const char16_t* root;
    std::uint32_t type;
  };
  for (Case c : {Case{u"g:\\", platform::kDriveRemovable}, Case{u"C:\\", platform::kDriveFixed},
                 Case{u"d:\\", platform::kDriveCdrom}, Case{u"e:\\", platform::kDriveNoRootDir},
                 Case{u"\\\\?\\Volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\",
                      platform::kDriveRemovable}}) {
    EXPECT_EQ(platform::GetDriveTypeW(c.root), c.type)
        << std::string(c.root, c.root + std::char_traits<char16_t>::length(c.root));
  }
  // A "once" fault affects only the next call, which reports unknown.
  world_.AddFault({{"op", "GetDriveTypeW"}, {"when", "once"}});
  EXPECT_EQ(platform::GetDriveTypeW(u"g:\\"), platform::kDriveUnknown);
}

// Without a disk, c answers from its entry's label, file system, serial and byte counts. The free
// space for the caller equals the volume's free space. A new label replaces the entry's value and
// reads back.
TEST_F(VolumesTest, VolumeWithoutDiskAnswersFromItsEntry) {
  auto c = ReadVolume(u"c:\\");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.label, "SYSTEM");
  EXPECT_EQ(c.file_system, "NTFS");
  EXPECT_EQ(c.serial, 305419896u);
  std::uint64_t caller = 0, total = 0, free = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpaceExW(u"c:\\", &caller, &total, &free));
  EXPECT_EQ(total, 80000000000u);
  EXPECT_EQ(free, 20000000000u);
  EXPECT_EQ(caller, free);
  EXPECT_TRUE(platform::SetVolumeLabelW(u"c:\\", u"Boot"));
  EXPECT_EQ(ReadVolume(u"c:\\").label, "Boot");

  // A drive without its medium answers nothing.
  EXPECT_FALSE(ReadVolume(u"d:\\").ok);
  // d has no disk and no file system in its entry, so free space and labelling fail just like the
  // volume read.
  EXPECT_FALSE(platform::GetDiskFreeSpaceExW(u"d:\\", &caller, &total, &free));
  EXPECT_FALSE(platform::SetVolumeLabelW(u"d:\\", u"X"));
}

// g has a disk but no file system written yet, h's disk has no medium, and e is not mounted. All
// three fail every query.
TEST_F(VolumesTest, UnformattedOrUnreadableVolumesAnswerNothing) {
  std::uint64_t caller = 0, total = 0, free = 0;
  for (const char16_t* root : {u"g:\\", u"h:\\", u"e:\\"}) {
    EXPECT_FALSE(ReadVolume(root).ok);
    EXPECT_FALSE(platform::GetDiskFreeSpaceExW(root, &caller, &total, &free));
    EXPECT_FALSE(platform::SetVolumeLabelW(root, u"X"));
  }
}

// --- the format library -------------------------------------------------------------------

struct Notification {
  // An fmifs command code, such as progress, structure progress or done.
  std::uint32_t command;
  // Progress carries a 32-bit percent and done carries one byte, 1 for success and 0 for failure.
  // Every other command records 0.
  std::uint32_t value;  // percent, or the success byte
};

// Set only while a FormatLibraryTest fixture exists. Record dereferences it, so a format must
// never run without the fixture.
std::vector<Notification>* g_notifications = nullptr;
// Returned to progress notifications only. A 0 asks the format to stop, as
// CallbackCanStopTheFormat shows.
std::uint8_t g_answer_to_progress = 1;

// Reads info according to the command's type and logs it. Only progress answers can stop the
// format; every other command is answered with 1.
std::uint8_t LOCKPAD_FMIFS_CALL Record(std::uint32_t command, std::uint32_t, void* info) {
  std::uint32_t value = 0;
  if (command == platform::kFmifsProgress) value = *static_cast<std::uint32_t*>(info);
  if (command == platform::kFmifsDone) value = *static_cast<std::uint8_t*>(info);
  g_notifications->push_back({command, value});
  return command == platform::kFmifsProgress ? g_answer_to_progress : 1;
}

class FormatLibraryTest : public VolumesTest {
 protected:
  // Points the global at this fixture's vector so Record can reach it.
  FormatLibraryTest() { g_notifications = &notifications_; }
  // Restores both globals so a stop request or a stale pointer cannot leak into the next test.
  ~FormatLibraryTest() override {
    g_notifications = nullptr;
    g_answer_to_progress = 1;
  }

  // Loads the library by name and looks up FormatEx on each call. It returns nullptr when the
  // library is absent, and the module is never freed here.
  platform::FormatExEntry Entry() {
    platform::Module fmifs = platform::LoadLibraryA("fmifs.dll");
    if (fmifs == nullptr) return nullptr;
    return reinterpret_cast<platform::FormatExEntry>(platform::GetProcAddress(fmifs, "FormatEx"));
  }

  // The arguments are copied into u16strings because the entry takes non-const pointers. A failed
  // ASSERT returns only from this helper, and the caller's later checks then see no notifications.
  void Format(const char16_t* root, std::uint32_t media = 8, const char16_t* file_system = u"FAT",
              const char16_t* label = u"") {
    auto format = Entry();
    ASSERT_NE(format, nullptr);
    std::u16string r = root, fs = file_system, l = label;
    format(r.data(), media, fs.data(), l.data(), 0, 0, Record);
  }

  // Success means the final notification is done with the byte 1.
  bool Succeeded() const {
    return !notifications_.empty() && notifications_.back().command == platform::kFmifsDone &&
           notifications_.back().value == 1;
  }

  std::vector<Notification> notifications_;
};

TEST_F(FormatLibraryTest, FormatsTheVolumeBehindTheRootAndReportsAsItGoes) {
  Format(u"g:\\", 8);
  ASSERT_TRUE(Succeeded());
  // Progress from 0 to 100, the structures once, then done: each once, in order.
  ASSERT_GE(notifications_.size(), 4u);
  EXPECT_EQ(notifications_.front().command, platform::kFmifsProgress);
  EXPECT_EQ(notifications_.front().value, 0u);
  std::uint32_t last = 0;
  int structures = 0;
  // The last entry is done and is skipped. Every earlier one is either structure progress or a
  // percent that never decreases.
  for (std::size_t i = 0; i + 1 < notifications_.size(); ++i) {
    if (notifications_[i].command == platform::kFmifsStructureProgress) {
      ++structures;
      continue;
    }
    ASSERT_EQ(notifications_[i].command, platform::kFmifsProgress);
    EXPECT_GE(notifications_[i].value, last);
    last = notifications_[i].value;
  }
  EXPECT_EQ(last, 100u);
  EXPECT_EQ(structures, 1);

  auto g = ReadVolume(u"g:\\");
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.file_system, "FAT");
  EXPECT_EQ(g.label, "");
  EXPECT_EQ(g.max_component, 255u);
  std::uint64_t caller = 0, total = 0, free = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpaceExW(u"g:\\", &caller, &total, &free));
  EXPECT_EQ(free, total);
  // (8192 − 63) × 512 = 4,162,048 bytes of volume; nine tenths in integer arithmetic is 3,745,843.
  // The formatted total must exceed that.
  EXPECT_GT(total, (8192u - 63u) * 512u * 9 / 10);

  // The volume begins at block 63 of the disk; the blocks before it are untouched.
  auto image = world_->disk("flash")->image_path();
  // Block 0 must still read as all zeros, proving nothing was written before block 63.
  std::vector<std::uint8_t> first(512);
  ASSERT_TRUE(world_->disk("flash")->ReadBlocks(0, 1, first.data()));
  EXPECT_EQ(first, std::vector<std::uint8_t>(512, 0));
  // The volume's blocks are checked with the FAT checker only when dosfstools is available.
  if (testing_support::kHaveDosfstools) {
    auto volume =
        testing_support::ExtractBlocks(image, 63, 8192 - 63, 512, world_.folder() / "g.img");
    auto run = testing_support::FsckFat(volume);
    EXPECT_EQ(run.status, 0) << run.output;
  }

  // FormatEx is logged once, with its arguments, its outcome and the notifications it sent.
  auto calls = Calls(world_, "FormatEx");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["root"], "g:\\");
  EXPECT_EQ(calls[0]["media"], 8);
  EXPECT_EQ(calls[0]["file_system"], "FAT");
  EXPECT_EQ(calls[0]["success"], true);
  EXPECT_EQ(calls[0]["notifications"].back()["command"], platform::kFmifsDone);
}

TEST_F(FormatLibraryTest, MediaCodeChoosesTheMediaDescriptor) {
  for (std::uint32_t media : {8u, 12u}) {
    notifications_.clear();
    Format(u"g:\\", media);
    ASSERT_TRUE(Succeeded());
    std::vector<std::uint8_t> boot(512);
    ASSERT_TRUE(world_->disk("flash")->ReadBlocks(63, 1, boot.data()));
    // Offset 21 of a FAT boot sector is the media descriptor. Media code 12 gives 0xF8 and code 8
    // gives 0xF0.
    EXPECT_EQ(boot[21], media == 12 ? 0xF8 : 0xF0) << media;
  }
}

TEST_F(FormatLibraryTest, FailureIsReportedInTheDoneNotification) {
  struct Case {
    const char* name;
    const char16_t* root;
    const char16_t* file_system;
    const char16_t* label;
  };
  // None of these cases writes to g, so after them it is still unformatted and unreadable.
  for (Case c :
       {Case{"no volume", u"e:\\", u"FAT", u""}, Case{"no disk behind it", u"c:\\", u"FAT", u""},
        Case{"no medium", u"h:\\", u"FAT", u""}, Case{"another file system", u"g:\\", u"NTFS", u""},
        Case{"a label FAT cannot keep", u"g:\\", u"FAT", u"no.dots"}}) {
    notifications_.clear();
    Format(c.root, 8, c.file_system, c.label);
    ASSERT_FALSE(notifications_.empty()) << c.name;
    EXPECT_EQ(notifications_.back().command, platform::kFmifsDone) << c.name;
    EXPECT_EQ(notifications_.back().value, 0u) << c.name;
  }
  EXPECT_FALSE(ReadVolume(u"g:\\").ok);

  notifications_.clear();
  // The fault fails the next format of a valid volume, and the volume stays unreadable.
  world_.AddFault({{"op", "FormatEx"}, {"when", "once"}});
  Format(u"g:\\");
  EXPECT_FALSE(Succeeded());
  EXPECT_FALSE(ReadVolume(u"g:\\").ok);
}

TEST_F(FormatLibraryTest, CallbackCanStopTheFormat) {
  g_answer_to_progress = 0;
  Format(u"g:\\");
  EXPECT_FALSE(Succeeded());
  // Refusing the first progress, which is 0 percent, ends the format at once with a failed done.
  EXPECT_EQ(notifications_.size(), 2u);  // the first progress, then done
  EXPECT_FALSE(ReadVolume(u"g:\\").ok);
}

// FAT keeps labels in upper case, so a mixed-case label reads back uppercased.
TEST_F(FormatLibraryTest, LabelReadsBackFromTheImageInUpperCase) {
  Format(u"g:\\");
  ASSERT_TRUE(Succeeded());
  ASSERT_TRUE(platform::SetVolumeLabelW(u"g:\\", u"NerovDisk"));
  EXPECT_EQ(ReadVolume(u"g:\\").label, "NEROVDISK");
  // Twenty characters exceed FAT's eleven-character label, so the call fails.
  EXPECT_FALSE(platform::SetVolumeLabelW(u"g:\\", u"far too long a label"));
  if (testing_support::kHaveDosfstools) {
    auto volume = testing_support::ExtractBlocks(world_->disk("flash")->image_path(), 63, 8192 - 63,
                                                 512, world_.folder() / "g.img");
    EXPECT_EQ(testing_support::FatLabel(volume), "NEROVDISK");
    EXPECT_EQ(testing_support::FsckFat(volume).status, 0);
  }
}

TEST_F(FormatLibraryTest, LibraryAndEntryCanBeMissing) {
  // The fixture's earlier tests load the library through Entry, but each test starts with a fresh
  // world, so nothing is loaded here yet.
  EXPECT_EQ(platform::GetModuleHandleA("fmifs.dll"), nullptr);  // not loaded yet
  platform::Module fmifs = platform::LoadLibraryA("FMIFS.DLL");
  ASSERT_NE(fmifs, nullptr);
  // Module names match regardless of case.
  EXPECT_EQ(platform::GetModuleHandleA("fmifs.dll"), fmifs);
  // The fault applies once, so the second lookup succeeds.
  world_.AddFault({{"op", "GetProcAddress"}, {"target", "FormatEx"}, {"when", "once"}});
  EXPECT_EQ(platform::GetProcAddress(fmifs, "FormatEx"), nullptr);
  EXPECT_NE(platform::GetProcAddress(fmifs, "FormatEx"), nullptr);
  EXPECT_TRUE(platform::FreeLibrary(fmifs));
  EXPECT_EQ(platform::GetModuleHandleA("fmifs.dll"), nullptr);

  // Listing the library as absent makes loading it fail in the world built from this document.
  auto document = VolumeWorld();
  document["absent_libraries"] = {"fmifs.dll"};
  SimWorld without(document);
  EXPECT_EQ(platform::LoadLibraryA("fmifs.dll"), nullptr);
  EXPECT_EQ(platform::GetModuleHandleA("fmifs.dll"), nullptr);
}

// --- the filter driver's control device ------------------------------------------------------

platform::Handle OpenFilter(std::uint32_t share = 0) {
  // Opens the filter driver's control device for read and write. share defaults to 0, no sharing.
  return platform::CreateFileA("\\\\.\\NerovFilterS",
                               platform::kGenericRead | platform::kGenericWrite, share, nullptr,
                               platform::kOpenExisting, 0, 0);
}

// Each block builds its own world. With no filter driver, or with the driver held, the open fails
// and nothing is logged.
TEST(FilterDeviceTest, AbsentPresentOrHeld) {
  {
    SimWorld world(nlohmann::json::object());
    EXPECT_EQ(OpenFilter(), platform::kInvalidHandle);
    EXPECT_TRUE(Calls(world).empty());
  }
  {
    SimWorld world(nlohmann::json{{"filter_driver", {{"held", true}}}});
    EXPECT_EQ(OpenFilter(), platform::kInvalidHandle);
    EXPECT_TRUE(Calls(world).empty());
  }
  {
    SimWorld world(nlohmann::json{{"filter_driver", true}});
    platform::Handle filter = OpenFilter(platform::kFileShareRead);
    ASSERT_NE(filter, platform::kInvalidHandle);
    std::uint32_t returned = 99;
    // 0x222004 succeeds and returns no bytes, overwriting the 99.
    EXPECT_TRUE(
        platform::DeviceIoControl(filter, 0x222004, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(platform::DeviceIoControl(filter, 0x222008, nullptr, 0, nullptr, 0, &returned,
                                           nullptr));  // the driver knows one request
    // This fault has no "when", so it fails every later call on the device.
    world.AddFault({{"op", "DeviceIoControl"}, {"target", "\\\\.\\NerovFilterS"}});
    EXPECT_FALSE(
        platform::DeviceIoControl(filter, 0x222004, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(platform::CloseHandle(filter));
    auto calls = Calls(world);
    // The open and three control requests make four records, and CloseHandle is not among them.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["call"], "CreateFileA");
    EXPECT_EQ(calls[0]["share"], platform::kFileShareRead);
    EXPECT_EQ(calls[0]["access"], platform::kGenericRead | platform::kGenericWrite);
    EXPECT_EQ(calls[1]["code"], 0x222004);
    EXPECT_EQ(calls[1]["result"], true);
    EXPECT_EQ(calls[2]["result"], false);
    EXPECT_EQ(calls[3]["result"], false);
  }
}

// --- the bus rescan ---------------------------------------------------------------------------

TEST(RescanTest, PortDriverReportsWhatTheDiskReturns) {
  // The disk is set to return 4 bytes on rescan, more than the output buffer the test provides.
  auto document = VolumeWorld();
  document["disks"]["flash"]["rescan_returns"] = 4;
  SimWorld world(document);
  platform::Handle disk =
      platform::CreateFileA(document["interfaces"][0]["path"].get<std::string>().c_str(),
                            platform::kGenericRead | platform::kGenericWrite,
                            platform::kFileShareRead | platform::kFileShareWrite, nullptr,
                            platform::kOpenExisting, platform::kFileAttributeNormal, 0);
  ASSERT_NE(disk, platform::kInvalidHandle);
  std::uint8_t out[8];
  // Filling the buffer with 0xEE shows whether any byte past the allowed output was written.
  std::memset(out, 0xEE, sizeof out);
  std::uint32_t returned = 0;
  EXPECT_TRUE(platform::DeviceIoControl(disk, platform::kIoctlScsiRescanBus, nullptr, 0, out, 2,
                                        &returned, nullptr));
  EXPECT_EQ(returned, 2u);  // no more than the output holds
  EXPECT_EQ(out[2], 0xEE);
  // The faulted request fails before reaching the port, so it is not logged.
  world.AddFault({{"op", "DeviceIoControl"}, {"target", "flash"}, {"when", "once"}});
  EXPECT_FALSE(platform::DeviceIoControl(disk, platform::kIoctlScsiRescanBus, nullptr, 0, out, 4,
                                         &returned, nullptr));
  platform::CloseHandle(disk);
  auto calls = Calls(world, "DeviceIoControl");
  ASSERT_EQ(calls.size(), 1u);  // the failed request never reached the port
  EXPECT_EQ(calls[0]["request"], "rescan_bus");
  EXPECT_EQ(calls[0]["out_size"], 2);
  // A rescan sends no command over the bus, so the trace stays empty.
  EXPECT_TRUE(world.Trace().empty());  // no command went over the bus
}

// --- standard input ---------------------------------------------------------------------------

TEST(StandardInputTest, WorldTextIsReadLineByLineAsFgetsWould) {
  // A 16-byte buffer holds at most 15 characters plus NUL, as fgets would. The 30 x's come out as
  // two reads of 15, then their newline alone, then "last" without a newline, then end of input.
  SimWorld world(nlohmann::json{{"standard_input", "first\n" + std::string(30, 'x') + "\nlast"}});
  char line[16];
  ASSERT_TRUE(platform::ReadStandardInputLine(line, sizeof line));
  EXPECT_STREQ(line, "first\n");
  ASSERT_TRUE(platform::ReadStandardInputLine(line, sizeof line));
  EXPECT_EQ(std::string(line), std::string(15, 'x'));  // size - 1, the rest stays
  EXPECT_EQ(world->standard_input().remaining(), std::string(15, 'x') + "\nlast");
  ASSERT_TRUE(platform::ReadStandardInputLine(line, sizeof line));
  EXPECT_EQ(std::string(line), std::string(15, 'x'));
  ASSERT_TRUE(platform::ReadStandardInputLine(line, sizeof line));
  EXPECT_STREQ(line, "\n");
  ASSERT_TRUE(platform::ReadStandardInputLine(line, sizeof line));
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(platform::ReadStandardInputLine(line, sizeof line));
}

TEST(StandardInputTest, NoStandardInputEndsAtOnce) {
  // A world with no standard input reports end of input on the first read.
  SimWorld world(nlohmann::json::object());
  char line[16] = "untouched";
  EXPECT_FALSE(platform::ReadStandardInputLine(line, sizeof line));
}

}  // namespace
