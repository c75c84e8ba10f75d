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

#if defined(_WIN32)
#include "views/win32/win32_view.h"
#elif defined(LOCKPAD_HAVE_QT)
#include <QApplication>

#include "views/qt/display_probe.h"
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
    platform::StartProgramMachine();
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
  if (!text) {
    // Qt would end the program on a display that is named but not there.
    const auto display = lockpad::ProbeDisplay(lockpad::DisplayNames::FromEnvironment());
    if (display.reachable) {
      QApplication app(argc, argv);
      QApplication::setApplicationName("Lockpad");
      lockpad::QtView view;
      lockpad::SecurityAP form(view);
      form.Form_Load();
      if (!form.ended()) view.Run(form);
      return 0;
    }
    if (!display.named.empty()) {
      std::fprintf(stderr, "lockpad: the display %s cannot be reached; using the terminal\n",
                   display.named.c_str());
    }
  }
#endif
  (void)text;
  return RunText();
#endif
}
