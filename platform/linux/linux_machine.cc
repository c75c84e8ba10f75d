/*
 * Builds the Linux machine from its Places, handing each part the roots it reads;
 * MakeNativeMachine keeps the /sys and /dev defaults and takes drive C:'s base from the
 * environment.
 */
#include "linux/linux_machine.h"

#include <memory>

namespace platform {

LinuxMachine::LinuxMachine(const Places& places)
    : mutexes_(places.drive_c_base),
      kernel_(places.sysfs_root, places.dev_root, mutexes_),
      setupapi_(places.sysfs_root),
      drive_c_(places.drive_c_base),
      windowing_(places.drive_c_base) {}

std::shared_ptr<Machine> MakeNativeMachine() {
  LinuxMachine::Places places;
  places.drive_c_base = DriveCBase(UserFoldersFromEnvironment());
  return std::make_shared<LinuxMachine>(places);
}

}  // namespace platform
