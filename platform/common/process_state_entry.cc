// The entry by which a program offers its copy of the process's state to the
// libraries it loads, each with a copy of the platform layer of its own (see
// process_state.h). The executable exports it.
#include "common/process_state.h"

extern "C" __attribute__((visibility("default"))) const platform::ProcessState*
lockpad_process_state() {
  return &platform::LocalProcessState();
}
