// Discovery of the flash disk at start-up, on the simulated machine: the
// disk interfaces through xferlink loaded by name (library path), the ASPI
// adapters and targets through the simulated layer (ASPI path).
#include "discovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "credential.h"
#include "library_path.h"
#include "platform/platform.h"
#include "program_state.h"
#include "support/sim_fixture.h"
#include "windows_version.h"

namespace {

using testing_support::DiskPath;
using testing_support::FlashPath;
using testing_support::SimWorld;

constexpr char kInterfaceSuffix[] = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

nlohmann::json FlashDisk(const std::string& user = "owner") {
  return {{"kind", "flash"}, {"blocks", 256}, {"credential", {{"user", user}, {"password", "pw"}}}};
}

// The machine of one test, with the login program as it is at start.
class DiscoveryTest : public ::testing::Test {
 protected:
  // Every test starts from the program's start-up state. The destructor resets it again and drops
  // the world, so no state of one test reaches the next.
  DiscoveryTest() { lockpad::ResetProgramState(); }
  ~DiscoveryTest() override {
    lockpad::ResetProgramState();
    world_.reset();
  }

  // Rebuilds the whole machine. The program is reset and the old world is destroyed before the new
  // one is built from the document. The recorded boxes are emptied, and the version is set last.
  // The tests pair Windows XP and 2000 with interface worlds, and Windows 95, 98 and NT 4 with
  // ASPI worlds.
  void Load(const nlohmann::json& document, std::int16_t os_version) {
    lockpad::ResetProgramState();
    world_.reset();
    world_.emplace(document);
    boxes_.clear();
    program().giOsVersion = os_version;
    // Message boxes are recorded instead of shown. Each one keeps its text, style and title, so
    // tests can check how many appeared and what they said.
    program().message_box = [this](const std::string& text, std::uint32_t style,
                                   const std::string& title) {
      boxes_.emplace_back(text, style, title);
    };
  }

  lockpad::ProgramState& program() { return lockpad::Program(); }
  // Dereferences the optional, so Load must have run first.
  SimWorld& world() { return *world_; }

  // The disks that got a command, in order.
  std::vector<std::string> DisksCommanded() {
    // Reads the simulated bus trace. Each record names the disk a command went to; order and
    // repeats are kept.
    std::vector<std::string> disks;
    for (const auto& record : world_->Trace()) disks.push_back(record["disk"]);
    return disks;
  }

  // The state that means no disk was found. Tests set gsUserName or gbHasPassword beforehand to
  // show that FindDisk clears them, not just leaves them empty.
  void ExpectNoDisk() {
    EXPECT_EQ(program().glDiskHandle, 0);
    EXPECT_EQ(program().gbDiskFound, lockpad::kFalse);
    EXPECT_EQ(program().gbHasPassword, lockpad::kFalse);
    EXPECT_EQ(program().gsUserName, "");
  }

