/*
 * Shows and withdraws one desktop notification at a time over the session D-Bus and reports when
 * the user picks its Unlock action. Available probes the service with GetCapabilities, keeps the
 * capability list that Show later reads, and hooks the three service signals on its first success.
 * Show sends Notify, passing the previous id so the new notification replaces the old one, and
 * Withdraw closes it. The slots match each signal's id against id_ and offer_id_, so only the
 * current offer emits UnlockChosen, once, carrying the activation token sent for it. Every failure
 * path goes through SayOnce, which prints a single line to standard error for the object's
 * lifetime.
 */
#include "notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <cstdio>

namespace lockpad_panel {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kUnlockKey[] = "unlock";
constexpr int kCallTimeoutMs = 5000;

QDBusMessage Call(const char* method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Servers that take markup in the body would read "<" and "&" of a stored
// user name as markup.
QString BodyText(const QString& text, bool markup) { return markup ? text.toHtmlEscaped() : text; }

}  // namespace

Notifier::Notifier(QObject* parent) : QObject(parent) {}

void Notifier::SayOnce(const QString& why) {
  // said_ never resets, so only the first failure is reported and later ones stay silent.
  if (said_) return;
  said_ = true;
  std::fprintf(stderr,
               "lockpad-panel: no desktop notification service (%s): arriving disks are not "
               "announced\n",
               why.toLocal8Bit().constData());
  std::fflush(stderr);
}

bool Notifier::Available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    SayOnce("no session bus: " + bus.lastError().message());
    return false;
  }
  QDBusMessage reply = bus.call(Call("GetCapabilities"), QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    SayOnce(reply.errorMessage().isEmpty() ? QString(kService) + " does not answer"
                                           : reply.errorMessage());
    return false;
  }
  // The list is refreshed on every successful probe; body escaping in Show and has_actions read
  // it, and before any success it is empty.
  capabilities_ = reply.arguments().first().toStringList();
  // The signals are hooked only on the first successful probe, so later calls do not connect the
  // same slots again.
  if (!connected_) {
    connected_ = true;
    bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, "ActivationToken", this,
                SLOT(OnActivationToken(uint, QString)));
    bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
                SLOT(OnClosed(uint, uint)));
  }
  return true;
}

void Notifier::Show(const QString& summary, const QString& body, bool unlock_action) {
  QStringList actions;
  if (unlock_action) actions << kUnlockKey << tr("Unlock");
  QVariantMap hints;
  hints["desktop-entry"] = QStringLiteral(LOCKPAD_APP_ID);
  hints["category"] = QStringLiteral("device.added");
  hints["urgency"] = QVariant::fromValue<uchar>(1);
  QDBusMessage call = Call("Notify");
  // A replaces id of 0 asks for a new notification. A timeout of 0 never expires and -1 leaves
  // expiry to the server.
  call << QStringLiteral("Lockpad") << id_ << QStringLiteral("lockpad") << summary
       << BodyText(body, capabilities_.contains("body-markup")) << actions
       << hints
       // The offer stands while the disk is there; the rest may expire.
       << (unlock_action ? 0 : -1);
  QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
  if (!reply.isValid()) {
    SayOnce(reply.error().message());
    // Clearing both ids makes shown() false, so no late signal can match a notification that was
    // never confirmed.
    id_ = offer_id_ = 0;
    return;
  }
  id_ = reply.value();
  offer_id_ = unlock_action ? id_ : 0;
  // A token kept from an earlier offer must not be passed with this one.
  token_.clear();
}

void Notifier::Withdraw() {
  // This is cleared before the early return because OnClosed may already have set id_ to 0 while
  // the offer still stood.
  offer_id_ = 0;
  if (id_ == 0) return;
  QDBusMessage call = Call("CloseNotification");
  call << id_;
  // id_ is cleared before the call, so shown() is false even if the close fails.
  id_ = 0;
  QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
}

void Notifier::OnActivationToken(uint id, const QString& token) {
  if (id != 0 && id == offer_id_) token_ = token;
}

void Notifier::OnActionInvoked(uint id, const QString& key) {
  // The check is against offer_id_, not id_, because the service may send NotificationClosed
  // before ActionInvoked.
  if (id == 0 || id != offer_id_ || key != kUnlockKey) return;
  offer_id_ = 0;  // one start for one offer
  emit UnlockChosen(token_);
}

void Notifier::OnClosed(uint id, uint /*reason*/) {
  if (id != 0 && id == id_) id_ = 0;
}

}  // namespace lockpad_panel
