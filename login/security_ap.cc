#include "security_ap.h"

#include "credential.h"
#include "discovery.h"
#include "failing_steps.h"
#include "library_path.h"
#include "message_box.h"
#include "platform/os_error.h"
#include "platform/wipe.h"
#include "powers_of_two.h"
#include "program_state.h"
#include "wait.h"
#include "windows_version.h"

namespace lockpad {
namespace {

constexpr std::uint8_t kAccepted = 0xA0;
constexpr std::uint8_t kRejected = 0xB0;
constexpr std::int16_t kEnterKey = 13;

}  // namespace

void WipeText(std::string& text) {
  text.resize(text.capacity());
  platform::Wipe(text);
  text.clear();
}

SecurityAP::SecurityAP(FormView& view) : view_(view) {
  // Messages of the shared helpers (a failed wait, a failed event) appear
  // as this form's message boxes.
  Program().message_box = [this](const std::string& text, std::uint32_t style,
                                 const std::string& title) {
    view_.ShowMessage(text, style, title);
  };
}

SecurityAP::~SecurityAP() { Program().message_box = nullptr; }

void SecurityAP::EndProgram(const std::string& text, std::uint32_t style) {
  std::string why = platform::RefusalAdvice(Program().refusal);
  if (why.empty()) {
    view_.ShowMessage(text, style, kStartupTitle);
  } else {
    view_.ShowExplainedMessage(text, style, kStartupTitle, why);
  }
  ended_ = true;
}

void SecurityAP::Form_Load() {
  // A failing step is skipped; start-up goes on with the next one.
  SkipFailingStep([] { InitPowersOfTwo(); });
  SkipFailingStep([] { DetectWindowsVersion(); });
  SkipFailingStep([this] { view_.SetPasswordText(""); });
  SkipFailingStep([] { FindDisk(); });

  ProgramState& state = Program();
  if (state.glDiskHandle == 0) {
    EndProgram("No USB Disk ?", kMbIconHand);
    return;
  }
  if (!UsesLibraryPath()) {
    // The ASPI path reads the status again at the address discovery found;
    // the library path keeps what discovery read.
    SkipFailingStep([] { ReadCredentialRecord(); });
  }
  if (state.gbHasPassword != kFalse) {
    SkipFailingStep([&] { view_.SetUserText(state.gsUserName); });
  } else {
    EndProgram("No Password in this USB Disk !", kMbIconAsterisk);
  }
}

void SecurityAP::Form_Activate() { view_.SetPasswordText(""); }

void SecurityAP::Form_Unload() { unloaded_ = true; }

void SecurityAP::CancelCmd_Click() { view_.Unload(); }

void SecurityAP::PasswordTxt_Change() { view_.SetPasswordMask('*'); }

void SecurityAP::PasswordTxt_KeyDown(std::int16_t key_code, std::int16_t /*shift*/) {
  if (key_code == kEnterKey) {
    // To the next tab stop (OK), then press it.
    view_.SendKeys("{Tab}");
    view_.SendKeys("{ENTER}");
  }
}

void SecurityAP::OKCmd_Click() {
  // The final pause lets window messages run with the buttons enabled again
  // after a rejection: a click on OK there is taken once this login is over,
  // so that each login opens and closes the disk once.
  if (in_login_) {
    ok_pending_ = true;
    return;
  }
  in_login_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{in_login_};
  do {
    ok_pending_ = false;
    Login();
  } while (ok_pending_ && !unloaded_);
}

void SecurityAP::Login() {
  ProgramState& state = Program();
  // One handler for the whole login: a run-time error shows "error !!!" and
  // ends it, leaving the buttons as they are at that moment.
  try {
    if (state.gbDiskFound != kTrue) return;
    view_.SetOkEnabled(false);
    view_.SetCancelEnabled(false);
    bool closed = false;
    std::uint8_t verdict = [this] {
      // The view's copy of the password is wiped as soon as it has been
      // sent, or when sending it failed.
      std::string password = view_.PasswordText();
      struct Wiped {
        std::string& text;
        ~Wiped() { WipeText(text); }
      } wiped{password};
      return VerifyPassword(password, view_.UserText());
    }();
    if (verdict == kAccepted) {
      if (state.giOsVersion == kWindows2000)
        xferlink_dll::fnDskcmd_TestUnitReady(state.glDiskHandle);
      view_.Hide();
      CompleteUnlock();
      view_.SetPasswordText("");
      CloseDiskHandle();
      closed = true;
      view_.SetOkEnabled(true);
      view_.SetCancelEnabled(true);
      view_.ShowMessage("Password verify successfully !!!", kMbIconAsterisk, kAppTitle);
      view_.Unload();
    } else if (verdict == kRejected) {
      view_.SetPasswordText("");
      if (state.giOsVersion == kWindows2000)
        xferlink_dll::fnDskcmd_TestUnitReady(state.glDiskHandle);
      view_.ShowMessage("Password error ???", kMbIconHand, kAppTitle);
      view_.SetPasswordText("");
      view_.SetOkEnabled(true);
      view_.SetCancelEnabled(true);
    }
    // Any other verdict: no message, and both buttons stay disabled.
    WaitSeconds(0.5f);
    if (!closed) CloseDiskHandle();
  } catch (const platform::RuntimeError&) {
    view_.ShowMessage("error !!!", 0, kAppTitle);
  }
}

}  // namespace lockpad