  // Kept in an optional so Load can destroy the old world and build the new one in place.
  std::optional<SimWorld> world_;
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> boxes_;
};

// --- library path --------------------------------------------------------------------------------

nlohmann::json Interfaces(const std::vector<std::optional<std::string>>& paths,
                          const std::string& flash_path) {
  // Each entry becomes one interface slot, in order. A null entry is a gap, which still uses up an
  // index. A path equal to flash_path is bound to the flash disk; any other gets a fresh 64-block
  // disk. For example, {DiskPath(0), nullopt, FlashPath()} gives hdd0, a gap, then flash. Passing
  // "" for flash_path leaves the flash disk unattached to any interface.
  nlohmann::json world = {{"interfaces", nlohmann::json::array()},
                          {"disks", {{"flash", FlashDisk()}}}};
  int n = 0;
  for (const auto& path : paths) {
    if (!path) {
      world["interfaces"].push_back(nullptr);
      continue;
    }
    // n counts only the ordinary disks, so gaps and the flash disk take no number.
    std::string disk = *path == flash_path ? "flash" : "hdd" + std::to_string(n++);
    if (disk != "flash") world["disks"][disk] = {{"blocks", 64}};
    world["interfaces"].push_back({{"path", *path}, {"disk", disk}});
  }
  return world;
}

TEST_F(DiscoveryTest, FindsTheFlashDiskByItsRevision) {
  // The flash disk is the third interface. The two ordinary disks before it are probed, but
  // neither gets a command.
  Load(Interfaces({DiskPath(0), DiskPath(1), FlashPath()}, FlashPath()), lockpad::kWindowsXp);
  lockpad::FindDisk();
  EXPECT_EQ(program().giDiskIndex, 2);
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
  EXPECT_NE(program().glDiskHandle, 0);
  // The handle value stays nonzero after it is closed. ReopenDiskHandle below opens a new one by
  // giDiskIndex.
  EXPECT_EQ(world()->open_handles(), 0u);  // the handle value stays, closed
  // The path is kept with its line break, as the device-path file held it.
  EXPECT_EQ(program().gsDevicePath, FlashPath() + "\r\n");
  // The probes read and deleted their files; the final opening wrote this one.
  EXPECT_EQ(world().DriveCFile("xferlink.txt"), FlashPath() + "\r\n");
  EXPECT_EQ(program().gbHasPassword, lockpad::kTrue);
  EXPECT_EQ(program().gsUserName, "owner");
  // The only command of discovery is the credential status read on the flash disk.
  EXPECT_EQ(DisksCommanded(), std::vector<std::string>{"flash"});  // the status read only
  // Later commands find the disk again by its index.
  lockpad::ReopenDiskHandle();
  EXPECT_EQ(world()->open_handles(), 1u);
  EXPECT_EQ(lockpad::ReadCredentialRecord(), 1);
}

TEST_F(DiscoveryTest, SkipsTheGapsBetweenInterfaces) {
  Load(
      Interfaces({DiskPath(0), std::nullopt, std::nullopt, std::nullopt, std::nullopt, FlashPath()},
                 FlashPath()),
      lockpad::kWindows2000);
  // ScanDiskInterfaces returns the found index and also stores it. The four gaps are passed over
  // to reach slot 5.
  EXPECT_EQ(lockpad::ScanDiskInterfaces(), 5);
  EXPECT_EQ(program().giDiskIndex, 5);
  lockpad::FindDisk();
  EXPECT_EQ(program().giDiskIndex, 5);
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
  EXPECT_EQ(world().DriveCFile("xferlink.txt"), FlashPath() + "\r\n");
}

TEST_F(DiscoveryTest, TheRevisionCountsAnywhereInThePathInAnyLetterCase) {
  // The cases match when 7.78 or 7.79 appears anywhere in the path, even when the rest of the path
  // is in capitals. 7.80, 77.8 and 7,79 do not match.
  const std::string head = "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk";
  struct {
    std::string path;
    bool found;
  } cases[] = {
      {head + "&rev_7.78#0001&0" + kInterfaceSuffix, true},
      {head + "&rev_7.79#0001&0" + kInterfaceSuffix, true},
      {"\\\\?\\USBSTOR#DISK&VEN_USB2.0&PROD_FLASH_DISK&REV_7.79#0001&0" +
           std::string(kInterfaceSuffix),
       true},
      {head + "&rev_1.00#7.78-0001&0" + kInterfaceSuffix, true},  // after the product part
      {"7.79" + std::string(kInterfaceSuffix), true},             // at the very start
      {head + "&rev_7.80#0001&0" + kInterfaceSuffix, false},
      {head + "&rev_77.8#0001&0" + kInterfaceSuffix, false},
      {head + "&rev_7,79#0001&0" + kInterfaceSuffix, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The single interface is bound to the flash disk, so only the text of its path decides the
    // result.
    Load(Interfaces({c.path}, c.path), lockpad::kWindowsXp);
    lockpad::FindDisk();
    if (c.found) {
      EXPECT_EQ(program().giDiskIndex, 0);
      EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
      EXPECT_EQ(program().gsUserName, "owner");
    } else {
      // 26 is one past the last index scanned. It is also what giDiskIndex holds after a scan that
      // found nothing.
      EXPECT_EQ(program().giDiskIndex, 26);
      ExpectNoDisk();
    }
  }
}

TEST_F(DiscoveryTest, WithoutAMatchNoDiskIsFoundEvenWithADeviceAtTheLastIndex) {
  // With 30 interfaces, the ones past index 25 are never reached, and the scan still ends at 26.
  for (int count : {3, 26, 30}) {
    SCOPED_TRACE(count);
    std::vector<std::optional<std::string>> paths;
    for (int i = 0; i < count; ++i) paths.push_back(DiskPath(i));
    Load(Interfaces(paths, ""), lockpad::kWindowsXp);
    std::int16_t index = lockpad::ScanDiskInterfaces();
    EXPECT_EQ(index, 26);
    EXPECT_EQ(program().giDiskIndex, 26);
    // A device opened by the last probe still counts, under index 26.
    EXPECT_EQ(program().gbDiskFound, count >= 26 ? lockpad::kTrue : lockpad::kFalse);
    program().gsUserName = "stale";
    program().gbHasPassword = lockpad::kTrue;
    lockpad::FindDisk();
    EXPECT_EQ(program().giDiskIndex, 26);
    ExpectNoDisk();
    EXPECT_TRUE(DisksCommanded().empty());
  }
}

TEST_F(DiscoveryTest, TheFlashDiskAtTheLastIndexIsFound) {
  // Twenty-five gaps put the flash disk at index 25, the last one scanned.
  std::vector<std::optional<std::string>> paths(25, std::nullopt);
  paths.push_back(FlashPath());
  Load(Interfaces(paths, FlashPath()), lockpad::kWindowsXp);
  lockpad::FindDisk();
  EXPECT_EQ(program().giDiskIndex, 25);
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
}

TEST_F(DiscoveryTest, AFoundDiskWhoseStatusCannotBeReadHasNoPassword) {
  Load(Interfaces({DiskPath(0), FlashPath()}, FlashPath()), lockpad::kWindowsXp);
  // Every DeviceIoControl to the flash disk returns status 2. The disk is found and keeps its
  // handle, but without a readable status it counts as having no password.
  world().AddFault({{"op", "DeviceIoControl"}, {"target", "flash"}, {"status", 2}});
  lockpad::FindDisk();
  EXPECT_EQ(program().giDiskIndex, 1);
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
  EXPECT_NE(program().glDiskHandle, 0);
  EXPECT_EQ(program().gbHasPassword, lockpad::kFalse);
}

TEST_F(DiscoveryTest, WithoutTheLibraryNoDiskIsFound) {
  Load(Interfaces({FlashPath()}, FlashPath()), lockpad::kWindowsXp);
  // Unlike a missing ASPI layer, a library that cannot be loaded shows no message box.
  world().AddFault({{"op", "LoadLibraryA"}, {"target", "xferlink.dll"}});
  program().gsUserName = "stale";
  lockpad::FindDisk();
  ExpectNoDisk();
  EXPECT_TRUE(boxes_.empty());
}

// Drive C: that takes no changes, as a write-protected volume would: files
// open for reading only, nothing is written or deleted.
class ReadOnlyDriveC : public platform::DriveC {
 public:
  // Opens files only in a mode that starts with 'r' and has no '+'. "rb" passes through, but "r+",
  // "w" and a null mode return nullptr. Writes report 0 bytes and removal fails; reads and closes
  // go to the wrapped drive.
  explicit ReadOnlyDriveC(platform::DriveC& drive) : drive_(drive) {}
  platform::CFile* FOpen(const char* path, const char* mode) override {
    std::string m = mode != nullptr ? mode : "";
    if (m.empty() || m[0] != 'r' || m.find('+') != std::string::npos) return nullptr;
    return drive_.FOpen(path, mode);
  }
  std::size_t FWrite(const void*, std::size_t, platform::CFile*) override { return 0; }
  std::size_t FRead(void* data, std::size_t size, platform::CFile* file) override {
    return drive_.FRead(data, size, file);
  }
  int FClose(platform::CFile* file) override { return drive_.FClose(file); }
  bool Remove(const char*) override { return false; }

 private:
  platform::DriveC& drive_;
};

// The simulated machine of a world, with its drive C: read-only.
class ReadOnlyDriveCMachine : public platform::Machine {
 public:
  // Forwards every part to the wrapped machine except drive C:, which it wraps read-only. It holds
  // references, so the wrapped machine must outlive it.
  explicit ReadOnlyDriveCMachine(platform::Machine& machine)
      : machine_(machine), drive_c_(machine.drive_c()) {}
  platform::Kernel& kernel() override { return machine_.kernel(); }
  platform::SetupApi& setupapi() override { return machine_.setupapi(); }
  platform::DriveC& drive_c() override { return drive_c_; }
  platform::Loader& loader() override { return machine_.loader(); }
  platform::Volumes& volumes() override { return machine_.volumes(); }
  platform::StandardInput& standard_input() override { return machine_.standard_input(); }
  platform::SystemVersion& version() override { return machine_.version(); }
  platform::Clock& clock() override { return machine_.clock(); }
  platform::MessagePump& message_pump() override { return machine_.message_pump(); }
  platform::Windowing& windowing() override { return machine_.windowing(); }
  platform::Mutexes& mutexes() override { return machine_.mutexes(); }
  platform::Registry& registry() override { return machine_.registry(); }
  platform::Events& events() override { return machine_.events(); }

 private:
  platform::Machine& machine_;
  ReadOnlyDriveC drive_c_;
};

// A device-path file left by an earlier run names the flash disk. When drive
// C: takes no changes, no probe can renew it: it must not pass for the path
// of whichever device a probe opens, or an ordinary disk gets the flash
// disk's commands.
TEST_F(DiscoveryTest, AStaleDevicePathFileThatCannotBeRenewedNamesNoDisk) {
  // Writable means the world's own drive. Read-only installs the wrapping machine. Undeletable
  // keeps the drive writable but makes removing the device-path file fail.
  enum class DriveC { kWritable, kReadOnly, kUndeletable };
  struct {
    const char* name;
    DriveC drive;
    bool stale;
    std::int16_t index;  // 26: none
  } cases[] = {
      {"writable, stale file", DriveC::kWritable, true, 1},
      {"read-only, stale file", DriveC::kReadOnly, true, 26},
      {"read-only, no file", DriveC::kReadOnly, false, 26},
      {"file cannot be deleted", DriveC::kUndeletable, true, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Interfaces({DiskPath(0), FlashPath()}, FlashPath()), lockpad::kWindowsXp);
    // The stale file is written before the drive turns read-only, as a file left by an earlier run
    // would be.
    if (c.stale) world().WriteDriveCFile("xferlink.txt", FlashPath() + "\r\n");
    std::shared_ptr<platform::Machine> previous;
    if (c.drive == DriveC::kReadOnly) {
      // Install returns the machine it replaces. That machine is put back right after FindDisk, so
      // the checks and the next Load use the world's own machine.
      previous = platform::Install(std::make_shared<ReadOnlyDriveCMachine>(*world()));
    }
    if (c.drive == DriveC::kUndeletable) {
      // Only the removal of this one file fails. Other writes to drive C: still go through.
      world().AddFault({{"op", "Remove"}, {"target", "C:\\xferlink.txt"}});
    }
    lockpad::FindDisk();
    if (previous) platform::Install(previous);

    EXPECT_EQ(program().giDiskIndex, c.index);
    // Index 26 means the stale file named no disk. The probe of the ordinary disk then must not
    // turn into a found disk.
    if (c.index == 26) {
      ExpectNoDisk();
      // No command, least of all the flash disk's, reaches the ordinary disk.
      EXPECT_TRUE(DisksCommanded().empty());
    } else {
      EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
      EXPECT_EQ(program().gsUserName, "owner");
      EXPECT_EQ(DisksCommanded(), std::vector<std::string>{"flash"});
    }
  }
}

// With mode 1000, the file is read line by line into gsDevicePath, and each line ends with CR LF.
// A bare LF becomes CR LF, and an unterminated last line gets one. An empty or missing file gives
// a lone "\r\n". Modes 0, 1 and -1 leave gsDevicePath as it was, but every mode deletes the file.
TEST_F(DiscoveryTest, ReadsTheDevicePathFileByMode) {
  struct {
    std::int16_t mode;
    std::optional<std::string> file;
    std::string device_path;  // afterwards; "kept" when unchanged
  } cases[] = {
      {1000, "\\\\?\\a#b\r\n", "\\\\?\\a#b\r\n"},
      {1000, "first\r\nsecond", "first\r\nsecond\r\n"},
      {1000, "one\ntwo\n", "one\r\ntwo\r\n"},
      {1000, "", "\r\n"},
      {1000, std::nullopt, "\r\n"},  // at least one line break
      {0, "\\\\?\\a#b\r\n", "kept"},
      {1, "\\\\?\\a#b\r\n", "kept"},
      {-1, std::nullopt, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.file.value_or("(none)"));
    // An empty world is enough, since only drive C: is used.
    Load(nlohmann::json::object(), lockpad::kWindowsXp);
    if (c.file) world().WriteDriveCFile("xferlink.txt", *c.file);
    program().gsDevicePath = "kept";
    lockpad::ReadDevicePathFile(c.mode);
    EXPECT_EQ(program().gsDevicePath, c.device_path);
    EXPECT_FALSE(world().DriveCFile("xferlink.txt"));  // deleted in every mode
  }
}

// --- ASPI path -----------------------------------------------------------------------------------

struct Target {
  int id;
  nlohmann::json config;
};
struct Adapter {
  std::string identifier;
  std::vector<Target> targets;
};

// There are four disks: flash, with user "owner"; flash2, with user "second"; and the 64-block
// disks plain and cd. Adapters keep their order, and targets are keyed by their id as a string.
// aspi_changes is merged last and overwrites top-level ASPI keys such as support_info.
nlohmann::json AspiWorld(const std::vector<Adapter>& adapters,
                         nlohmann::json aspi_changes = nlohmann::json::object()) {
  nlohmann::json world = {
      {"disks",
       {{"flash", FlashDisk()},
        {"flash2", FlashDisk("second")},
        {"plain", {{"blocks", 64}}},
        {"cd", {{"blocks", 64}}}}},
      {"aspi", {{"adapters", nlohmann::json::array()}}},
  };
  for (const auto& adapter : adapters) {
    nlohmann::json entry = {{"identifier", adapter.identifier},
                            {"targets", nlohmann::json::object()}};
    for (const auto& target : adapter.targets)
      entry["targets"][std::to_string(target.id)] = target.config;
    world["aspi"]["adapters"].push_back(entry);
  }
  world["aspi"].update(aspi_changes);
  return world;
}

const nlohmann::json kFlash = {{"disk", "flash"}};

// Only the listed spellings qualify. Letter case counts, and so does a leading space or a missing
// last letter. On this path the disk handle becomes 1.
TEST_F(DiscoveryTest, AspiAdapterQualifiesByTheStartOfItsIdentifier) {
  struct {
    std::string identifier;
    bool found;
  } cases[] = {
      {"NrvPDR", true},  // and zero bytes after it
      {"NrvPDR          ", true}, {"NrvPDR-v2.1", true}, {"TORQEDRV", true},
      {"QuilPDR", true},          {"NRVPDR", false},  // letter case counts
      {"nrvpdr", false},          {"quilpdr", false},    {"Torqedrv", false},
      {"NrvPD", false},           {" NrvPDR", false},    {"aic78xx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    // One adapter, with the flash disk as target 0.
    Load(AspiWorld({{c.identifier, {{0, kFlash}}}}), lockpad::kWindows98);
    lockpad::FindDisk();
    if (c.found) {
      EXPECT_EQ(program().glDiskHandle, 1);
      EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
      EXPECT_EQ(program().gsUserName, "owner");
      EXPECT_EQ(DisksCommanded(), std::vector<std::string>{"flash"});
    } else {
      ExpectNoDisk();
      EXPECT_TRUE(DisksCommanded().empty());  // an adapter of another make is never read
    }
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(DiscoveryTest, AspiTriesTheTargetsInOrderUntilACredentialIsRead) {
  // Target 3 is a direct-access device whose status read fails; target 4
  // holds the flash disk.
  Load(AspiWorld({{"NrvPDR", {{3, {{"disk", "plain"}}}, {4, kFlash}}}}), lockpad::kWindows98);
  // The plain disk is commanded first and fails. Discovery goes on to target 4 on the same
  // adapter.
  EXPECT_EQ(lockpad::FindAspiDisk(), 1);
  EXPECT_EQ(program().giHaId, 0);
  EXPECT_EQ(program().giTargetId, 4);
  EXPECT_EQ(DisksCommanded(), (std::vector<std::string>{"plain", "flash"}));

  // With nothing after it, the last candidate stays set, and no disk is found.
  Load(AspiWorld({{"NrvPDR", {{3, {{"disk", "plain"}}}}}}), lockpad::kWindows98);
  lockpad::FindDisk();
  EXPECT_EQ(program().giHaId, 0);
  EXPECT_EQ(program().giTargetId, 3);
  ExpectNoDisk();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DiscoveryTest, AspiReadsOnlyDirectAccessDevices) {
  // Targets 0 and 1 have type 5 and are never read, even though target 1 holds a flash disk.
  // Target 6 sets no type and is read, so flash2's user "second" is what gets decoded.
  Load(AspiWorld({{"NrvPDR",
                   {{0, {{"disk", "cd"}, {"type", 5}}},
                    {1, {{"disk", "flash"}, {"type", 5}}},
                    {6, {{"disk", "flash2"}}}}}}),
       lockpad::kWindows98);
  lockpad::FindDisk();
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
  EXPECT_EQ(program().giTargetId, 6);
  EXPECT_EQ(program().gsUserName, "second");
  EXPECT_EQ(DisksCommanded(), std::vector<std::string>{"flash2"});
}

TEST_F(DiscoveryTest, AspiAsksOnlyTheAdaptersThatTheLayerCounts) {
  auto adapters = std::vector<Adapter>{{"aic78xx", {{0, {{"disk", "plain"}}}}},
                                       {"NrvPDR", {{2, kFlash}}},
                                       {"NrvPDR", {{0, {{"disk", "flash2"}}}}}};
  // Three adapters, of which the layer reports two.
  Load(AspiWorld(adapters, {{"support_info", 0x0102}}), lockpad::kWindows98);
  lockpad::FindDisk();
  EXPECT_EQ(program().gbDiskFound, lockpad::kTrue);
  EXPECT_EQ(program().giHaId, 1);
  EXPECT_EQ(program().giTargetId, 2);

  adapters[1].targets.clear();
  Load(AspiWorld(adapters, {{"support_info", 0x0102}}), lockpad::kWindows98);
  lockpad::FindDisk();
  ExpectNoDisk();
  EXPECT_TRUE(DisksCommanded().empty());  // the flash disk on adapter 2 is never reached
}

TEST_F(DiscoveryTest, AspiWithoutLayerOrAdaptersShowsWhy) {
  // The first three cases give "no ASPI layer": no ASPI section at all, wnaspi32 set to false, or
  // a wnaspi32 list with only GetASPI32SupportInfo. The two support values give "no adapters".
  // Each failure shows exactly one box, with style 0 and title "Lockpad".
  struct {
    nlohmann::json aspi;  // null: no ASPI at all
    std::string message;
  } cases[] = {
      {nullptr, "error - no ASPI layer"},
      {{{"wnaspi32", false}}, "error - no ASPI layer"},
      {{{"wnaspi32", {"GetASPI32SupportInfo"}}}, "error - no ASPI layer"},
      {{{"support_info", 0x0100}}, "error - no adapters"},
      {{{"support_info", 0x0201}}, "error - no adapters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspi.dump());
    auto world = AspiWorld({{"NrvPDR", {{0, kFlash}}}});
    if (c.aspi.is_null()) {
      world.erase("aspi");
    } else {
      world["aspi"].update(c.aspi);
    }
    Load(world, lockpad::kWindowsNt4);
    program().gsUserName = "stale";
    lockpad::FindDisk();
    ExpectNoDisk();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], std::make_tuple(c.message, 0u, std::string("Lockpad")));
  }
}

TEST_F(DiscoveryTest, AspiWithoutTheMakersLayerFindsNothingAndSaysNothing) {
  // Without the layer named xferlink98, discovery finds no disk and shows no box, even with a
  // qualifying adapter.
  Load(AspiWorld({{"NrvPDR", {{0, kFlash}}}}, {{"xferlink98", false}}), lockpad::kWindows95);
  lockpad::FindDisk();
  ExpectNoDisk();
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
