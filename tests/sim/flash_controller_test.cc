// The simulated flash disk's controller, driven with raw pass-through
// requests as a driver would deliver them.
#include "sim/flash_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/world.h"
#include "support/installed_machine.h"
#include "support/login_request.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::DecodeStatus;
using testing_support::FlashPath;
using testing_support::LoginRequest;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;

// The same bytes as the password_hex of the credential in FlashWorld.
const std::vector<std::uint8_t> kPassword = {0x4B, 0x60, 0x3B, 0x7A, 0x55, 0x41, 0x6E, 0x59, 0x62};

// Overrides are merged with json update, which replaces top-level keys whole, so a caller's
// credential replaces the default one entirely.
nlohmann::json FlashWorld(const nlohmann::json& flash = nlohmann::json::object()) {
  auto document = ThreeDiskWorld();
  nlohmann::json disk = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"credential", {{"user", "owner"}, {"password_hex", "4bfe3ea5f75c0aacc3"}}}};
  // Blocks defaults to 2048.
  disk.update(flash);
  document["disks"]["flash"] = disk;
  return document;
}

struct Outcome {
  bool sent = false;
  // 0xFF is the starting status so that a request that was never answered does not read as GOOD.
  std::uint8_t status = 0xFF;
  std::uint32_t moved = 0;
  std::uint8_t sense_key = 0, asc = 0, ascq = 0;
};

// One direct pass-through request to the flash disk.
class Flash {
 public:
  Flash()
      : handle_(platform::CreateFileA(FlashPath().c_str(),
                                      platform::kGenericRead | platform::kGenericWrite,
                                      platform::kFileShareRead | platform::kFileShareWrite, nullptr,
                                      platform::kOpenExisting, platform::kFileAttributeNormal, 0)) {
  }
  ~Flash() { platform::CloseHandle(handle_); }

  // data_in is 1 for in, 0 for out and 2 for no data, as used below. The CDB length comes from the
  // vector's size, and status, moved length and fixed-format sense bytes 2, 12 and 13 are copied
  // back.
  Outcome Send(std::vector<std::uint8_t> cdb, std::uint8_t data_in, std::vector<std::uint8_t>& data,
               std::size_t length) {
    struct {
      platform::ScsiPassThroughDirect sptd;
      std::uint32_t filler;
      std::uint8_t sense[32];
    } record{};
    record.sptd.Length = sizeof record.sptd;
    record.sptd.CdbLength = static_cast<std::uint8_t>(cdb.size());
    record.sptd.SenseInfoLength = 18;
    record.sptd.SenseInfoOffset = offsetof(decltype(record), sense);
    record.sptd.DataIn = data_in;
    record.sptd.DataTransferLength = static_cast<std::uint32_t>(length);
    record.sptd.DataBuffer = data.data();
    record.sptd.TimeOutValue = 150;
    std::memcpy(record.sptd.Cdb, cdb.data(), cdb.size());
    std::uint32_t returned = 0;
    Outcome o;
    o.sent = platform::DeviceIoControl(handle_, platform::kIoctlScsiPassThroughDirect, &record,
                                       sizeof record, &record, sizeof record, &returned, nullptr);
    o.status = record.sptd.ScsiStatus;
    o.moved = record.sptd.DataTransferLength;
    o.sense_key = record.sense[2];
    o.asc = record.sense[12];
    o.ascq = record.sense[13];
    return o;
  }

