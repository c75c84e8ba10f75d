// Lockpad, the login program: finds the flash disk, shows its stored user
// name, and logs in with the password typed into the form.
//
// On Linux: lockpad [--text] [--simulate[=WORLD]] [--help] [--version]
// On Windows, Lockpad.exe takes no options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "security_ap.h"
#include "views/text/text_view.h"

#if !defined(_WIN32)
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

#if defined(_WIN32)
#include "views/win32/win32_view.h"
#elif defined(LOCKPAD_HAVE_QT)
#include <QApplication>

#include "views/qt/qt_view.h"
#endif

namespace {

constexpr char kUsage[] =
    "usage: lockpad [--text] [--simulate[=WORLD]] [--help] [--version]\n"
    "\n"
    "Logs in to a USB flash disk whose controller keeps a password lock.\n"
    "\n"
    "  --text             use the terminal, even where a desktop is available\n"
    "  --simulate[=WORLD] run on the simulated machine: the world file WORLD,\n"
    "                     or the demo world that comes with the program\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "The password is asked for; it is never taken from the command line.\n"
    "LOCKPAD_SIMULATION=WORLD selects a simulated world as well.\n";

#if !defined(_WIN32)
// The installed demo world is read-only for a user, and a world keeps its
// disks' state in a folder beside its file: each user runs a copy of it in
// $XDG_STATE_HOME/lockpad (~/.local/state/lockpad).
std::filesystem::path UserDemoWorld(const std::filesystem::path& installed) {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    state = std::filesystem::path(home) / ".local/state";
  } else {
    throw std::runtime_error("no home folder for the demo world's state (HOME is not set)");
  }
  auto folder = state / "lockpad";
  std::filesystem::create_directories(folder);
  auto copy = folder / "demo.json";
  std::filesystem::copy_file(installed, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

std::filesystem::path DemoWorld() {
  // Installed: share/lockpad/worlds beside bin/; in the build tree: the sources.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto installed = self.parent_path().parent_path() / "share/lockpad/worlds/demo.json";
    if (std::filesystem::exists(installed, ec)) return UserDemoWorld(installed);
  }
  return LOCKPAD_DEMO_WORLD;
}

// Whether a connection to the display can be made: Qt would end the program
// on a display that is named but not there (a stale DISPLAY after SSH, say);
// the terminal is the better answer then.
bool CanConnect(const sockaddr* address, socklen_t length) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    // A host that drops the packets is given three seconds, not minutes.
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&ready, 1, 3000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool CanConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                       (abstract ? 0 : 1));
  return CanConnect(reinterpret_cast<const sockaddr*>(&address), length);
}

bool X11DisplayReachable(const std::string& display) {
  // [host]:number[.screen]; no host (or "unix") is the local socket.
  auto colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string rest = display.substr(colon + 1);
  std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 5) {
    return false;
  }
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    return CanConnectUnix(path, true) || CanConnectUnix(path, false);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(6000 + std::stoi(number));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool reachable = false;
  for (addrinfo* a = found; a != nullptr && !reachable; a = a->ai_next) {
    reachable = CanConnect(a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return reachable;
}

bool WaylandDisplayReachable(const std::string& display) {
  if (!display.empty() && display[0] == '/') return CanConnectUnix(display, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  return CanConnectUnix(std::string(runtime) + "/" + display, false);
}

bool DesktopAvailable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0' && WaylandDisplayReachable(wayland)) return true;
  const char* x11 = std::getenv("DISPLAY");
  return x11 != nullptr && *x11 != '\0' && X11DisplayReachable(x11);
}

int RunText() {
  lockpad::TextView view(stdin, stdout);
  lockpad::SecurityAP form(view);
  form.Form_Load();
  if (!form.ended()) view.Run(form);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  try {
    platform::StartMachine(platform::WorldFromEnvironment());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Lockpad: %s\n", e.what());
    return 2;
  }
  lockpad::Win32View view;
  lockpad::SecurityAP form(view);
  form.Form_Load();
  if (!form.ended()) view.Run(form);
  return 0;
#else
  bool text = false;
  std::string world;
  bool simulate = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--text") {
      text = true;
    } else if (arg == "--simulate") {
      simulate = true;
    } else if (arg.rfind("--simulate=", 0) == 0) {
      simulate = true;
      world = arg.substr(std::strlen("--simulate="));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("lockpad %s\n", LOCKPAD_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "lockpad: unknown option '%s'\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  try {
    if (simulate && world.empty()) world = DemoWorld().string();
    platform::StartMachine(simulate ? world : platform::WorldFromEnvironment());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lockpad: %s\n", e.what());
    return 2;
  }
#if defined(LOCKPAD_HAVE_QT)
  if (!text && DesktopAvailable()) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lockpad");
    lockpad::QtView view;
    lockpad::SecurityAP form(view);
    form.Form_Load();
    if (!form.ended()) view.Run(form);
    return 0;
  }
  if (!text) {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') {
        std::fprintf(stderr, "lockpad: the display %s=%s cannot be reached; using the terminal\n",
                     name, value);
        break;
      }
    }
  }
#endif
  (void)text;
  return RunText();
#endif
}
