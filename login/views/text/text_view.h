// The login form in a terminal, for SSH and headless machines: it shows the
// stored user name, reads the password without echo (or a line of standard
// input when that is not a terminal), prints every message box as one line
// with its title, and treats the end of input as the close box.
#pragma once

#include <cstdio>
#include <string>

#include "security_ap.h"
#include "views/text/terminal_text.h"

namespace lockpad {

// A line typed at the terminal as the form's bytes: UTF-8 decoded, each
// character beyond Latin-1 as '?'; a line that is not UTF-8 is kept as is.
std::string FromTerminal(const std::string& typed);

class TextView : public FormView {
 public:
  TextView(std::FILE* in, std::FILE* out);

  // Runs the form until it is unloaded; the form's Form_Load has run.
  void Run(SecurityAP& form);

  void SetUserText(const std::string& text) override { user_ = text; }
  std::string UserText() const override { return user_; }
  void SetPasswordText(const std::string& text) override;
  std::string PasswordText() const override { return password_; }
  void SetPasswordMask(char) override {}  // nothing typed is ever shown
  void SetOkEnabled(bool enabled) override { ok_enabled_ = enabled; }
  void SetCancelEnabled(bool enabled) override { cancel_enabled_ = enabled; }
  void Hide() override {}
  void Unload() override;
  void ShowMessage(const std::string& text, std::uint32_t style, const std::string& title) override;
  void ShowExplainedMessage(const std::string& text, std::uint32_t style, const std::string& title,
                            const std::string& why) override;
  void SendKeys(const std::string&) override {}  // a line already ends with Enter

 private:
  // Shows `prompt`, then reads one line of input without its line break;
  // false at the end of input.
  bool ReadLine(const char* prompt, std::string& line, bool hidden);

  std::FILE* in_;
  std::FILE* out_;
  SecurityAP* form_ = nullptr;
  std::string user_;
  std::string password_;
  bool ok_enabled_ = true;
  bool cancel_enabled_ = true;
  bool unloading_ = false;
};

}  // namespace lockpad
