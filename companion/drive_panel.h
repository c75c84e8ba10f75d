// The companion "Drive Panel" on a Linux desktop: it takes plugmon's notices
// from its datagram socket and turns an arrival ("EN") into a notification
// that offers the login, which a removal ("EX") withdraws.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <functional>

#include "disk_owner.h"
#include "notifier.h"

namespace lockpad_panel {

class DrivePanel : public QObject {
  Q_OBJECT

 public:
  // `fd` is the bound socket, which the panel reads from then on (it stays
  // the caller's to close); `unlock_program` is started when Unlock is
  // chosen; `read_owner` reads the plugged disk.
  DrivePanel(int fd, Notifier& notifier, QString unlock_program,
             std::function<DiskOwner()> read_owner, QObject* parent = nullptr);

 private slots:
  void OnReadable();
  void OnUnlockChosen(const QString& activation_token);
  void ReadAndOffer();

 private:
  void Arrived();
  void Left();
  void Offer(const DiskOwner& owner);

  Notifier& notifier_;
  QString unlock_program_;
  std::function<DiskOwner()> read_owner_;
  int fd_;
  QSocketNotifier readable_;
  // The disk's node may be handed to the user a moment after the kernel
  // announces it: an arrival tries to open it a few times.
  QTimer retry_;
  int tries_left_ = 0;
};

}  // namespace lockpad_panel
