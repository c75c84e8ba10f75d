// The login form's flows, through the recording view, on the simulated
// machine with the real libraries loaded by name.
#include "security_ap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "credential_codec/sectors.h"
#include "declared_library.h"
#include "login/login_fixture.h"
#include "platform/scsi.h"
#include "program_state.h"
#include "support/installed_machine.h"
#include "support/recording_view.h"

namespace {

using testing_support::RecordingView;
using testing_support::Shown;

constexpr char kUser[] = "owner";
constexpr char kPassword[] = "s3cret";

nlohmann::json Version(int code) {
  switch (code) {
    case 2000:
      return {{"platform", 2}, {"major", 5}, {"minor", 0}, {"build", 2195}};
    case 98:
      return {{"platform", 1}, {"major", 4}, {"minor", 10}, {"build", 2222}};
    default:
      return {{"platform", 2}, {"major", 5}, {"minor", 1}, {"build", 2600}};
  }
}

// The flash disk at interface 2, and on the ASPI path at adapter 0, target 1.
nlohmann::json World(int version = 2002, nlohmann::json flash = {}) {
  auto world = testing_support::ThreeDiskWorld();
  world["disks"]["flash"] = {{"kind", "flash"},
                             {"blocks", 2048},
                             {"credential", {{"user", kUser}, {"password", kPassword}}}};
  for (auto& [key, value] : flash.items()) world["disks"]["flash"][key] = value;
  world["aspi"] = {{"adapters",
                    {{{"identifier", "NrvPDR"},
                      {"targets", {{"0", {{"disk", "hdd0"}}}, {"1", {{"disk", "flash"}}}}}}}}};
  world["version"] = Version(version);
  return world;
}

class FormTest : public login_testing::LoginTest {
 protected:
  explicit FormTest(const nlohmann::json& world = World()) : LoginTest(world) {
    form_ = std::make_unique<lockpad::SecurityAP>(view_);
    view_.form = form_.get();
  }

  // The commands that reached the flash disk, by their first CDB byte.
  std::vector<std::string> Opcodes() {
    std::vector<std::string> ops;
    for (const auto& record : world_.Trace()) {
      if (record["disk"] == "flash") ops.push_back(std::string(record["cdb"]).substr(0, 2));
    }
    return ops;
  }

  void Login(const std::string& password) {
    view_.SetPasswordText(password);
    form_->OKCmd_Click();
  }

  RecordingView view_;
  std::unique_ptr<lockpad::SecurityAP> form_;
};

// --- start-up ------------------------------------------------------------------

class NoDiskTest : public FormTest {
 protected:
  static nlohmann::json NoFlash() {
    auto world = World();
    world["interfaces"][2]["path"] = testing_support::DiskPath(2);
    world.erase("aspi");
    return world;
  }
  NoDiskTest() : FormTest(NoFlash()) {}
};

TEST_F(NoDiskTest, EndsAtOnceWithoutTheForm) {
  form_->Form_Load();
  EXPECT_TRUE(form_->ended());
  EXPECT_FALSE(form_->unloaded());  // no unload handler
  EXPECT_EQ(view_.messages, (std::vector<Shown>{{"No USB Disk ?", 0x10, "USB DISK APPLICATION"}}));
}

// On a machine with nothing at all (no version, no library to load, no disk,
// no drive C:), the program ends as it does without the flash disk.
class NothingThereTest : public ::testing::Test {
 protected:
  NothingThereTest() { lockpad::ResetProgramState(); }
  ~NothingThereTest() override { lockpad::ResetProgramState(); }
  testing_support::NothingThere nothing_;
};

TEST_F(NothingThereTest, TheFormEndsAtOnceWithNoUsbDisk) {
  RecordingView view;
  lockpad::SecurityAP form(view);
  view.form = &form;
  form.Form_Load();
  EXPECT_TRUE(form.ended());
  // No version answers either, so the program takes the ASPI path and finds
  // no layer there.
  EXPECT_EQ(view.messages, (std::vector<Shown>{{"error - no ASPI layer", 0, "Lockpad"},
                                               {"No USB Disk ?", 0x10, "USB DISK APPLICATION"}}));
}

class NoPasswordTest : public FormTest {
 protected:
  static nlohmann::json Unprotected() {
    auto world = World();
    world["disks"]["flash"].erase("credential");  // status 0xC0
    return world;
  }
  NoPasswordTest() : FormTest(Unprotected()) {}
};

TEST_F(NoPasswordTest, EndsAtOnceWithTheInformationMessage) {
  form_->Form_Load();
  EXPECT_TRUE(form_->ended());
  EXPECT_EQ(view_.messages,
            (std::vector<Shown>{{"No Password in this USB Disk !", 0x40, "USB DISK APPLICATION"}}));
}

// When the system refused the flash disk's node or its commands, the ending
// message stays as it is and a line under it says why and what to do; a
// refusal that concerns another disk, and any other failure, add nothing.
enum class Flash { kAbsent, kLocked, kWithoutPassword };

struct RefusalCase {
  const char* name;
  Flash flash;
  nlohmann::json fault;
  const char* message;
  const char* why_begins;  // empty: no line under the message
};

class RefusalTest : public FormTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  static nlohmann::json WorldFor(const RefusalCase& c) {
    auto world = World();
    if (c.flash == Flash::kAbsent) {
      world["interfaces"][2]["path"] = testing_support::DiskPath(2);
      world.erase("aspi");
    }
    if (c.flash == Flash::kWithoutPassword) world["disks"]["flash"].erase("credential");
    return world;
  }
  RefusalTest() : FormTest(WorldFor(GetParam())) {}
};

