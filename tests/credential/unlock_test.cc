// CompleteUnlock: the 0x97 read after an accepted password and, on Windows
// 2000, the two series of calls into the reset library around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aspi_path.h"
#include "credential.h"
#include "credential_fixture.h"
#include "library_path.h"
#include "platform/hubcycle.h"
#include "powers_of_two.h"
#include "program_state.h"
#include "windows_version.h"

namespace {

using credential_testing::CredentialTest;
using credential_testing::kAspiPath;
using credential_testing::kLibraryPath;
using credential_testing::kPassword;
using credential_testing::kUser;
using credential_testing::Path;
using credential_testing::PathCase;
using credential_testing::PathName;

constexpr PathCase kWindows2000{"Windows2000", Path::kLibrary, lockpad::kWindows2000};

// Counts the rounds of the message pump.
class CountingHook : public platform::UiHook {
 public:
  void ProcessPendingEvents() override { ++rounds; }
  bool WaitForEvents(std::uint32_t) override { return false; }
  int rounds = 0;
};

// A reset library of the test's own: answers from a script and notes, for
// each call, how many commands had reached the disk and how many rounds the
// message pump had run.
struct Recorder {
  std::vector<std::int16_t> results;
  std::int16_t then = 1;
  struct Call {
    std::size_t commands;
    int pumps;
  };
  std::vector<Call> calls;
  std::function<std::size_t()> commands;
  CountingHook* hook = nullptr;
};
Recorder* recorder = nullptr;

std::int16_t LOCKPAD_HUBCYCLE_CALL RecordedKillExe() {
  std::size_t n = recorder->calls.size();
  recorder->calls.push_back({recorder->commands(), recorder->hook->rounds});
  return n < recorder->results.size() ? recorder->results[n] : recorder->then;
}

class UnlockTest : public CredentialTest {
 protected:
  UnlockTest() {
    // The size of the bus trace tells whether the 0x97 read has been sent.
    recorder_.commands = [this] {
      std::error_code ec;
      return static_cast<std::size_t>(std::filesystem::file_size(world_->bus_trace_path(), ec));
    };
    recorder_.hook = &hook_;
    recorder = &recorder_;
    previous_hook_ = platform::SetUiHook(&hook_);
    world_->AddLibrary(platform::kHubcycleLibrary,
                       {{platform::kKillExe2000Entry, reinterpret_cast<void*>(&RecordedKillExe)}});
  }
  ~UnlockTest() override {
    platform::SetUiHook(previous_hook_);
    recorder = nullptr;
  }

  // Logs in, then completes the unlock; returns what the recorder notes of
  // the disk's commands at the start of the unlock step.
  std::size_t LogInAndUnlock() {
    EXPECT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0xA0);
    std::size_t before = recorder_.commands();
    lockpad::CompleteUnlock();
    return before;
  }

  // Calls made before the 0x97 read and after it.
  std::pair<std::size_t, std::size_t> CallsAround(std::size_t before) {
    std::size_t early = 0, late = 0;
    for (const auto& call : recorder_.calls) (call.commands == before ? early : late)++;
    return {early, late};
  }

  Recorder recorder_;
  CountingHook hook_;
  platform::UiHook* previous_hook_ = nullptr;
};

TEST_P(UnlockTest, ReadsWith0x97AndOpensTheMedium) {
  program().gabUnlockReply.fill(0xEE);
  LogInAndUnlock();
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x28, 0x74, 0x75, 0x97}));
  auto unlock = Commands(0x97);
  ASSERT_EQ(unlock.size(), 1u);
  EXPECT_EQ(unlock[0]["cdb"].get<std::string>().substr(0, 20), "97000000000000000000");
  EXPECT_EQ(unlock[0]["direction"], "in");
  EXPECT_EQ(unlock[0]["length"], 512);
  EXPECT_EQ(unlock[0]["status"], 0);
  std::vector<std::uint8_t> block(512);
  if (library_path()) {
    // The reply stays in the transfer file; the unlock area is only cleared.
    auto file = world_.DriveCFile("xferlink.bin");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 512u);
    EXPECT_EQ(static_cast<std::uint8_t>((*file)[128]), 0xA0);
    for (auto b : program().gabUnlockReply) ASSERT_EQ(b, 0);
    // The medium is open now: a block past the first can be read.
    EXPECT_EQ(lockpad::xferlink_dll::fnDskcmd_Read(program().glDiskHandle, 1, 5), 1);
  } else {
    EXPECT_EQ(program().gabUnlockReply[128], 0xA0);
    EXPECT_EQ(lockpad::AspiReadSectors(1, 5, block.data()), 1);
  }
}

