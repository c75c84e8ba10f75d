// SecurityAP, the login form: its start-up, its buttons and the messages it
// shows. It talks to its window only through FormView, so one form serves
// the Qt, Win32, terminal and recording views alike.
#pragma once

#include <cstdint>
#include <string>

namespace lockpad {

inline constexpr std::uint32_t kMbIconHand = 0x10;      // stop
inline constexpr std::uint32_t kMbIconAsterisk = 0x40;  // information
inline constexpr char kStartupTitle[] = "USB DISK APPLICATION";

// Overwrites every byte a text's buffer holds, up to its capacity, and
// empties it; the buffer stays. For a password and each copy of it, before
// the memory goes back to the heap, in a way the compiler cannot drop as
// dead stores.
void WipeText(std::string& text);

// The window of the form, as the form sees it.
class FormView {
 public:
  virtual ~FormView() = default;

  virtual void SetUserText(const std::string& text) = 0;
  virtual std::string UserText() const = 0;
  virtual void SetPasswordText(const std::string& text) = 0;
  // A copy of the typed password, made without leaving another behind; the
  // caller wipes it (WipeText) when done.
  virtual std::string PasswordText() const = 0;
  virtual void SetPasswordMask(char mask) = 0;
  virtual void SetOkEnabled(bool enabled) = 0;
  virtual void SetCancelEnabled(bool enabled) = 0;
  virtual void Hide() = 0;
  // Closes the window: the view runs Form_Unload, and its loop ends once the
  // running handler has returned.
  virtual void Unload() = 0;
  // A modal message box with a single OK button.
  virtual void ShowMessage(const std::string& text, std::uint32_t style,
                           const std::string& title) = 0;
  // The same box with one more line under its text: why it came to this and
  // what the user can do. A view without room for it shows the message alone.
  virtual void ShowExplainedMessage(const std::string& text, std::uint32_t style,
                                    const std::string& title, const std::string& /*why*/) {
    ShowMessage(text, style, title);
  }
  // Posts keystrokes ("{Tab}", "{ENTER}") to the active window's input
  // queue, without waiting for them to be processed.
  virtual void SendKeys(const std::string& keys) = 0;
};

class SecurityAP {
 public:
  explicit SecurityAP(FormView& view);
  ~SecurityAP();
  SecurityAP(const SecurityAP&) = delete;
  SecurityAP& operator=(const SecurityAP&) = delete;

  void Form_Load();
  void Form_Activate();
  void Form_Unload();
  void OKCmd_Click();
  void CancelCmd_Click();
  void PasswordTxt_Change();
  void PasswordTxt_KeyDown(std::int16_t key_code, std::int16_t shift);

  // Start-up gave up: the program ends at once, without showing the form and
  // without its unload handler.
  bool ended() const { return ended_; }
  // The form was unloaded: the program ends once the running handler returns.
  bool unloaded() const { return unloaded_; }

 private:
  // Shows the message that ends start-up, with the line that explains a
  // refusal of the system behind it, if there was one.
  void EndProgram(const std::string& text, std::uint32_t style);
  // What OK does: one whole login.
  void Login();

  FormView& view_;
  bool ended_ = false;
  bool unloaded_ = false;
  bool in_login_ = false;
  bool ok_pending_ = false;
};

}  // namespace lockpad
