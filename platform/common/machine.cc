#include "platform/machine.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex& MachineMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Machine>& Slot() {
  static std::shared_ptr<Machine> machine;
  return machine;
}

}  // namespace

Machine& Current() {
  std::lock_guard lock(MachineMutex());
  auto& machine = Slot();
  if (!machine) machine = MakeNativeMachine();
  return *machine;
}

std::shared_ptr<Machine> Install(std::shared_ptr<Machine> machine) {
  std::lock_guard lock(MachineMutex());
  auto previous = std::move(Slot());
  Slot() = std::move(machine);
  return previous;
}

std::string WorldFromEnvironment() {
  const char* world = std::getenv("LOCKPAD_SIMULATION");
  return world != nullptr ? world : "";
}

}  // namespace platform
