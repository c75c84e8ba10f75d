/*
 * Turns each notice that arrives on the bound datagram socket into a change of the desktop
 * notification. An "EN" notice reads the disk's owner through `read_owner_`. If the disk does not
 * open yet, the read is repeated every 500 ms. When a read finds the disk, or the last try is used
 * up, Offer picks the notification's title and text from the owner's state. An "EX" notice stops
 * any pending retry and withdraws the notification. Choosing Unlock starts the unlock program
 * detached, handing the activation token on in its environment.
 */
#include "drive_panel.h"

#include <sys/socket.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/panel_wire.h"

namespace lockpad_panel {
namespace {

constexpr int kTries = 6;
constexpr int kRetryMs = 500;

// The stored name is bytes of the system code page; control bytes would
// reach the notification as they are.
QString ShownName(const std::string& stored) {
  // fromLatin1 maps each stored byte to the code point of the same value, so 0x0A becomes U+000A
  // and is then replaced by U+FFFD below.
  QString name = QString::fromLatin1(stored.data(), static_cast<qsizetype>(stored.size()));
  for (QChar& c : name) {
    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0)) c = QChar(0xFFFD);
  }
  return name;
}

}  // namespace

DrivePanel::DrivePanel(int fd, Notifier& notifier, QString unlock_program,
                       std::function<DiskOwner()> read_owner, QObject* parent)
    : QObject(parent),
      notifier_(notifier),
      unlock_program_(std::move(unlock_program)),
      read_owner_(std::move(read_owner)),
      fd_(fd),
      readable_(fd, QSocketNotifier::Read) {
  connect(&readable_, &QSocketNotifier::activated, this, &DrivePanel::OnReadable);
  connect(&notifier_, &Notifier::UnlockChosen, this, &DrivePanel::OnUnlockChosen);
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &DrivePanel::ReadAndOffer);
}

void DrivePanel::OnReadable() {
  std::array<char, 4096> buffer;
  for (;;) {
    // MSG_DONTWAIT lets the loop empty every queued datagram and stop when none is left; a
    // datagram longer than 4096 bytes is cut short.
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      // Any error other than EINTR, including EAGAIN once the queue is empty, ends the loop.
      if (errno == EINTR) continue;
      return;  // drained
    }
    auto notice =
        platform::panel_wire::Decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!notice) continue;  // not a notice: nobody to answer
    if (notice->data == "EN") {
      Arrived();
    } else if (notice->data == "EX") {
      Left();
    }
  }
}

void DrivePanel::Arrived() {
  // Without a service nothing is read and nothing shown; Available() says
  // why, once.
  if (!notifier_.Available()) return;
  // A new arrival restarts the count, even while a retry from an earlier arrival is pending.
  tries_left_ = kTries;
  retry_.stop();
  ReadAndOffer();
}

void DrivePanel::ReadAndOffer() {
  DiskOwner owner = read_owner_();
  // The count only goes down on kNoDisk. From 6 it reaches 0 on the sixth read, so Offer shows
  // kNoDisk after about 2.5 s of retries.
  if (owner.state == DiskOwner::State::kNoDisk && --tries_left_ > 0) {
    retry_.start();
    return;
  }
  Offer(owner);
}

void DrivePanel::Left() {
  retry_.stop();
  // An answer from a read already running cannot start another retry.
  tries_left_ = 0;
  notifier_.Withdraw();
}

void DrivePanel::Offer(const DiskOwner& owner) {
  const QString how = notifier_.has_actions() ? tr("Choose Unlock to log in with its password.")
                                              : tr("Start Lockpad to log in with its password.");
  switch (owner.state) {
    case DiskOwner::State::kNoPassword:
      std::fprintf(stderr, "lockpad-panel: the flash disk keeps no password: nothing to unlock\n");
      std::fflush(stderr);
      // Takes down a notification left from an earlier offer, since there is nothing to unlock.
      notifier_.Withdraw();
      return;
    case DiskOwner::State::kUnlocked:
      notifier_.Show(tr("Flash disk unlocked"),
                     tr("User: %1").arg(ShownName(owner.user_name)) + "\n" +
                         tr("It is unlocked already; nothing to do."),
                     false);
      return;
    case DiskOwner::State::kLocked:
      notifier_.Show(tr("Flash disk locked"),
                     tr("User: %1").arg(ShownName(owner.user_name)) + "\n" + how, true);
      return;
    case DiskOwner::State::kNoDisk:
    case DiskOwner::State::kUnknown:
      // Lockpad tells what keeps it from the disk, if anything does.
      notifier_.Show(tr("Flash disk plugged in"),
                     tr("Its user name cannot be read here.") + "\n" + how, true);
      return;
  }
}

void DrivePanel::OnUnlockChosen(const QString& activation_token) {
  QProcess process;
  process.setProgram(unlock_program_);
  if (!activation_token.isEmpty()) {
    // Lets a Wayland compositor give the login form the focus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_ACTIVATION_TOKEN", activation_token);
    process.setProcessEnvironment(environment);
  }
  // The child outlives the panel; a failure is only reported on standard error.
  if (!process.startDetached()) {
    std::fprintf(stderr, "lockpad-panel: cannot start %s: %s\n",
                 unlock_program_.toLocal8Bit().constData(),
                 process.errorString().toLocal8Bit().constData());
    std::fflush(stderr);
  }
}

}  // namespace lockpad_panel
