// A form view for tests: it keeps the controls' state and records, in order,
// everything the form does to its window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "security_ap.h"

namespace testing_support {

struct Shown {
  std::string text;
  std::uint32_t style;
  std::string title;
  std::string why;  // the line under the text, when the form explains a refusal
  friend bool operator==(const Shown&, const Shown&) = default;
};

class RecordingView : public lockpad::FormView {
 public:
  void SetUserText(const std::string& text) override { user = text; }
  std::string UserText() const override { return user; }
  void SetPasswordText(const std::string& text) override {
    if (text != password && form != nullptr) {
      password = text;
      form->PasswordTxt_Change();
    }
    password = text;
  }
  std::string PasswordText() const override { return password; }
  void SetPasswordMask(char mask) override { password_mask = mask; }
  void SetOkEnabled(bool enabled) override { ok_enabled = enabled; }
  void SetCancelEnabled(bool enabled) override { cancel_enabled = enabled; }
  void Hide() override {
    visible = false;
    events.push_back("hide");
    if (on_hide) on_hide();
  }
  void Unload() override {
    events.push_back("unload");
    if (form != nullptr && !form->unloaded()) form->Form_Unload();
  }
  void ShowMessage(const std::string& text, std::uint32_t style,
                   const std::string& title) override {
    messages.push_back({text, style, title});
    events.push_back("message:" + text);
    // What the user sees when the box is up.
    visible_at_message.push_back(visible);
    if (on_message) on_message(text);
  }
  void ShowExplainedMessage(const std::string& text, std::uint32_t style, const std::string& title,
                            const std::string& why) override {
    ShowMessage(text, style, title);
    messages.back().why = why;
  }
  void SendKeys(const std::string& keys) override { keys_sent.push_back(keys); }

  lockpad::SecurityAP* form = nullptr;
  // What a test does at these moments (read the bus, click on something).
  std::function<void()> on_hide;
  std::function<void(const std::string&)> on_message;
  std::string user;
  std::string password;
  char password_mask = 0;
  bool ok_enabled = true;
  bool cancel_enabled = true;
  bool visible = true;
  std::vector<Shown> messages;
  std::vector<bool> visible_at_message;
  std::vector<std::string> events;
  std::vector<std::string> keys_sent;
};

}  // namespace testing_support
