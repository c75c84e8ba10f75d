// Whole logins on the simulated machine, one path each: the login form with
// a recording view, xferlink loaded by its file name (Windows 2000) or the
// simulated ASPI layer (Windows 98), the reset library's stand-in, and the
// simulated controller judging what reaches it. The bus trace is checked
// byte for byte against the sectors as the controller's protocol frames them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credential_codec/cipher.h"
#include "credential_codec/sectors.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "program_state.h"
#include "security_ap.h"
#include "support/recording_view.h"
#include "support/sim_fixture.h"
#include "windows_version.h"

namespace {

using testing_support::Shown;
using Sector = std::array<std::uint8_t, 512>;

constexpr char kUser[] = "Ada Lovelace";
constexpr char kPassword[] = "analytical";

struct PathCase {
  const char* name;
  nlohmann::json version;
  bool library;
};

const PathCase kWindows2000{"LibraryPath", {{"platform", 2}, {"major", 5}, {"minor", 0}}, true};
const PathCase kWindows98{"AspiPath", {{"platform", 1}, {"major", 4}, {"minor", 10}}, false};

nlohmann::json LoginWorld(const PathCase& path) {
  auto world = testing_support::ThreeDiskWorld();
  world["disks"]["flash"] = {{"kind", "flash"},
                             {"blocks", 2048},
                             {"credential", {{"user", kUser}, {"password", kPassword}}},
                             {"max_tries", 3}};
  world["aspi"] = {
      {"adapters",
       {{{"identifier", "aic78xx"}, {"targets", {{"0", {{"disk", "hdd0"}}}}}},
        {{"identifier", "NrvPDR"},
         {"targets", {{"0", {{"disk", "hdd1"}, {"type", 5}}}, {"2", {{"disk", "flash"}}}}}}}}};
  world["hubcycle"] = {{"results", {1, 1, 0, 0, 1}}};
  world["version"] = path.version;
  world["clock"] = {{"date", "2002-03-04"}, {"time", "16:20:10.000"}};
  return world;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  return platform::FromHexText(hex).value_or(std::vector<std::uint8_t>{});
}

// The login request as the controller's protocol frames it: block 0 outside
// the record; from offset 128 the key byte, the enciphered password masked
// bit by bit in place, a marker pair, the user name masked with bits 0 to 6
// of the key, a marker pair and the key byte again.
Sector FramedRequest(const Sector& block0, std::uint8_t s, const std::string& password,
                     const std::string& user) {
  std::string field_a = credential_codec::EncipherPassword(password);
  return credential_codec::BuildLoginRequest(block0, s, credential_codec::AsBytes(field_a), user);
}

class LoginE2eTest : public ::testing::TestWithParam<PathCase> {
 protected:
  LoginE2eTest() : world_(LoginWorld(GetParam())) {
    lockpad::ResetProgramState();
    // Block 0 as a formatted disk has it: a pattern, and its signature.
    for (std::size_t i = 0; i < block0_.size(); ++i) {
      block0_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    block0_[510] = 0x55;
    block0_[511] = 0xAA;
    flash().WriteBlocks(0, 1, block0_.data());
    form_ = std::make_unique<lockpad::SecurityAP>(view_);
    view_.form = form_.get();
  }
  ~LoginE2eTest() override {
    form_.reset();
    lockpad::ResetProgramState();
  }

  sim::Disk& flash() { return *world_->disk("flash"); }
  bool Unlocked() { return flash().state().value("unlocked", false); }

  // The commands that reached the flash disk.
  std::vector<nlohmann::json> FlashCommands() {
    std::vector<nlohmann::json> commands;
    for (auto& record : world_.TraceAsSent()) {
      if (record["disk"] == "flash") commands.push_back(record);
    }
    return commands;
  }
  static int Opcode(const nlohmann::json& record) {
    return std::stoi(record["cdb"].get<std::string>().substr(0, 2), nullptr, 16);
  }

  // Types the password and presses OK.
  void LogIn(const std::string& password) {
    view_.SetPasswordText(password);
    form_->OKCmd_Click();
  }

  std::vector<int> HubcycleResults() {
    std::vector<int> results;
    std::ifstream in(world_->call_log_path());
    std::string line;
    while (std::getline(in, line)) {
      auto record = nlohmann::json::parse(line);
      if (record.value("library", "") == "hubcycle.dll") results.push_back(record["result"]);
    }
    return results;
  }

  testing_support::SimWorld world_;
  Sector block0_;
  testing_support::RecordingView view_;
  std::unique_ptr<lockpad::SecurityAP> form_;
};

const Shown kAccepted{"Password verify successfully !!!", 0x40, "Lockpad"};
const Shown kRejected{"Password error ???", 0x10, "Lockpad"};

TEST_P(LoginE2eTest, AWholeLoginByteForByte) {
  form_->Form_Load();
  ASSERT_FALSE(form_->ended());
  EXPECT_EQ(view_.user, kUser);
  EXPECT_TRUE(view_.messages.empty());

  LogIn(kPassword);
  EXPECT_EQ(view_.messages, std::vector<Shown>{kAccepted});
  EXPECT_EQ(view_.visible_at_message, std::vector<bool>{false});  // hidden before the unlock
  EXPECT_TRUE(form_->unloaded());
  EXPECT_EQ(Unlocked(), true);
  EXPECT_EQ(world_->open_handles(), 0u);

  auto commands = FlashCommands();
  std::vector<int> opcodes;
  for (const auto& c : commands) opcodes.push_back(Opcode(c));
  if (GetParam().library) {
    // Discovery's status read; the exchange; TEST UNIT READY on Windows 2000;
    // the unlock read, whose reply stays in the transfer file.
    EXPECT_EQ(opcodes, (std::vector<int>{0x75, 0x28, 0x74, 0x75, 0x00, 0x97}));
    auto reply = world_.DriveCFile("xferlink.bin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(FromHex(commands.back()["data"]),
              std::vector<std::uint8_t>(reply->begin(), reply->end()));
    EXPECT_EQ(HubcycleResults(), (std::vector<int>{1, 1, 0, 0, 1}));
  } else {
    // Discovery's read at adapter 1, target 2, and start-up's second one.
    EXPECT_EQ(opcodes, (std::vector<int>{0x75, 0x75, 0x28, 0x74, 0x75, 0x97}));
    for (const auto& c : commands) {
      EXPECT_EQ(c["ha_id"], 1);
      EXPECT_EQ(c["target_id"], 2);
    }
    EXPECT_TRUE(HubcycleResults().empty());
  }
  const std::map<int, std::string> cdbs = {{0x75, "75000000000000000000"},
                                           {0x28, "28000000000000000100"},
                                           {0x74, "74000000000000000000"},
                                           {0x00, "00000000000000000000"},
                                           {0x97, "97000000000000000000"}};
  for (const auto& c : commands) {
    EXPECT_EQ(c["cdb"].get<std::string>().substr(0, 20), cdbs.at(Opcode(c)));
  }

  // The request: block 0 as the template, the key the clock's seconds after
  // the one-second wait.
  auto request = std::find_if(commands.begin(), commands.end(),
                              [](const nlohmann::json& c) { return Opcode(c) == 0x74; });
  ASSERT_NE(request, commands.end());
  auto bytes = FromHex((*request)["data"]);
  ASSERT_EQ(bytes.size(), 512u);
  std::uint8_t s = bytes[128];
  EXPECT_GE(s, 11);
  EXPECT_LE(s, 12);
  Sector expected = FramedRequest(block0_, s, kPassword, kUser);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST_P(LoginE2eTest, ARejectionThenTheRightPassword) {
  form_->Form_Load();
  LogIn("analytic");
  EXPECT_EQ(view_.messages, std::vector<Shown>{kRejected});
  EXPECT_EQ(view_.password, "");
  EXPECT_TRUE(view_.ok_enabled);
  EXPECT_TRUE(view_.cancel_enabled);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(Unlocked(), false);

  LogIn(kPassword);
  EXPECT_EQ(view_.messages, (std::vector<Shown>{kRejected, kAccepted}));
  EXPECT_TRUE(form_->unloaded());
  EXPECT_EQ(Unlocked(), true);
}

TEST_P(LoginE2eTest, NoVerdictLeavesTheButtonsDisabled) {
  form_->Form_Load();
  // The verdict read fails on its way: the third command of the exchange.
  if (GetParam().library) {
    world_.AddFault(
        {{"op", "DeviceIoControl"}, {"target", "flash"}, {"status", 2}, {"from", 3}, {"count", 1}});
  } else {
    world_.AddFault({{"op", "SendASPI32CommandEx"},
                     {"target", "flash"},
                     {"status", 4},
                     {"from", 3},
                     {"count", 1}});
  }
  LogIn(kPassword);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_FALSE(view_.cancel_enabled);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(world_->open_handles(), 0u);
}

TEST_P(LoginE2eTest, TheControllerLocksOutAfterThreeWrongPasswords) {
  form_->Form_Load();
  for (int i = 0; i < 3; ++i) LogIn("guess" + std::to_string(i));
  EXPECT_EQ(view_.messages, (std::vector<Shown>{kRejected, kRejected, kRejected}));
  LogIn(kPassword);
  // The locked-out controller gives no verdict: no message, and the form
  // waits with its buttons disabled.
  EXPECT_EQ(view_.messages.size(), 3u);
  EXPECT_FALSE(view_.ok_enabled);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(Unlocked(), false);
}

// After start-up, replies that never fully arrive. The start-up reply, whose
// status byte means "a password is set", is still in the buffer and must not
// be read as the verdict of a wrong password.
TEST_P(LoginE2eTest, AWrongPasswordIsNotAcceptedWhenDriveCTakesNoMoreWrites) {
  form_->Form_Load();
  ASSERT_EQ(view_.user, kUser);
  world_.AddFault({{"op", "FWrite"}});  // no dump can be written
  LogIn("not the password");
  EXPECT_EQ(std::count(view_.messages.begin(), view_.messages.end(), kAccepted), 0);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(Unlocked(), false);
}

TEST_P(LoginE2eTest, AWrongPasswordIsNotAcceptedWhenTheDiskAnswersShort) {
  form_->Form_Load();
  ASSERT_EQ(view_.user, kUser);
  // Every command moves 100 bytes of its sector, with GOOD status.
  world_.AddFault({{"op", GetParam().library ? "DeviceIoControl" : "SendASPI32CommandEx"},
                   {"target", "flash"},
                   {"moved", 100}});
  LogIn("not the password");
  EXPECT_EQ(std::count(view_.messages.begin(), view_.messages.end(), kAccepted), 0);
  EXPECT_FALSE(form_->unloaded());
  EXPECT_EQ(Unlocked(), false);
}

// The worlds that come with the program, one for each path, to try by hand.
TEST(ShippedWorldsTest, EachLogsInOnItsPath) {
  const char* source = std::getenv("LOCKPAD_SOURCE_DIR");
  for (const char* name : {"windows2000.json", "windows98.json"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/worlds/" + name);
    ASSERT_TRUE(in);
    testing_support::SimWorld world(nlohmann::json::parse(in));
    lockpad::ResetProgramState();
    {
      testing_support::RecordingView view;
      lockpad::SecurityAP form(view);
      view.form = &form;
      form.Form_Load();
      ASSERT_FALSE(form.ended());
      EXPECT_EQ(view.user, "owner");
      view.SetPasswordText("lockpad");
      form.OKCmd_Click();
      EXPECT_EQ(view.messages, std::vector<Shown>{kAccepted});
      EXPECT_EQ(world->disk("flash")->state().value("unlocked", false), true);
    }
    lockpad::ResetProgramState();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LoginE2eTest, testing::Values(kWindows2000, kWindows98),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
