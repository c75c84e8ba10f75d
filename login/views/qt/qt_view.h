// The login form as a Qt Widgets window, for the Linux desktop.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "platform/message_pump.h"
#include "security_ap.h"

namespace lockpad {

class QtFormWindow;

class QtView : public FormView, public platform::UiHook {
 public:
  QtView();
  ~QtView() override;

  // Shows the form and runs its events until it is unloaded.
  void Run(SecurityAP& form);

  QtFormWindow& window() { return *window_; }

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
  void ShowExplainedMessage(const std::string& text, std::uint32_t style, const std::string& title,
                            const std::string& why) override;
  void SendKeys(const std::string& keys) override;

  // The platform's message pump drives Qt's events through these while the
  // form waits inside a handler.
  void ProcessPendingEvents() override;
  bool WaitForEvents(std::uint32_t milliseconds) override;

  // The form the window's events go to (null before Run and in tests that
  // drive the window alone).
  void Attach(SecurityAP* form);

 private:
  QtFormWindow* window_;
  platform::UiHook* previous_hook_ = nullptr;
};

// The window itself: six controls at the places the form fixes, 15 twips to
// the pixel.
class QtFormWindow : public QWidget {
 public:
  explicit QtFormWindow(QtView& view);

  QLabel* label2;  // "User Name"
  QLabel* label1;  // "Password"
  QLineEdit* user_txt;
  QLineEdit* password_txt;
  QPushButton* ok_cmd;
  QPushButton* cancel_cmd;

  SecurityAP* form = nullptr;
  bool unloading = false;
  bool replaying_keys = false;  // a key the form queued is being delivered

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QtView& view_;
};

}  // namespace lockpad
