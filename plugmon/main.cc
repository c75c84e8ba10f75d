// The plugmon program: no command line, no window to show, exit code 0.
#include <cstdio>

#include "platform/machine.h"
#include "platform/types.h"
#include "platform/window_calls.h"
#include "plugmon/monitor.h"

int main() {
  try {
    platform::StartProgramMachine();
    return plugmon::MonitorMain(platform::ProgramInstance(), 0);
  } catch (const platform::RuntimeError& e) {
    // Only a simulated machine that cannot be started gets here; the monitor
    // itself never fails out loud.
    std::fprintf(stderr, "plugmon: %s\n", e.what());
    return 0;
  }
}
