// What one process shares, however many of its modules carry a copy of the
// platform layer (each program and library links its own): the machine, the
// reason for each thread's last failed call, and the random generator.
//
// One module offers its copy's state to the others by a C entry: the program
// itself where it exports one (lockpad on Linux), otherwise the module that
// holds the simulated machine, once loaded. Without either each module keeps
// its own, and they all run on the real machine, whose state is the operating
// system's. Nothing crosses as an exception, and
// what a module allocates its own code frees: the entries take and give
// plain values, references to objects the owner keeps, and machines whose
// control block carries the deleter of the module that made them.
#pragma once

#include <memory>

#include "platform/basic_random.h"
#include "platform/machine.h"
#include "platform/os_error.h"

namespace platform {

// The reason for a thread's last failed call as the owner keeps it: plain
// data, which a thread leaves without anything to run at its end.
struct OsErrorRecord {
  int kind;
  int code;
  char subject[1024];  // cut short when longer
};

struct ProcessState {
  Machine& (*current)();
  std::shared_ptr<Machine> (*install)(std::shared_ptr<Machine> machine);
  // The calling thread's record.
  const OsErrorRecord& (*last_os_error)();
  void (*set_last_os_error)(int kind, int code, const char* subject);
  BasicRandom& (*random)();
};

// The C entry by which the simulated machine's module offers its state.
inline constexpr char kProcessStateEntry[] = "lockpad_process_state";
using ProcessStateEntry = const ProcessState* (*)();

// This module's own copy.
const ProcessState& LocalProcessState();

}  // namespace platform
