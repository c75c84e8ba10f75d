// The machine a process runs on: one backend serves the whole process, the
// program and every library it loads, so that they share handles, files and
// (on the simulated machine) devices.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/drive_c.h"
#include "platform/events.h"
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/message_pump.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/setupapi.h"
#include "platform/standard_input.h"
#include "platform/version.h"
#include "platform/volumes.h"
#include "platform/windowing.h"

namespace platform {

class Machine {
 public:
  virtual ~Machine() = default;
  virtual Kernel& kernel() = 0;
  virtual SetupApi& setupapi() = 0;
  virtual DriveC& drive_c() = 0;
  virtual Loader& loader() = 0;
  virtual Volumes& volumes() = 0;
  virtual StandardInput& standard_input() = 0;
  virtual SystemVersion& version() = 0;
  virtual Clock& clock() = 0;
  virtual MessagePump& message_pump() = 0;
  virtual Windowing& windowing() = 0;
  virtual Mutexes& mutexes() = 0;
  virtual Registry& registry() = 0;
  virtual Events& events() = 0;
};

// The process's machine. A program starts it in main (StartMachine); a
// library loaded into a program shares the program's. In a process that
// started none (a library in someone else's program) it is the real machine
// of this OS.
Machine& Current();

// Replaces the process's machine (tests install simulated worlds this way).
// Returns the previous one.
std::shared_ptr<Machine> Install(std::shared_ptr<Machine> machine);

// Starts the process's machine: the simulated machine of `world_file`, from
// its own library (which production programs do not carry), or, when the
// name is empty, the real machine of this OS. Throws RuntimeError when the
// simulated machine cannot be loaded or its world is malformed.
void StartMachine(const std::string& world_file);

// A program's machine when it has no option to choose one. On Linux: the
// world that LOCKPAD_SIMULATION names, else the real machine. On Windows no
// variable is read: the real machine, unless a test build has put the
// simulated machine's library beside the program together with a file
// lockpad_sim.world that names the world. Throws RuntimeError as
// StartMachine.
void StartProgramMachine();

#ifndef _WIN32
// The world file that LOCKPAD_SIMULATION names, or empty.
std::string WorldFromEnvironment();
#endif

// The real backend of this OS.
std::shared_ptr<Machine> MakeNativeMachine();

// A machine with nothing in it: every operation fails as on a computer whose
// component behind it is missing (the reason kept is ENOSYS).
std::shared_ptr<Machine> MakeNullMachine();

}  // namespace platform
