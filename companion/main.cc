// lockpad-panel: the companion "Drive Panel" on a Linux desktop. plugmon
// tells it when the flash disk arrives and leaves; it shows a desktop
// notification with the disk's stored user name and an Unlock action that
// starts lockpad, and withdraws it when the disk leaves.
//
//   lockpad-panel [--socket PATH] [--unlock-command PROGRAM]
//
// It never asks for, reads or keeps a password: the login is lockpad's.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "common/panel_socket.h"
#include "disk_owner.h"
#include "drive_panel.h"
#include "linux/private_drive_c.h"
#include "linux/runtime_folder.h"
#include "notifier.h"
#include "platform/machine.h"

namespace {

constexpr char kUsage[] =
    "usage: lockpad-panel [--socket PATH] [--unlock-command PROGRAM] [--help] [--version]\n"
    "\n"
    "Shows a desktop notification when plugmon reports the locked flash disk,\n"
    "with the disk's user name and an Unlock action that starts lockpad.\n"
    "\n"
    "  --socket PATH        receive plugmon's notices at PATH instead of\n"
    "                       $XDG_RUNTIME_DIR/lockpad/Drive Panel\n"
    "  --unlock-command PROGRAM\n"
    "                       start PROGRAM for Unlock instead of lockpad\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n";

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(signal_pipe[1], &byte, 1);
}

// Tells systemd (Type=notify) that the socket is bound, so that plugmon,
// ordered after this unit, finds its companion from its first scan on.
void NotifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (*path != '/' && *path != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  static constexpr char kReady[] = "READY=1";
  ::sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

// lockpad beside this program (where the package and the build put both),
// else lockpad from PATH.
QString DefaultUnlockProgram() {
  QFileInfo beside(QCoreApplication::applicationDirPath() + "/lockpad");
  return beside.isExecutable() ? beside.filePath() : QStringLiteral("lockpad");
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path socket;
  QString unlock_program;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lockpad-panel: %s needs a value\n\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--socket") {
      socket = value();
    } else if (arg == "--unlock-command") {
      unlock_program = QString::fromLocal8Bit(value());
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("lockpad-panel %s\n", LOCKPAD_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "lockpad-panel: unknown option '%s'\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  // The disk is read on this machine: the real one, or the simulated world
  // that LOCKPAD_SIMULATION names.
  try {
    platform::StartMachine(platform::WorldFromEnvironment());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lockpad-panel: %s\n", e.what());
    return 2;
  }

  if (socket.empty()) {
    auto folder = platform::PrivateRuntimeFolder(
        platform::DriveCBase(platform::UserFoldersFromEnvironment()));
    if (!folder) {
      std::fprintf(stderr, "lockpad-panel: no private runtime folder of this user\n");
      return 1;
    }
    socket = *folder / "Drive Panel";
  } else if (socket.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(socket.parent_path(), ec);
  }
  int fd = platform::unix_dgram::Bind(socket);
  if (fd < 0) {
    std::fprintf(stderr,
                 "lockpad-panel: cannot receive at %s (another Drive Panel runs, or it is "
                 "not a socket)\n",
                 socket.c_str());
    return 1;
  }

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("lockpad-panel");
  QCoreApplication::setApplicationVersion(LOCKPAD_VERSION);
  if (unlock_program.isEmpty()) unlock_program = DefaultUnlockProgram();

  // SIGTERM (systemd's stop), SIGINT and SIGHUP end the event loop, so that
  // the notification is withdrawn and the socket removed.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  QSocketNotifier stop(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

  lockpad_panel::Notifier notifier;
  lockpad_panel::DrivePanel panel(fd, notifier, unlock_program, lockpad_panel::ReadDiskOwner);
  NotifyReady();
  int code = app.exec();

  notifier.Withdraw();
  ::close(fd);
  ::unlink(socket.c_str());
  return code;
}
