// Desktop notifications through org.freedesktop.Notifications on the
// session bus: one notification at a time, with an optional Unlock action.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace lockpad_panel {

class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(QObject* parent = nullptr);

  // Whether a notification service answers now (a bus that can start one
  // on demand does so here). The first time it does not, says why once on
  // standard error.
  bool Available();

  // Shows the notification, in place of the one shown before if it is
  // still there. Summary and body are plain text.
  void Show(const QString& summary, const QString& body, bool unlock_action);
  // Withdraws the notification, if one is shown.
  void Withdraw();

  bool has_actions() const { return capabilities_.contains("actions"); }
  bool shown() const { return id_ != 0; }

 signals:
  // The user chose Unlock; a token the service gave for the program that
  // the choice starts, or an empty one.
  void UnlockChosen(const QString& activation_token);

 private slots:
  void OnActionInvoked(uint id, const QString& key);
  void OnActivationToken(uint id, const QString& token);
  void OnClosed(uint id, uint reason);

 private:
  void SayOnce(const QString& why);

  bool said_ = false;
  bool connected_ = false;
  QStringList capabilities_;
  uint id_ = 0;        // the notification shown, 0 for none
  uint offer_id_ = 0;  // the last Unlock offer not withdrawn: a service may
                       // close it before it tells which action was chosen
  QString token_;
};

}  // namespace lockpad_panel
