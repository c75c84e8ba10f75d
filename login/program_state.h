// Module1: the login program's program-wide state, in one place, and the
// helpers that every part of the program shares.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "aspi_requests.h"
#include "platform/loader.h"
#include "platform/types.h"
#include "runtime_error.h"

namespace lockpad {

// Booleans that a caller can see are 16-bit, -1 for true.
using Bool16 = std::int16_t;
inline constexpr Bool16 kTrue = -1;
inline constexpr Bool16 kFalse = 0;

inline constexpr char kAppTitle[] = "Lockpad";
inline constexpr std::size_t kSectorBufferSize = 65536;
inline constexpr std::int16_t kNoDiskIndex = 26;

// A library bound by file name at the first call of each of its entry
// points. A library or entry point that cannot be found raises a run-time
// error at that call; the next call tries again.
class DeclaredLibrary {
 public:
  explicit DeclaredLibrary(std::string file_name) : file_name_(std::move(file_name)) {}

  void* Entry(const std::string& name);
  const std::string& file_name() const { return file_name_; }

 private:
  std::string file_name_;
  platform::Module module_ = nullptr;
  std::map<std::string, void*> entries_;
};

// How the program shows a message box (text, style, title); the form
// installs its view's. Without one the text goes to standard error.
using MessageBoxSink =
    std::function<void(const std::string& text, std::uint32_t style, const std::string& title)>;

struct ProgramState {
  std::int16_t giOsVersion = 0;  // 95, 98, 4, 2000, 2002 or 0
  std::int32_t glDiskHandle = 0;
  Bool16 gbDiskFound = kFalse;
  std::int16_t giDiskIndex = 0;
  std::int16_t giHaId = 0;
  std::int16_t giTargetId = 0;
  std::string gsDevicePath;
  std::string gsUserName;
  Bool16 gbHasPassword = kFalse;
  // The receive buffer of device reads: sector byte k at index k.
  std::array<std::uint8_t, kSectorBufferSize> gabSector{};
  std::array<std::uint8_t, 512> gabUnlockReply{};
  std::array<std::int32_t, 32> glPow2{};
  std::string gsCipherText;

  // The program's ties to the outside.
  DeclaredLibrary xferlink{"xferlink.dll"};
  DeclaredLibrary xferlink98{"xferlink98"};  // the ASPI layer
  AspiRequestStore aspi_requests;  // those the ASPI layer still holds
  DeclaredLibrary hubcycle{"hubcycle.dll"};  // the reset library
  MessageBoxSink message_box;
};

ProgramState& Program();
// Back to the state at program start (tests start every case there).
void ResetProgramState();

void ShowMessageBox(const std::string& text, std::uint32_t style = 0,
                    const std::string& title = kAppTitle);

// "number- description", as run-time errors are shown.
std::string ErrorText(const platform::RuntimeError& error);

// One step of a routine whose failing steps are skipped: a run-time error
// ends the step, and the routine goes on. False when the step failed.
template <typename Step>
bool SkipFailingStep(Step&& step) {
  try {
    step();
    return true;
  } catch (const platform::RuntimeError&) {
    return false;
  }
}

// The same, for routines that show the error before they go on.
template <typename Step>
bool ReportFailingStep(Step&& step) {
  try {
    step();
    return true;
  } catch (const platform::RuntimeError& error) {
    ShowMessageBox(ErrorText(error));
    return false;
  }
}

// Seconds since local midnight, as a single.
float Timer();

// Waits until a reading of the clock lies more than `seconds` after the
// first one (across midnight too), letting pending window messages run at
// each reading; between readings it sleeps until the next message or the
// deadline. A run-time error is shown, and the wait goes on.
void WaitSeconds(float seconds);

// `count` binary digits of n, least significant first when lsb_first is
// true; each digit halves n (toward zero) in the caller's variable.
std::string ToBitString(std::int16_t& n, std::int16_t count, Bool16 lsb_first);

// glPow2[i] = 2 to the i; entry 31 is the pattern with only the top bit.
void InitPowersOfTwo();

}  // namespace lockpad
