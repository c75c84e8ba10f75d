// Whether the desktop that the environment names can be reached: Qt would
// end the program on a display that is named but not there (a stale DISPLAY
// after SSH, say); the terminal is the better answer then.
#pragma once

#include <string>

namespace lockpad {

// What the environment says about displays.
struct DisplayNames {
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string display;          // DISPLAY
  std::string runtime_dir;      // XDG_RUNTIME_DIR, where a Wayland socket lives
  static DisplayNames FromEnvironment();
};

struct DisplayProbe {
  bool reachable = false;
  // The first variable that names a display ("WAYLAND_DISPLAY=wayland-0"),
  // for saying which one could not be reached; empty when none names one.
  std::string named;
};

// Connects to the Wayland display, then the X display; a remote X display
// is given three seconds.
DisplayProbe ProbeDisplay(const DisplayNames& names);

}  // namespace lockpad