TEST_P(RefusalTest, ExplainsOnlyARefusalOfTheFlashDisk) {
  const RefusalCase& c = GetParam();
  world_.AddFault(c.fault);
  form_->Form_Load();
  EXPECT_TRUE(form_->ended());
  ASSERT_EQ(view_.messages.size(), 1u);
  const Shown& shown = view_.messages[0];
  EXPECT_EQ(shown.text, c.message);
  EXPECT_EQ(shown.title, "USB DISK APPLICATION");
#if defined(_WIN32)
  const bool advises = false;  // Windows explains its own refusals
#else
  const bool advises = true;
#endif
  if (*c.why_begins == '\0' || !advises) {
    EXPECT_EQ(shown.why, "");
  } else {
    EXPECT_EQ(shown.why.rfind(c.why_begins, 0), 0u) << shown.why;
    EXPECT_NE(shown.why.find("udev rule"), std::string::npos) << shown.why;
    EXPECT_EQ(shown.why.find('\n'), std::string::npos) << "one line: " << shown.why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoAccessToTheFlashDisk",
                    Flash::kLocked,
                    {{"op", "CreateFileA"}, {"target", testing_support::FlashPath()}},
                    "No USB Disk ?",
                    "No access to "},
        RefusalCase{"VendorCommandRefused",
                    Flash::kLocked,
                    {{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EPERM"}},
                    "No Password in this USB Disk !",
                    "The kernel refused the disk's vendor command on flash"},
        // Every other disk is closed to the user, as a computer's own disks
        // are; the flash disk is simply not there.
        RefusalCase{"OtherDisksRefusedFlashAbsent",
                    Flash::kAbsent,
                    {{"op", "CreateFileA"}},
                    "No USB Disk ?",
                    ""},
        RefusalCase{"OtherDiskRefusedFlashWithoutPassword",
                    Flash::kWithoutPassword,
                    {{"op", "CreateFileA"}, {"target", testing_support::DiskPath(0)}},
                    "No Password in this USB Disk !",
                    ""},
        RefusalCase{"CommandFailedOnTheWay",
                    Flash::kLocked,
                    {{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EIO"}},
                    "No Password in this USB Disk !",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

class NoMarkerTest : public FormTest {
 protected:
  // A status that says "password" but carries no marker pair.
  static nlohmann::json Unframed() {
    auto world = World();
    world["disks"]["flash"] = {{"blocks", 2048}, {"kind", "flash"}};
    return world;
  }
  NoMarkerTest() : FormTest(Unframed()) {
    // Zeros but the status byte; the controller's own status read stands aside.
    world_->disk("flash")->Replace(platform::scsi::kVendorStatusRead, [](sim::Command& c) {
      c.Reply(credential_codec::BuildVerdictSector(credential_codec::kStatusAccepted));
    });
  }
};

TEST_F(NoMarkerTest, LibraryPathShowsTheFormWithAnEmptyName) {
  form_->Form_Load();
  EXPECT_FALSE(form_->ended());
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.user, "");
}

TEST_F(FormTest, StoredNameIsShownAndThePasswordBoxIsEmpty) {
  view_.password = "left over";
  form_->Form_Load();
  EXPECT_FALSE(form_->ended());
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(view_.user, kUser);
  EXPECT_EQ(view_.password, "");
  EXPECT_TRUE(view_.ok_enabled);
  EXPECT_TRUE(view_.cancel_enabled);
}

// --- the login ----------------------------------------------------------------------

TEST_F(FormTest, RejectionAsksAgain) {
  form_->Form_Load();
  Login("wrong");
  EXPECT_EQ(view_.messages, (std::vector<Shown>{{"Password error ???", 0x10, "Lockpad"}}));
  EXPECT_EQ(view_.password, "");
  EXPECT_TRUE(view_.ok_enabled);
  EXPECT_TRUE(view_.cancel_enabled);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(view_.password_mask, '*');
  // And the next try may follow at once.
  Login(kPassword);
  EXPECT_EQ(view_.messages.back(), (Shown{"Password verify successfully !!!", 0x40, "Lockpad"}));
}

TEST_F(FormTest, AcceptanceHidesUnlocksReportsAndEnds) {
  form_->Form_Load();
  std::vector<std::string> on_the_bus_at_hide;
  view_.on_hide = [&] { on_the_bus_at_hide = Opcodes(); };
  Login(kPassword);
  // Hidden after the verdict was read and before the unlock was sent.
  ASSERT_FALSE(on_the_bus_at_hide.empty());
  EXPECT_EQ(on_the_bus_at_hide.back(), "75");
  EXPECT_EQ(std::count(on_the_bus_at_hide.begin(), on_the_bus_at_hide.end(), "97"), 0);
  EXPECT_EQ(view_.events, (std::vector<std::string>{
                              "hide", "message:Password verify successfully !!!", "unload"}));
  EXPECT_EQ(view_.visible_at_message, std::vector<bool>{false});
  EXPECT_TRUE(form_->unloaded());
  auto ops = Opcodes();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops.back(), "97");  // the unlock came last
  EXPECT_EQ(program().glDiskHandle != 0, true);
}

TEST_F(FormTest, EmptyPasswordStillRunsTheExchange) {
  form_->Form_Load();
  auto before = Opcodes().size();
  Login("");
  auto ops = Opcodes();
  ASSERT_GT(ops.size(), before);
  EXPECT_NE(std::find(ops.begin() + static_cast<long>(before), ops.end(), "74"), ops.end());
  EXPECT_EQ(view_.messages.back().text, "Password error ???");
}

TEST_F(FormTest, EnterInThePasswordBoxSendsTabThenEnter) {
  form_->PasswordTxt_KeyDown(13, 0);
  EXPECT_EQ(view_.keys_sent, (std::vector<std::string>{"{Tab}", "{ENTER}"}));
  form_->PasswordTxt_KeyDown(65, 0);
  form_->PasswordTxt_KeyDown(9, 0);
  EXPECT_EQ(view_.keys_sent.size(), 2u);  // other keys pass untouched
}

TEST_F(FormTest, CancelNeverTouchesTheDisk) {
  form_->Form_Load();
  auto before = world_.Trace().size();
  form_->CancelCmd_Click();
  EXPECT_TRUE(form_->unloaded());
  EXPECT_EQ(world_.Trace().size(), before);
}

TEST_F(FormTest, ActivationEmptiesThePasswordBox) {
  view_.password = "typed";
  form_->Form_Activate();
  EXPECT_EQ(view_.password, "");
}

TEST_F(FormTest, EachLoginClosesTheDiskItOpened) {
  form_->Form_Load();
  auto open_before = world_->open_handles();
  for (const char* password : {"wrong", kPassword}) {
    SCOPED_TRACE(password);
    Login(password);
    EXPECT_EQ(world_->open_handles(), open_before);
    EXPECT_EQ(world_->stray_closes(), 0u);
  }
}

TEST_F(FormTest, EachLoginEndsWithItsWaits) {
  // The verdict's second, then the final half second; an acceptance also
  // waits half a second in the unlock.
  struct Case {
    const char* password;
    std::int64_t waited_ms;
  };
  form_->Form_Load();
  for (const Case& c : {Case{"wrong", 1500}, Case{kPassword, 2000}}) {
    SCOPED_TRACE(c.password);
    auto start = ClockMs();
    Login(c.password);
    EXPECT_GE(ClockMs() - start, c.waited_ms);
    EXPECT_LT(ClockMs() - start, c.waited_ms + 100);
  }
}

TEST_F(FormTest, OkClickedDuringTheFinalPauseLogsInAfterwards) {
  form_->Form_Load();
  auto open_before = world_->open_handles();
  // While "Password error ???" is up, the user types the right password and
  // clicks OK: that click reaches the form in the pause that follows.
  view_.on_message = [&](const std::string& text) {
    if (text != "Password error ???") return;
    world_->message_pump().Post([&] {
      view_.SetPasswordText(kPassword);
      form_->OKCmd_Click();
    });
  };
  std::vector<std::string> at_hide;
  view_.on_hide = [&] { at_hide = Opcodes(); };
  Login("wrong");
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1].text, "Password verify successfully !!!");
  EXPECT_TRUE(form_->unloaded());
  // The second login began only after the first had ended.
  EXPECT_EQ(std::count(at_hide.begin(), at_hide.end(), "74"), 2);
  EXPECT_EQ(world_->open_handles(), open_before);
  EXPECT_EQ(world_->stray_closes(), 0u);
}

class LockedOutTest : public FormTest {
 protected:
  LockedOutTest() : FormTest(World(2002, {{"max_tries", 1}})) {}
};

TEST_F(LockedOutTest, NoVerdictShowsNothingAndKeepsTheButtonsDisabled) {
  form_->Form_Load();
  Login("wrong");  // the one failed try allowed
  ASSERT_EQ(view_.messages.size(), 1u);
  Login(kPassword);  // now the controller gives no verdict
  EXPECT_EQ(view_.messages.size(), 1u);
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_FALSE(view_.cancel_enabled);
  EXPECT_FALSE(form_->unloaded());
}

struct VersionCase {
  const char* name;
  int version;
  bool test_unit_ready;
};

class VerdictVersionTest : public FormTest, public ::testing::WithParamInterface<VersionCase> {
 protected:
  VerdictVersionTest() : FormTest(World(GetParam().version)) {}
};

TEST_P(VerdictVersionTest, TestUnitReadyAfterTheVerdictOnlyOnWindows2000) {
  form_->Form_Load();
  for (const std::string& password : {std::string("wrong"), std::string(kPassword)}) {
    auto before = Opcodes().size();
    Login(password);
    auto ops = Opcodes();
    // Between the verdict read (75) and whatever follows it.
    auto verdict = std::find(ops.begin() + static_cast<long>(before), ops.end(), "75");
    ASSERT_NE(verdict, ops.end());
    bool tur = verdict + 1 != ops.end() && *(verdict + 1) == "00";
    EXPECT_EQ(tur, GetParam().test_unit_ready) << password;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, VerdictVersionTest,
                         ::testing::Values(VersionCase{"Windows2000", 2000, true},
                                           VersionCase{"WindowsXp", 2002, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class AspiPathTest : public FormTest {
 protected:
  AspiPathTest() : FormTest(World(98)) {}
};

TEST_F(AspiPathTest, WholeLoginOnTheAspiPath) {
  form_->Form_Load();
  ASSERT_FALSE(form_->ended()) << (view_.messages.empty() ? "" : view_.messages[0].text);
  EXPECT_EQ(view_.user, kUser);
  Login(kPassword);
  EXPECT_EQ(view_.messages.back(), (Shown{"Password verify successfully !!!", 0x40, "Lockpad"}));
  EXPECT_EQ(Opcodes().back(), "97");
}

class UnreadableAspiStatusTest : public FormTest {
 protected:
  static nlohmann::json Unreadable() { return World(98); }
  UnreadableAspiStatusTest() : FormTest(Unreadable()) {
    world_->disk("flash")->Replace(platform::scsi::kVendorStatusRead, [](sim::Command& c) {
      c.CheckCondition(
          {platform::scsi::kSenseIllegalRequest, platform::scsi::kAscInvalidFieldInCdb});
    });
  }
};

TEST_F(UnreadableAspiStatusTest, CountsAsNoDisk) {
  form_->Form_Load();
  EXPECT_TRUE(form_->ended());
  EXPECT_EQ(view_.messages, (std::vector<Shown>{{"No USB Disk ?", 0x10, "USB DISK APPLICATION"}}));
}

TEST_F(FormTest, UnloadableLibraryShowsErrorAndLeavesTheButtons) {
  // Discovery found the disk; then xferlink cannot be had at the login.
  form_->Form_Load();
  lockpad::ProgramState& state = program();
  state.xferlink = lockpad::DeclaredLibrary("xferlink-absent.dll");
  Login(kPassword);
  EXPECT_EQ(view_.messages, (std::vector<Shown>{{"error !!!", 0, "Lockpad"}}));
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_FALSE(view_.cancel_enabled);
  EXPECT_FALSE(form_->unloaded());
}

}  // namespace
