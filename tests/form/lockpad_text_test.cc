// The built lockpad in its terminal view, end to end: the password on its
// input, the messages on its output, and the simulated disk's state after.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/sim_fixture.h"

namespace {

struct Outcome {
  int status;
  std::string out;
};

class LockpadTextTest : public ::testing::Test {
 protected:
  LockpadTextTest() : folder_(testing_support::MakeTempFolder()) {}
  ~LockpadTextTest() override { std::filesystem::remove_all(folder_); }

  void WriteWorld(nlohmann::json flash, nlohmann::json faults = nlohmann::json::array()) {
    auto world = testing_support::ThreeDiskWorld();
    world["disks"]["flash"] = std::move(flash);
    if (!faults.empty()) world["faults"] = std::move(faults);
    std::ofstream(folder_ / "world.json") << world.dump();
  }

  // `how` comes before the program: the environment it runs in.
  Outcome Lockpad(const std::string& input, const std::string& view = "--text",
                  const std::string& how = "") {
    std::ofstream(folder_ / "input") << input;
    std::string program = std::string(LOCKPAD_BINARY_DIR) + "/bin/lockpad";
    std::string command = how + " '" + program + "' " + view + " --simulate='" +
                          (folder_ / "world.json").string() + "' < '" +
                          (folder_ / "input").string() + "' 2>&1";
    Outcome run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    run.status = pclose(pipe);
    return run;
  }

  nlohmann::json DiskState() {
    std::ifstream in(folder_ / "world" / "disks" / "flash.state.json");
    return in ? nlohmann::json::parse(in) : nlohmann::json::object();
  }

  std::filesystem::path folder_;
};

nlohmann::json Flash(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json flash = {{"kind", "flash"},
                          {"blocks", 2048},
                          {"credential", {{"user", "owner"}, {"password", "demo"}}}};
  flash.update(extra);
  return flash;
}

TEST_F(LockpadTextTest, RejectionThenAcceptanceUnlocksTheDisk) {
  WriteWorld(Flash());
  Outcome run = Lockpad("wrong\ndemo\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("User Name: owner"), std::string::npos) << run.out;
  auto rejected = run.out.find("Lockpad: Password error ???");
  auto accepted = run.out.find("Lockpad: Password verify successfully !!!");
  ASSERT_NE(rejected, std::string::npos) << run.out;
  ASSERT_NE(accepted, std::string::npos) << run.out;
  EXPECT_LT(rejected, accepted);
  EXPECT_EQ(run.out.find("demo"), std::string::npos);  // the password is never shown
  EXPECT_EQ(DiskState().value("unlocked", false), true);
}

TEST_F(LockpadTextTest, EndOfInputIsTheCloseBox) {
  WriteWorld(Flash());
  Outcome run = Lockpad("");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("Password error"), std::string::npos);
  EXPECT_EQ(DiskState().value("unlocked", false), false);
}

TEST_F(LockpadTextTest, StartUpVerdictsEndTheProgram) {
  WriteWorld({{"kind", "flash"}, {"blocks", 2048}});  // no password
  Outcome run = Lockpad("demo\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("USB DISK APPLICATION: No Password in this USB Disk !"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Password:"), std::string::npos);  // no form
}

// A refusal of the system shows as one line right under the message that
// ends start-up; the message itself is the same.
TEST_F(LockpadTextTest, ARefusalIsExplainedUnderTheMessage) {
  struct Case {
    nlohmann::json fault;
    std::string message;
    std::string under;
  };
  const Case cases[] = {
      {{{"op", "CreateFileA"}, {"target", testing_support::FlashPath()}},
       "USB DISK APPLICATION: No USB Disk ?\n",
       "No access to " + testing_support::FlashPath() + ": install the lockpad package"},
      {{{"op", "DeviceIoControl"}, {"target", "flash"}, {"errno", "EPERM"}},
       "USB DISK APPLICATION: No Password in this USB Disk !\n",
       "The kernel refused the disk's vendor command on flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteWorld(Flash(), nlohmann::json::array({c.fault}));
    Outcome run = Lockpad("demo\n");
    EXPECT_EQ(run.status, 0);
    auto at = run.out.find(c.message);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.compare(at + c.message.size(), c.under.size(), c.under), 0) << run.out;
  }
}

TEST_F(LockpadTextTest, LockoutOutlivesTheProgram) {
  WriteWorld(Flash({{"max_tries", 2}}));
  Outcome first = Lockpad("a\nb\n");
  EXPECT_EQ(first.status, 0);
  // A new run: the controller still counts the tries and now gives no verdict.
  Outcome second = Lockpad("demo\n");
  EXPECT_EQ(second.out.find("successfully"), std::string::npos) << second.out;
  EXPECT_EQ(DiskState().value("unlocked", false), false);
}

TEST_F(LockpadTextTest, ADisplayThatCannotBeReachedLeavesTheTerminal) {
  // A stale DISPLAY (an SSH session's, say): no window, and no abort either.
  WriteWorld(Flash());
  for (const char* display : {":77", "localhost:77", "nonsense"}) {
    SCOPED_TRACE(display);
    Outcome run = Lockpad("demo\n", "", std::string("env -u WAYLAND_DISPLAY DISPLAY=") + display);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("cannot be reached; using the terminal"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Lockpad: Password verify successfully !!!"), std::string::npos)
        << run.out;
    std::filesystem::remove_all(folder_ / "world");  // locked again for the next display
  }
}

TEST_F(LockpadTextTest, AStoredNameCannotActOnTheTerminal) {
  // The name is the disk's to say: an escape sequence in it is shown, not sent.
  WriteWorld(Flash({{"credential",
                     {{"user",
                       "own\x1b]0;x\x07"
                       "er"},
                      {"password", "demo"}}}}));
  Outcome run = Lockpad("demo\n");
  EXPECT_NE(run.out.find("User Name: own\\x1b]0;x\\x07er"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.out.find("Password verify successfully !!!"), std::string::npos) << run.out;
}

TEST_F(LockpadTextTest, MalformedWorldIsReported) {
  std::ofstream(folder_ / "world.json") << "{ not json";
  Outcome run = Lockpad("");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("world.json"), std::string::npos) << run.out;
}

}  // namespace