  // A vendor command of ten bytes, 512 bytes in.
  std::vector<std::uint8_t> VendorRead(std::uint8_t op, Outcome* outcome = nullptr) {
    // Pre-filled with 0xEE so bytes the controller leaves untouched stay visible.
    std::vector<std::uint8_t> sector(512, 0xEE);
    Outcome o = Send({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, sector, 512);
    if (outcome != nullptr) *outcome = o;
    return sector;
  }
  // Byte 128 of the 0x75 reply carries the verdict, or the no-password status.
  std::uint8_t Status() { return VendorRead(0x75)[128]; }
  Outcome VendorWrite(std::uint8_t op, std::vector<std::uint8_t> sector) {
    return Send({op, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, sector, sector.size());
  }
  // Sends a login request and reads the verdict.
  std::uint8_t Login(std::uint8_t key, const std::vector<std::uint8_t>& password,
                     const std::string& user) {
    Outcome o = VendorWrite(0x74, LoginRequest({}, key, password, user));
    EXPECT_TRUE(o.sent && o.status == 0 && o.moved == 512);
    return Status();
  }
  // READ(10) or WRITE(10), with the LBA big-endian in CDB bytes 2-5 and the block count in bytes
  // 7-8; a count of 0 sends an empty buffer.
  Outcome Blocks(bool write, std::uint32_t lba, std::uint16_t count) {
    std::vector<std::uint8_t> data(std::size_t{count} * 512, 0x77);
    return Send({std::uint8_t(write ? 0x2A : 0x28), 0, std::uint8_t(lba >> 24),
                 std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0,
                 std::uint8_t(count >> 8), std::uint8_t(count), 0},
                write ? 0 : 1, data, data.size());
  }
  bool Unlock() {
    Outcome o;
    VendorRead(0x97, &o);
    // Unlocked means the 0x97 request was sent and answered GOOD.
    return o.sent && o.status == 0;
  }

 private:
  platform::Handle handle_;
};

bool DataProtect(const Outcome& o) {
  // Sense key 7 is DATA PROTECT, with ASC 0x27 and ASCQ 0x00 marking a write-protected medium.
  return o.sent && o.status == 2 && o.sense_key == 0x07 && o.asc == 0x27 && o.ascq == 0x00;
}

// --- without a password -----------------------------------------------------------

TEST(FlashWithoutPasswordTest, SaysSoAndKeepsItsMediumOpen) {
  auto document = FlashWorld();
  // A flash disk without a credential has no password to check.
  document["disks"]["flash"].erase("credential");
  SimWorld world(document);
  Flash flash;
  auto sector = flash.VendorRead(0x75);
  EXPECT_EQ(sector[128], sim::kFlashStatusNoPassword);
  EXPECT_EQ(flash.Blocks(false, 5, 2).status, 0);
  EXPECT_EQ(flash.Blocks(true, 5, 2).status, 0);
  EXPECT_EQ(flash.Login(0, kPassword, "owner"), sim::kFlashStatusNoPassword);  // nothing to judge
  EXPECT_TRUE(flash.Unlock());
}

// --- the status sector ---------------------------------------------------------------

TEST(FlashStatusTest, CarriesTheUserNameUnderAFreshKey) {
  SimWorld world(FlashWorld());
  Flash flash;
  std::vector<std::uint8_t> keys;
  for (int i = 0; i < 3; ++i) {
    // Each read of the status sector frames the user name under a newly chosen key.
    auto sector = flash.VendorRead(0x75);
    auto status = DecodeStatus(sector);
    EXPECT_EQ(status.status, sim::kFlashStatusAccepted);
    ASSERT_TRUE(status.framed);
    EXPECT_EQ(status.user, "owner");
    // Framed as a request with an empty password field: the marker right at 130.
    EXPECT_EQ(sector[129], 0);
    EXPECT_EQ(sector[130], 0xAA);
    EXPECT_EQ(sector[131], 0x55);
    EXPECT_EQ(sector[132], 5);
    // The key stays below 60.
    EXPECT_LT(status.key, 60);
    keys.push_back(status.key);
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
}

// --- judging a login request --------------------------------------------------------------

struct Request {
  const char* name;
  std::uint8_t key;
  std::vector<std::uint8_t> password;
  std::string user;
  std::function<void(std::vector<std::uint8_t>&)> spoil;  // may be empty
  std::uint8_t verdict;
};

class VerdictTest : public ::testing::TestWithParam<Request> {};

TEST_P(VerdictTest, JudgesTheRequest) {
  SimWorld world(FlashWorld());
  Flash flash;
  const Request& r = GetParam();
  // The base sector is filled with 0x11 so that bytes outside the login record are not zero.
  auto request = LoginRequest(std::vector<std::uint8_t>(512, 0x11), r.key, r.password, r.user);
  if (r.spoil) r.spoil(request);
  Outcome o = flash.VendorWrite(0x74, request);
  ASSERT_TRUE(o.sent);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(flash.Status(), r.verdict);
  // A controller built over the world's disk exposes the tries and the lock for inspection.
  sim::FlashController controller(*world->disk("flash"));
  EXPECT_EQ(controller.failed_tries(), r.verdict == sim::kFlashStatusAccepted ? 0 : 1);
  EXPECT_TRUE(controller.locked());  // a verdict alone unlocks nothing
}

constexpr std::uint8_t kA = sim::kFlashStatusAccepted;
constexpr std::uint8_t kB = sim::kFlashStatusRejected;

// Flips the bits of `by` in one password byte.
std::vector<std::uint8_t> Changed(std::size_t at, std::uint8_t by) {
  auto bytes = kPassword;
  bytes[at] ^= by;
  return bytes;
}

// The record starts at 128 with the key and the password length (2 bytes), then 9 password bytes,
// a marker pair and the user length (3), then the 5 bytes of owner. So +1 past that hits the
// marker's 0x55 and +2 the closing key. In FieldsPastTheSector a password length of 250 puts the
// user length at 132 + 250 = 382, and a user of 200 would end at 583, past 512.
INSTANTIATE_TEST_SUITE_P(
    Requests, VerdictTest,
    ::testing::Values(
        Request{"RightUnmasked", 0, kPassword, "owner", {}, kA},
        Request{"RightUnderKey59", 59, kPassword, "owner", {}, kA},
        Request{"RightUnderKey42", 42, kPassword, "owner", {}, kA},
        Request{"RightUnderKeyWithTopBit", 0xFF, kPassword, "owner", {}, kA},
        Request{"WrongPasswordByte", 17, Changed(8, 0x01), "owner", {}, kB},
        Request{"PasswordTooShort", 17, {kPassword.begin(), kPassword.end() - 1}, "owner", {}, kB},
        Request{"WrongUser", 17, kPassword, "owned", {}, kB},
        Request{"UserNameCaseCounts", 0, kPassword, "Owner", {}, kB},
        Request{"NoSecondMarker", 0, kPassword, "owner",
                [](auto& r) { r[128 + 2 + 9 + 3 + 5 + 1] = 0; }, kB},
        Request{"KeyBytesDisagree", 3, kPassword, "owner",
                [](auto& r) { r[128 + 2 + 9 + 3 + 5 + 2] = 4; }, kB},
        Request{"FieldsPastTheSector", 0, kPassword, "owner",
                [](auto& r) {
                  r[129] = 250;
                  r[132 + 250] = 200;
                },
                kB}),
    [](const auto& info) { return std::string(info.param.name); });

// The masks written out by hand for key 59 (bits 5..0: 111011): password
// bytes 1-8 are masked with 1, 2, 0, 8, 16, 32, 0, 0, and user-name bytes 1-8
// carry the bits 1, 1, 0, 1, 1, 1, 0, 1.
TEST(FlashKeyTest, MasksOfKey59ByHand) {
  auto document = FlashWorld();
  document["disks"]["flash"]["credential"] = {{"user", "abcdefgh"},
                                              {"password_hex", "4040404040404040"}};
  SimWorld world(document);
  Flash flash;
  std::vector<std::uint8_t> request(512, 0);
  // Key 59, password length 8, masked password, marker AA 55, user length 8, masked user, marker,
  // then the key again. For example 'a' XOR 1 gives '`'.
  const std::uint8_t record[] = {59,   8,    0x41, 0x42, 0x40, 0x48, 0x50, 0x60,
                                 0x40, 0x40, 0xAA, 0x55, 8,    '`',  'c',  'c',
                                 'e',  'd',  'g',  'g',  'i',  0xAA, 0x55, 59};
  std::memcpy(request.data() + 128, record, sizeof record);
  ASSERT_EQ(flash.VendorWrite(0x74, request).status, 0);
  EXPECT_EQ(flash.Status(), kA);
}

TEST(FlashRequestTest, NeedsExactlyOneSectorOut) {
  SimWorld world(FlashWorld());
  Flash flash;
  std::vector<std::uint8_t> data(600, 0);
  // Out 100, out 600, and a 512-byte request sent in the wrong direction.
  for (auto [direction, length] : {std::pair{0, 100}, std::pair{0, 600}, std::pair{1, 512}}) {
    Outcome o = flash.Send({0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::uint8_t(direction), data,
                           std::size_t(length));
    EXPECT_EQ(o.status, 2) << length;
    EXPECT_EQ(o.sense_key, 0x05) << length;
    EXPECT_EQ(o.asc, 0x1A) << length;  // parameter list length error
  }
  // Refused requests count no try, and the status keeps the value of a disk that has judged
  // nothing.
  EXPECT_EQ(sim::FlashController(*world->disk("flash")).failed_tries(), 0);
  EXPECT_EQ(flash.Status(), sim::kFlashStatusAccepted);
}

// --- the lock ----------------------------------------------------------------------------

struct BlockAccess {
  const char* name;
  bool write;
  std::uint32_t lba;
  std::uint16_t count;
  bool while_locked;
};

class LockTest : public ::testing::TestWithParam<BlockAccess> {};

TEST_P(LockTest, LockedMediumShowsOnlyItsFirstBlock) {
  SimWorld world(FlashWorld());
  Flash flash;
  const BlockAccess& a = GetParam();
  // A locked medium allows only reads that stay within block 0, or reads of no blocks at all;
  // every write is refused.
  Outcome locked = flash.Blocks(a.write, a.lba, a.count);
  if (a.while_locked) {
    EXPECT_TRUE(locked.sent && locked.status == 0);
  } else {
    EXPECT_TRUE(DataProtect(locked));
    EXPECT_EQ(locked.moved, 0u);
  }
  // After an accepted login and an unlock, every access from the table moves count × 512 bytes.
  ASSERT_EQ(flash.Login(30, kPassword, "owner"), kA);
  ASSERT_TRUE(flash.Unlock());
  Outcome unlocked = flash.Blocks(a.write, a.lba, a.count);
  EXPECT_TRUE(unlocked.sent && unlocked.status == 0);
  EXPECT_EQ(unlocked.moved, std::uint32_t{a.count} * 512);
}

INSTANTIATE_TEST_SUITE_P(Accesses, LockTest,
                         ::testing::Values(BlockAccess{"ReadFirstBlock", false, 0, 1, true},
                                           BlockAccess{"ReadNothing", false, 9, 0, true},
                                           BlockAccess{"ReadPastFirstBlock", false, 0, 2, false},
                                           BlockAccess{"ReadLaterBlock", false, 1, 1, false},
                                           BlockAccess{"WriteFirstBlock", true, 0, 1, false},
                                           BlockAccess{"WriteLaterBlocks", true, 100, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlashUnlockTest, NeedsAnAcceptedVerdict) {
  SimWorld world(FlashWorld());
  Flash flash;
  Outcome o;
  // Before any verdict, unlock is refused with DATA PROTECT.
  flash.VendorRead(0x97, &o);
  EXPECT_TRUE(DataProtect(o));
  ASSERT_EQ(flash.Login(5, Changed(0, 2), "owner"), kB);
  flash.VendorRead(0x97, &o);
  EXPECT_TRUE(DataProtect(o));
  EXPECT_TRUE(DataProtect(flash.Blocks(false, 1, 1)));

  ASSERT_EQ(flash.Login(5, kPassword, "owner"), kA);
  auto reply = flash.VendorRead(0x97, &o);
  EXPECT_TRUE(o.sent && o.status == 0 && o.moved == 512);
  // The unlock reply carries the verdict at byte 128 too.
  EXPECT_EQ(reply[128], kA);
  EXPECT_EQ(flash.Blocks(false, 1, 1).status, 0);
  EXPECT_EQ(flash.Status(), kA);  // the verdict stands
}

// The host read the locked medium as one readable block; once unlocked, its
// next medium check must hear of the change so that it reads the disk afresh.
TEST(FlashUnlockTest, TheNextMediumCheckHearsOnceThatTheMediumMayHaveChanged) {
  SimWorld world(FlashWorld());
  Flash flash;
  std::vector<std::uint8_t> none;
  // Six zero bytes form TEST UNIT READY, sent with no data direction.
  auto medium_check = [&] { return flash.Send({0, 0, 0, 0, 0, 0}, 2, none, 0); };
  auto changed = [](const Outcome& o) {
    // Sense key 6 is UNIT ATTENTION, with ASC 0x28 signalling that the medium may have changed.
    return o.sent && o.status == 2 && o.sense_key == 0x06 && o.asc == 0x28 && o.ascq == 0x00;
  };
  EXPECT_EQ(medium_check().status, 0);  // locked: nothing has changed yet
  ASSERT_EQ(flash.Login(5, kPassword, "owner"), kA);
  ASSERT_TRUE(flash.Unlock());
  // Reads and a second unlock leave it for the medium check.
  EXPECT_EQ(flash.Blocks(false, 1, 1).status, 0);
  ASSERT_TRUE(flash.Unlock());
  EXPECT_TRUE(changed(medium_check()));
  // The change is reported once; the next check is GOOD again.
  EXPECT_EQ(medium_check().status, 0);
  // Unlocking a medium that is already unlocked changes nothing.
  ASSERT_TRUE(flash.Unlock());
  EXPECT_EQ(medium_check().status, 0);
  // A replug before the check: the host reads a new disk anyway.
  sim::FlashController(*world->disk("flash")).Replug();
  ASSERT_EQ(flash.Login(6, kPassword, "owner"), kA);
  ASSERT_TRUE(flash.Unlock());
  // A replug after the unlock drops the pending report, and the medium is locked again.
  sim::FlashController(*world->disk("flash")).Replug();
  EXPECT_EQ(medium_check().status, 0);
}

TEST(FlashTriesTest, FailuresInARowLockOutUntilPluggedInAgain) {
  // With max_tries 2, two failures in a row lock out.
  SimWorld world(FlashWorld({{"max_tries", 2}}));
  Flash flash;
  // A success in between starts the count again.
  EXPECT_EQ(flash.Login(1, Changed(3, 8), "owner"), kB);
  EXPECT_EQ(flash.Login(1, kPassword, "owner"), kA);
  EXPECT_EQ(flash.Login(1, Changed(3, 8), "owner"), kB);
  EXPECT_EQ(flash.Login(2, Changed(4, 8), "owner"), kB);
  // Now even the right password is refused unjudged.
  EXPECT_EQ(flash.Login(3, kPassword, "owner"), sim::kFlashStatusNoVerdict);
  EXPECT_EQ(flash.Status(), sim::kFlashStatusNoVerdict);
  EXPECT_FALSE(flash.Unlock());

  // A replug clears the lockout and the count, and the status returns to its fresh value.
  sim::FlashController(*world->disk("flash")).Replug();
  EXPECT_EQ(flash.Status(), sim::kFlashStatusAccepted);
  EXPECT_EQ(flash.Login(4, kPassword, "owner"), kA);
  EXPECT_TRUE(flash.Unlock());
}

TEST(FlashTriesTest, ReplugLocksAnUnlockedMedium) {
  SimWorld world(FlashWorld());
  Flash flash;
  ASSERT_EQ(flash.Login(9, kPassword, "owner"), kA);
  ASSERT_TRUE(flash.Unlock());
  sim::FlashController(*world->disk("flash")).Replug();
  EXPECT_TRUE(DataProtect(flash.Blocks(false, 1, 1)));
  // After a replug the status reads as on a fresh disk, not as the earlier verdict.
  EXPECT_EQ(flash.Status(), sim::kFlashStatusAccepted);
}

TEST(FlashStateTest, LockAndTriesOutliveTheProcess) {
  auto folder = testing_support::MakeTempFolder();
  auto file = folder / "w.json";
  // The world goes into a file so that the disk's state is kept in files beside it.
  std::ofstream(file) << FlashWorld().dump();
  {
    testing_support::InstalledMachine machine(sim::World::Load(file));
    Flash flash;
    EXPECT_EQ(flash.Login(9, Changed(0, 1), "owner"), kB);
    EXPECT_EQ(flash.Login(9, kPassword, "owner"), kA);
    EXPECT_TRUE(flash.Unlock());
    EXPECT_EQ(flash.Login(9, Changed(0, 1), "owner"), kB);
  }
  {
    // Loading again rereads the state that the first run left behind.
    auto world = sim::World::Load(file);  // a new process, the disk still plugged in
    testing_support::InstalledMachine machine(world);
    {
      Flash flash;
      EXPECT_EQ(flash.Blocks(false, 7, 1).status, 0);
      // The last verdict, a rejection, persisted along with the unlock.
      EXPECT_EQ(flash.Status(), kB);
    }
    sim::FlashController controller(*world->disk("flash"));
    EXPECT_FALSE(controller.locked());
    // The failure before the success was reset, so only the last one counts.
    EXPECT_EQ(controller.failed_tries(), 1);
  }
  std::filesystem::remove_all(folder);
}

// --- several programs on one disk ----------------------------------------------------

// One program on the world: its own machine, with its own copy of the disk,
// as a second process started on the same world file has.
class Program {
 public:
  // disk_ refers into world_, which is declared first and initialised first, and stays valid as
  // long as world_ is held.
  explicit Program(const std::filesystem::path& world_file)
      : world_(sim::World::Load(world_file)), disk_(*world_->disk("flash")) {}

  // Runs a command on the sim::Disk directly, bypassing the platform layer; the result, including
  // status, is read from the returned Command.
  sim::Command Run(std::vector<std::uint8_t> cdb, sim::Direction direction,
                   std::vector<std::uint8_t>& data) {
    sim::Command c;
    c.cdb = cdb;
    c.direction = direction;
    c.data = data;
    disk_.Execute(c);
    return c;
  }
  std::uint8_t Status() {
    std::vector<std::uint8_t> sector(512);
    Run({0x75, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::kIn, sector);
    return sector[128];
  }
  std::uint8_t Login(const std::vector<std::uint8_t>& password) {
    // Every login from a Program uses key 17 and the user owner.
    auto request = LoginRequest({}, 17, password, "owner");
    Run({0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::kOut, request);
    return Status();
  }
  bool Unlock() {
    std::vector<std::uint8_t> reply(512);
    return Run({0x97, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::kIn, reply).status == 0;
  }
  bool ReadsBlock1() {
    std::vector<std::uint8_t> block(512);
    // READ(10) of block 1, which is refused while the medium is locked.
    return Run({0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, sim::Direction::kIn, block).status == 0;
  }
  sim::Disk& disk() { return disk_; }

 private:
  std::shared_ptr<sim::World> world_;
  sim::Disk& disk_;
};

class TwoProgramsTest : public ::testing::Test {
 protected:
  TwoProgramsTest() : folder_(testing_support::MakeTempFolder()) {
    std::ofstream(folder_ / "w.json") << FlashWorld().dump();
  }
  ~TwoProgramsTest() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path file() const { return folder_ / "w.json"; }

  std::filesystem::path folder_;
};

TEST_F(TwoProgramsTest, OneProgramsTryKeepsTheOthersLockout) {
  Program a(file());
  // a reads the disk before b even exists.
  ASSERT_EQ(a.Status(), kA);  // started earlier, and has read the disk already
  Program b(file());
  // Five wrong passwords reach the lockout here, so the sixth try is not judged even though the
  // password is right.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Login(Changed(1, 4)), kB) << i;
  EXPECT_EQ(b.Login(kPassword), sim::kFlashStatusNoVerdict);

  // a loaded the world before b's failures and still sees them, so the state is read per command
  // rather than kept from loading.
  EXPECT_EQ(a.Login(Changed(2, 4)), sim::kFlashStatusNoVerdict);
  EXPECT_EQ(a.Login(kPassword), sim::kFlashStatusNoVerdict);
  EXPECT_FALSE(a.Unlock());
  EXPECT_EQ(b.Status(), sim::kFlashStatusNoVerdict);
  EXPECT_EQ(sim::FlashController(b.disk()).failed_tries(), 5);
}

TEST_F(TwoProgramsTest, OneProgramsUnlockAndReplugAreSeenByTheOther) {
  Program a(file());
  Program b(file());
  // While locked, b cannot read block 1.
  ASSERT_FALSE(b.ReadsBlock1());
  ASSERT_EQ(a.Login(kPassword), kA);
  ASSERT_TRUE(a.Unlock());
  EXPECT_TRUE(b.ReadsBlock1());

  // A replug through b locks the medium for a as well and clears the try count.
  sim::FlashController(b.disk()).Replug();
  EXPECT_FALSE(a.ReadsBlock1());
  EXPECT_EQ(sim::FlashController(a.disk()).failed_tries(), 0);
}

TEST_F(TwoProgramsTest, ACommandWaitsWhileAnotherHoldsTheState) {
  Program a(file());
  Program b(file());
  std::atomic<bool> done{false};
  std::thread other;
  {
    // Holding a's disk state must make b's login wait for it.
    sim::Disk::StateScope held(a.disk());
    other = std::thread([&] {
      b.Login(Changed(0, 1));
      done = true;
    });
    // The 200 ms window in which b's command must stay blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "a command ran while another program held the disk's state";
  }
  other.join();
  EXPECT_TRUE(done);
  // Once the scope ends, b's failed login runs and is seen through a.
  EXPECT_EQ(sim::FlashController(a.disk()).failed_tries(), 1);
}

// --- a state file that cannot be used ----------------------------------------------

struct BadState {
  const char* name;
  const char* content;
  const char* complaint;
};

class BadStateTest : public ::testing::TestWithParam<BadState> {};

TEST_P(BadStateTest, CountsAsAbsentWithAWarning) {
  auto folder = testing_support::MakeTempFolder();
  std::ofstream(folder / "w.json") << FlashWorld().dump();
  // The state file lives in a folder named after the world file, under disks, named after the
  // disk.
  auto state_file = folder / "w" / "disks" / "flash.state.json";
  std::filesystem::create_directories(state_file.parent_path());
  std::ofstream(state_file) << GetParam().content;
  {
    Program program(folder / "w.json");
    ::testing::internal::CaptureStderr();
    sim::FlashController controller(program.disk());
    EXPECT_EQ(program.Status(), kA);  // a fresh disk: no request judged yet
    EXPECT_TRUE(controller.locked());
    EXPECT_EQ(controller.failed_tries(), 0);
    std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(state_file.string()), std::string::npos) << warning;
    EXPECT_NE(warning.find(GetParam().complaint), std::string::npos) << warning;
    // The next command's state replaced it.
    EXPECT_EQ(program.Login(kPassword), kA);
  }
  std::filesystem::remove_all(folder);
}

// Each file breaks one field: a float, a negative count, a verdict of 4096 that no byte can hold,
// or an unlocked that is a number. FailedNegative also claims unlocked, yet the test expects the
// whole file to be ignored and the disk to stay locked.
INSTANTIATE_TEST_SUITE_P(
    Files, BadStateTest,
    ::testing::Values(BadState{"VerdictNotANumber", R"({"verdict": "x"})", "\"verdict\""},
                      BadState{"FailedFloat", R"({"failed": 1e300})", "\"failed\""},
                      BadState{"FailedNegative", R"({"failed": -3, "unlocked": true})",
                               "\"failed\""},
                      BadState{"VerdictTooLarge", R"({"verdict": 4096})", "\"verdict\""},
                      BadState{"UnlockedNotABoolean", R"({"unlocked": 1})", "\"unlocked\""},
                      BadState{"NotJson", "{\"unlocked\": tru", "not JSON"},
                      BadState{"NotAnObject", "[true]", "must be an object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashCapacityTest, AnswersLastBlockAndBlockSize) {
  // 131072 blocks give a last block of 131071 = 0x0001FFFF and a block size of 512 = 0x00000200;
  // the first seven reply bytes are compared.
  SimWorld world(FlashWorld({{"blocks", 131072}}));
  Flash flash;
  Outcome o;
  auto answer = flash.VendorRead(0x9A, &o);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.moved, 512u);
  const std::vector<std::uint8_t> expected = {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(answer.begin(), answer.begin() + 7), expected);
}

// --- the world entry ------------------------------------------------------------------

struct BadFlash {
  const char* name;
  nlohmann::json flash;
  const char* complaint;
};

class BadFlashTest : public ::testing::TestWithParam<BadFlash> {};

TEST_P(BadFlashTest, NamesTheFileAndTheDisk) {
  auto folder = testing_support::MakeTempFolder();
  auto file = folder / "flash.json";
  std::ofstream(file) << FlashWorld(GetParam().flash).dump();
  try {
    sim::World::Load(file);
    ADD_FAILURE() << "loaded a malformed flash disk";
  } catch (const sim::WorldError& e) {
    std::string message = e.what();
    // The message must name the file, the disk and the particular complaint.
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("flash disk \"flash\""), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().complaint), std::string::npos) << message;
  }
  std::filesystem::remove_all(folder);
}

// OddHex has three digits. UserTooLong is 256 characters. RecordPastTheSector has 354 hex digits =
// 177 bytes, and 136 + 200 + 177 = 513 > 512. Opcodes must be written as 0x or decimal, since
// "199" is accepted further down. Sense must have the KEY/ASC/ASCQ form.
INSTANTIATE_TEST_SUITE_P(
    Entries, BadFlashTest,
    ::testing::Values(
        BadFlash{"OddHex", {{"credential", {{"user", "u"}, {"password_hex", "abc"}}}}, "hex"},
        BadFlash{"NotHex", {{"credential", {{"user", "u"}, {"password_hex", "zz"}}}}, "hex"},
        BadFlash{"NoPassword", {{"credential", {{"user", "u"}}}}, "\"password_hex\""},
        BadFlash{"UserTooLong",
                 {{"credential", {{"user", std::string(256, 'u')}, {"password_hex", "00"}}}},
                 "too long"},
        BadFlash{"RecordPastTheSector",
                 {{"credential",
                   {{"user", std::string(200, 'u')}, {"password_hex", std::string(354, 'a')}}}},
                 "too long"},
        BadFlash{"NoTries", {{"max_tries", 0}}, "max_tries"},
        BadFlash{"VendorReplyNotAnOpcode",
                 {{"vendor_replies", {{"C6", {{"reply_hex", "00"}}}}}},
                 "not an opcode"},
        BadFlash{"VendorReplyWithout",
                 {{"vendor_replies", {{"0xC6", nlohmann::json::object()}}}},
                 "reply_hex"},
        BadFlash{"VendorSenseMalformed",
                 {{"vendor_replies", {{"0xC6", {{"sense", "5-24"}}}}}},
                 "KEY/ASC/ASCQ"},
        BadFlash{
            "UserNotText", {{"credential", {{"user", 7}, {"password_hex", "00"}}}}, "wrong type"},
        BadFlash{"TriesFloat", {{"max_tries", 1e300}}, "\"max_tries\" has the wrong type"},
        BadFlash{"PasswordNotText",
                 {{"credential", {{"user", "u"}, {"password", 1234}}}},
                 "\"credential\" \"password\" has the wrong type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashVendorRepliesTest, OtherOpcodesAnswerAsTheWorldSays) {
  // The key "199" is decimal for 0xC7.
  SimWorld world(
      FlashWorld({{"vendor_replies",
                   {{"0xC6", {{"reply_hex", "0102030405"}}}, {"199", {{"sense", "05/24/00"}}}}}}));
  Flash flash;
  std::vector<std::uint8_t> data(8, 0xEE);
  Outcome fixed = flash.Send({0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, data, 8);
  EXPECT_TRUE(fixed.sent && fixed.status == 0);
  EXPECT_EQ(fixed.moved, 5u);
  // The five bytes of the reply, with the three bytes behind them left as they were.
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
  Outcome cut = flash.Send({0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, data, 2);
  EXPECT_EQ(cut.moved, 2u);  // cut to the length asked for
  Outcome refused = flash.Send({0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, data, 8);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.sense_key, 0x05);
  EXPECT_EQ(refused.asc, 0x24);
  // 0xC8 has no entry in vendor_replies.
  Outcome unknown = flash.Send({0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, data, 8);
  EXPECT_EQ(unknown.asc, 0x20);  // still an invalid operation code
}

TEST(FlashWorldTest, LongestCredentialThatFitsIsAccepted) {
  // 136 + 200 + 176 = 512: the request ends on the sector's last byte.
  std::string user(200, 'u');
  std::vector<std::uint8_t> password(176, 0x5D);
  std::string hex;
  // 176 bytes of 0x5D written as hex.
  for (std::size_t i = 0; i < password.size(); ++i) hex += "5d";
  SimWorld world(FlashWorld({{"credential", {{"user", user}, {"password_hex", hex}}}}));
  Flash flash;
  EXPECT_EQ(DecodeStatus(flash.VendorRead(0x75)).user, user);
  // Key 59 masks bits across the longest record that fits, and it must still be accepted.
  EXPECT_EQ(flash.Login(59, password, user), kA);
}

}  // namespace
