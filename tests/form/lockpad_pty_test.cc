// The built lockpad in its terminal view on a pseudo-terminal, as a person at
// a terminal meets it: the password is typed with echo off, and the terminal
// gets its echo back however the program ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "support/sim_fixture.h"

namespace {

// A program running on the slave side of a pseudo-terminal; the test holds
// the master side, types into it and reads what the program shows.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      // The terminal view, whatever display the test itself runs under.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("QT_QPA_PLATFORM");
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& output() const { return output_; }

  // Reads until `text` appears after what earlier waits consumed; false when
  // the program ends first (or, as a guard against a hang, after 30 s).
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto found = output_.find(text, consumed_);
      if (found != std::string::npos) {
        consumed_ = found + text.size();
        return true;
      }
      if (!ReadSome(deadline)) return false;
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool EchoOn() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(master_, &settings), 0);
    return (settings.c_lflag & ECHO) != 0;
  }

  // Reads to the end of the program's output and returns its wait status.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadSome(deadline)) {
    }
    int status = -1;
    if (waitpid(pid_, &status, 0) == pid_) exited_ = true;
    return status;
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[256];
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;  // EIO once the slave side is closed
    output_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t consumed_ = 0;
};

class LockpadPtyTest : public ::testing::Test {
 protected:
  LockpadPtyTest() : folder_(testing_support::MakeTempFolder()) {
    auto world = testing_support::ThreeDiskWorld();
    world["disks"]["flash"] = {{"kind", "flash"},
                               {"blocks", 2048},
                               {"credential", {{"user", "owner"}, {"password", "demo"}}}};
    std::ofstream(folder_ / "world.json") << world.dump();
  }
  ~LockpadPtyTest() override { std::filesystem::remove_all(folder_); }

  std::vector<std::string> Command() const {
    return {std::string(LOCKPAD_BINARY_DIR) + "/bin/lockpad", "--text",
            "--simulate=" + (folder_ / "world.json").string()};
  }

  bool Unlocked() {
    std::ifstream in(folder_ / "world" / "disks" / "flash.state.json");
    return in && nlohmann::json::parse(in).value("unlocked", false);
  }

  std::filesystem::path folder_;
};

TEST_F(LockpadPtyTest, ThePasswordIsTypedWithoutEchoAndAskedAgainAfterARejection) {
  Terminal terminal(Command());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.WaitFor("User Name: owner")) << terminal.output();
  ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.output();
  EXPECT_FALSE(terminal.EchoOn());
  terminal.Type("wrong\r");
  ASSERT_TRUE(terminal.WaitFor("Lockpad: Password error ???")) << terminal.output();
  ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.output();
  EXPECT_FALSE(terminal.EchoOn());
  terminal.Type("demo\r");
  ASSERT_TRUE(terminal.WaitFor("Lockpad: Password verify successfully !!!")) << terminal.output();
  int status = terminal.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Neither password ever reached the screen.
  EXPECT_EQ(terminal.output().find("wrong"), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.output().find("demo"), std::string::npos) << terminal.output();
  EXPECT_TRUE(Unlocked());
}

TEST_F(LockpadPtyTest, TheTerminalGetsItsEchoBackHoweverTheProgramEnds) {
  struct Case {
    const char* name;
    const char* keys;
    bool killed_by_interrupt;
  };
  for (const Case& c : {Case{"Ctrl-D, the close box", "\x04", false},
                        Case{"Ctrl-C, the interrupt", "\x03", true}}) {
    SCOPED_TRACE(c.name);
    Terminal terminal(Command());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("Password: ")) << terminal.output();
    ASSERT_FALSE(terminal.EchoOn());
    terminal.Type(c.keys);
    int status = terminal.Wait();
    if (c.killed_by_interrupt) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGINT);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(terminal.EchoOn());
    EXPECT_FALSE(Unlocked());
  }
}

}  // namespace
