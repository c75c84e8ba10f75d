// The message loop of the machines whose windows live in the process: real
// Linux and the simulated machine answer alike.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windowing.h"
#include "support/sim_fixture.h"
#if !defined(_WIN32)
#include "linux/linux_windowing.h"
#endif

namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::Msg;
using platform::WParam;

constexpr std::uint32_t kFirst = platform::kWmUser + 1;
constexpr std::uint32_t kSecond = platform::kWmUser + 2;
// Ends the loop of RunLoop, should a WM_QUIT have failed to.
constexpr std::uint32_t kStop = platform::kWmUser + 3;

LResult PLATFORM_CALLBACK QuietProc(Hwnd, std::uint32_t, WParam, LParam) { return 0; }

// One machine's windows, for the length of one test.
class MachineWindows {
 public:
  virtual ~MachineWindows() = default;
  virtual platform::Windowing& windowing() = 0;
};

class SimulatedWindows : public MachineWindows {
 public:
  SimulatedWindows() : world_(testing_support::ThreeDiskWorld()) {}
  platform::Windowing& windowing() override { return (*world_).windowing(); }

 private:
  testing_support::SimWorld world_;
};

#if !defined(_WIN32)
class LinuxWindows : public MachineWindows {
 public:
  platform::Windowing& windowing() override { return windowing_; }

 private:
  platform::LinuxWindowing windowing_{std::nullopt, false};
};
#endif

struct Machine {
  const char* name;
  std::function<std::unique_ptr<MachineWindows>()> make;
};

void PrintTo(const Machine& machine, std::ostream* out) { *out << machine.name; }

const Machine kMachines[] = {
    {"Simulated", [] { return std::make_unique<SimulatedWindows>(); }},
#if !defined(_WIN32)
    {"Linux", [] { return std::make_unique<LinuxWindows>(); }},
#endif
};

class MessageLoopTest : public ::testing::TestWithParam<Machine> {
 protected:
  MessageLoopTest() : machine_(GetParam().make()) {
    platform::WndClassA wnd_class{};
    wnd_class.lpfnWndProc = QuietProc;
    wnd_class.lpszClassName = "LoopTestWindow";
    registered_ = windowing().RegisterClassA(&wnd_class) != 0;
  }

  platform::Windowing& windowing() { return machine_->windowing(); }

  Hwnd NewWindow() {
    return windowing().CreateWindowExA(0, "LoopTestWindow", "loop", 0, 0, 0, 100, 100, 0, 0,
                                       windowing().ProgramInstance(), nullptr);
  }

  // Runs the loop as a program does, to its end; every message it took.
  std::vector<Msg> RunLoop(int* result) {
    std::vector<Msg> taken;
    Msg msg{};
    while ((*result = windowing().GetMessageA(&msg, 0, 0, 0)) > 0) {
      taken.push_back(msg);
      if (msg.message == kStop) windowing().PostQuitMessage(9);
    }
    taken.push_back(msg);
    return taken;
  }

  std::unique_ptr<MachineWindows> machine_;
  bool registered_ = false;
};

TEST_P(MessageLoopTest, PostedQuitEndsTheLoopAfterWhatCameBefore) {
  ASSERT_TRUE(registered_);
  Hwnd window = NewWindow();
  ASSERT_NE(window, 0);
  ASSERT_TRUE(windowing().PostMessageA(window, kFirst, 1, 2));
  // A WM_QUIT that someone posts, with no window, as another thread might.
  ASSERT_TRUE(windowing().PostMessageA(0, platform::kWmQuit, 7, 0));
  ASSERT_TRUE(windowing().PostMessageA(window, kSecond, 0, 0));
  windowing().PostQuitMessage(3);

  int result = -1;
  auto taken = RunLoop(&result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].hwnd, window);
  EXPECT_EQ(taken[0].message, kFirst);
  EXPECT_EQ(taken[0].wParam, 1u);
  EXPECT_EQ(taken[0].lParam, 2);
  EXPECT_EQ(taken[1].message, platform::kWmQuit);
  EXPECT_EQ(taken[1].wParam, 7u);

  // What was posted after it waits for the next loop, which
  // PostQuitMessage ends with its exit code.
  taken = RunLoop(&result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].message, kSecond);
  EXPECT_EQ(taken[1].message, platform::kWmQuit);
  EXPECT_EQ(taken[1].wParam, 3u);
  EXPECT_TRUE(windowing().DestroyWindow(window));
}

TEST_P(MessageLoopTest, PostingWakesTheThreadThatOwnsTheWindow) {
  ASSERT_TRUE(registered_);
  std::promise<Hwnd> made;
  int result = -1;
  std::vector<Msg> taken;
  std::thread owner([&] {
    Hwnd window = NewWindow();
    made.set_value(window);
    if (window == 0) return;
    taken = RunLoop(&result);
    windowing().DestroyWindow(window);
  });
  Hwnd window = made.get_future().get();
  if (window == 0) {
    owner.join();
    FAIL() << "the owner could not make its window";
  }
  // The owner waits in its loop, or is about to: either way it takes both.
  EXPECT_TRUE(windowing().PostMessageA(window, kFirst, 0, 0));
  EXPECT_TRUE(windowing().PostMessageA(window, platform::kWmQuit, 0, 0));
  EXPECT_TRUE(windowing().PostMessageA(window, kStop, 0, 0));
  owner.join();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].message, kFirst);
  EXPECT_EQ(taken[1].message, platform::kWmQuit);
  // Nothing was left for this thread.
  windowing().PostQuitMessage(0);
  taken = RunLoop(&result);
  EXPECT_EQ(taken.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothMachines, MessageLoopTest, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
