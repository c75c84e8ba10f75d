// A desktop notification service for the companion's test: it owns
// org.freedesktop.Notifications on the session bus and writes every call it
// takes as one JSON line to a file. With --invoke KEY it answers each
// notification that offers the action KEY as a user would: an activation
// token, the action, and the notification closed by the service; with
// --on N only the N-th notification is answered so. The record file is
// made once the service is on the bus.
//
//   notification-recorder --record FILE [--invoke KEY [--on N]] [--capabilities a,b]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr uint kClosedByCall = 3;
constexpr uint kDismissed = 2;

class Recorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  Recorder(QString record, QString invoke, int invoke_on, QStringList capabilities)
      : record_(std::move(record)),
        invoke_(std::move(invoke)),
        invoke_on_(invoke_on),
        capabilities_(std::move(capabilities)) {}

 public slots:
  QStringList GetCapabilities() {
    Write({{"call", "GetCapabilities"}});
    return capabilities_;
  }

  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    Write({{"call", "GetServerInformation"}});
    vendor = "lockpad tests";
    version = "1";
    spec_version = "1.2";
    return "notification-recorder";
  }

  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    uint id = replaces_id != 0 ? replaces_id : ++last_id_;
    ++notifications_;
    QJsonObject hint_values;
    for (auto it = hints.begin(); it != hints.end(); ++it) {
      hint_values[it.key()] = QJsonValue::fromVariant(it.value());
    }
    Write({{"call", "Notify"},
           {"id", static_cast<qint64>(id)},
           {"app_name", app_name},
           {"replaces_id", static_cast<qint64>(replaces_id)},
           {"app_icon", app_icon},
           {"summary", summary},
           {"body", body},
           {"actions", QJsonArray::fromStringList(actions)},
           {"hints", hint_values},
           {"expire_timeout", expire_timeout}});
    // Actions come in pairs of key and label.
    for (int i = 0; i + 1 < actions.size(); i += 2) {
      if (!invoke_.isEmpty() && actions[i] == invoke_ &&
          (invoke_on_ == 0 || invoke_on_ == notifications_)) {
        QTimer::singleShot(100, this, [this, id] {
          Emit("ActivationToken", {id, QStringLiteral("token-%1").arg(id)});
          Emit("ActionInvoked", {id, invoke_});
          Emit("NotificationClosed", {id, kDismissed});
        });
      }
    }
    return id;
  }

  void CloseNotification(uint id) {
    Write({{"call", "CloseNotification"}, {"id", static_cast<qint64>(id)}});
    Emit("NotificationClosed", {id, kClosedByCall});
  }

 private:
  void Emit(const char* name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
  }

  void Write(const QJsonObject& line) {
    QFile file(record_);
    if (!file.open(QIODevice::Append)) return;
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
  }

  QString record_;
  QString invoke_;
  int invoke_on_;
  QStringList capabilities_;
  uint last_id_ = 0;
  int notifications_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString record, invoke;
  int invoke_on = 0;
  QStringList capabilities = {"actions", "body"};
  QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--record") {
      record = args[i + 1];
    } else if (args[i] == "--invoke") {
      invoke = args[i + 1];
    } else if (args[i] == "--on") {
      invoke_on = args[i + 1].toInt();
    } else if (args[i] == "--capabilities") {
      capabilities = args[i + 1].split(',', Qt::SkipEmptyParts);
    }
  }
  if (record.isEmpty()) {
    std::fprintf(stderr,
                 "usage: notification-recorder --record FILE [--invoke KEY [--on N]] "
                 "[--capabilities a,b]\n");
    return 2;
  }
  Recorder recorder(record, invoke, invoke_on, capabilities);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(kPath, &recorder, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(kInterface)) {
    std::fprintf(stderr, "notification-recorder: cannot own %s: %s\n", kInterface,
                 bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  QFile ready(record);
  if (!ready.open(QIODevice::Append)) return 1;
  ready.close();
  return app.exec();
}

#include "notification_recorder.moc"
