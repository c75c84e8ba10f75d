// The login form as a native Windows window with MessageBoxA boxes.
#pragma once

#include <string>

#include "security_ap.h"

namespace lockpad {

class Win32View : public FormView {
 public:
  Win32View();
  ~Win32View() override;

  // Shows the form and runs its messages until it is unloaded.
  void Run(SecurityAP& form);

  void SetUserText(const std::string& text) override;
  std::string UserText() const override;
  void SetPasswordText(const std::string& text) override;
  std::string PasswordText() const override;
  void SetPasswordMask(char mask) override;
  void SetOkEnabled(bool enabled) override;
  void SetCancelEnabled(bool enabled) override;
  void Hide() override;
  void Unload() override;
  void ShowMessage(const std::string& text, std::uint32_t style, const std::string& title) override;
  void SendKeys(const std::string& keys) override;

  struct Controls;

 private:
  Controls* controls_;
};

}  // namespace lockpad