TEST_P(UnlockTest, AFailedReadIsSkipped) {
  ASSERT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0xA0);
  FailCommands(1);  // the read with 0x97
  std::int64_t start = world_->clock().now();
  lockpad::CompleteUnlock();
  EXPECT_EQ(Opcodes().back(), 0x97);
  EXPECT_GT(world_->clock().now() - start, 500);  // the half-second wait all the same
  std::vector<std::uint8_t> block(512);
  if (library_path()) {
    EXPECT_EQ(lockpad::xferlink_dll::fnDskcmd_Read(program().glDiskHandle, 1, 5), 0);
  } else {
    EXPECT_EQ(lockpad::AspiReadSectors(1, 5, block.data()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, UnlockTest, testing::Values(kLibraryPath, kWindows2000, kAspiPath),
                         PathName);

// Only Windows 2000 calls the reset library.
using NoResetLibraryTest = UnlockTest;

TEST_P(NoResetLibraryTest, CallsNoResetLibrary) {
  LogInAndUnlock();
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(Commands(0x97).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, NoResetLibraryTest, testing::Values(kLibraryPath, kAspiPath),
                         PathName);

using ResetLibraryTest = UnlockTest;

TEST_P(ResetLibraryTest, TwoSeriesOfCallsAroundTheRead) {
  recorder_.results = {1, 1, 0, 0, 1};
  std::size_t before = LogInAndUnlock();
  ASSERT_EQ(recorder_.calls.size(), 5u);
  EXPECT_EQ(CallsAround(before), std::make_pair(std::size_t{3}, std::size_t{2}));
  // The first series lets no window message run; the second runs the
  // pending ones before every call.
  const auto& calls = recorder_.calls;
  EXPECT_EQ(calls[0].pumps, calls[2].pumps);
  EXPECT_GT(calls[3].pumps, calls[2].pumps);
  EXPECT_EQ(calls[4].pumps, calls[3].pumps + 1);
}

TEST_P(ResetLibraryTest, EachSeriesEndsAfterItsRounds) {
  struct {
    std::int16_t answer;  // of every call
    std::size_t early, late;
  } cases[] = {{1, 100, 1}, {0, 1, 3000}, {7, 100, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    recorder_.calls.clear();
    recorder_.results.clear();
    recorder_.then = c.answer;
    std::size_t before = LogInAndUnlock();
    EXPECT_EQ(CallsAround(before), std::make_pair(c.early, c.late));
  }
}

TEST_P(ResetLibraryTest, AFailingCallIsSkippedAndCountsAsARound) {
  // The entry cannot be found for the first `failing` calls; the library
  // answers 1 once it is reached.
  struct {
    int failing;
    std::size_t early, late;
  } cases[] = {{99, 1, 1}, {100, 0, 1}, {3099, 0, 1}, {3100, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    lockpad::ResetProgramState();  // binds the library afresh
    program().giOsVersion = lockpad::kWindows2000;
    program().giDiskIndex = 2;
    lockpad::InitPowersOfTwo();
    recorder_.calls.clear();
    recorder_.then = 1;
    world_.AddFault({{"op", "GetProcAddress"},
                     {"target", platform::kKillExe2000Entry},
                     {"from", 1},
                     {"count", c.failing}});
    std::size_t before = LogInAndUnlock();
    EXPECT_EQ(CallsAround(before), std::make_pair(c.early, c.late));
    EXPECT_EQ(Opcodes().back(), 0x97);  // the read all the same
    world_->faults().Clear();
  }
}

TEST_P(ResetLibraryTest, WithoutTheLibraryBothSeriesRunOutAndTheRestRuns) {
  world_.AddFault({{"op", "LoadLibraryA"}, {"target", "hubcycle.dll"}, {"when", "always"}});
  // The same step on Windows XP, without the series, from the same time of
  // day, is the measure.
  program().giOsVersion = lockpad::kWindowsXp;
  world_->clock().SetTimeOfDay(9, 30, 0, 0);
  LogInAndUnlock();
  int without_series = hook_.rounds;
  hook_.rounds = 0;
  program().giOsVersion = lockpad::kWindows2000;
  world_->clock().SetTimeOfDay(9, 30, 0, 0);
  std::int64_t start = world_->clock().now();
  LogInAndUnlock();
  EXPECT_EQ(Opcodes().back(), 0x97);
  EXPECT_GT(world_->clock().now() - start, 500);  // the half-second wait
  EXPECT_EQ(hook_.rounds - without_series, 3000);
  EXPECT_TRUE(recorder_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, ResetLibraryTest, testing::Values(kWindows2000), PathName);

// The reset library of the simulated machine answers from the world's script.
class ScriptedResetLibraryTest : public CredentialTest {
 protected:
  static nlohmann::json World() {
    auto world = credential_testing::FlashWorld();
    world["hubcycle"] = {{"results", {1, 1, 0, 5, 1}}, {"then", 9}};
    return world;
  }
  ScriptedResetLibraryTest() : CredentialTest(World()) {}

  std::vector<nlohmann::json> LoggedCalls() {
    std::vector<nlohmann::json> calls;
    std::ifstream in(world_->call_log_path());
    std::string line;
    while (std::getline(in, line)) {
      auto record = nlohmann::json::parse(line);
      if (record.value("library", "") == "hubcycle.dll") calls.push_back(record);
    }
    return calls;
  }
};

TEST_P(ScriptedResetLibraryTest, TheSeriesFollowTheScript) {
  ASSERT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0xA0);
  lockpad::CompleteUnlock();
  auto calls = LoggedCalls();
  std::vector<int> results;
  for (const auto& call : calls) {
    EXPECT_EQ(call["call"], "fnDskcmd2K_KillEXE");
    results.push_back(call["result"]);
  }
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 5, 1}));
  // The next run of the unlock goes on where the script stopped.
  lockpad::CompleteUnlock();
  EXPECT_EQ(LoggedCalls().size(), 5u + 100u + 3000u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScriptedResetLibraryTest, testing::Values(kWindows2000), PathName);

}  // namespace
