// The real Linux machine: SCSI disks through sysfs and SG_IO, drive C: as a
// private folder of the user, libraries through dlopen.
#pragma once

#include <filesystem>
#include <optional>

#include "common/posix_loader.h"
#include "linux/linux_events.h"
#include "linux/linux_kernel.h"
#include "linux/linux_mutexes.h"
#include "linux/linux_setupapi.h"
#include "linux/linux_system.h"
#include "linux/linux_volumes.h"
#include "linux/linux_windowing.h"
#include "linux/private_drive_c.h"
#include "platform/machine.h"

namespace platform {

class LinuxMachine : public Machine {
 public:
  struct Places {
    std::filesystem::path sysfs_root = "/sys";
    std::filesystem::path dev_root = "/dev";
    std::optional<std::filesystem::path> drive_c_base;  // see DriveCBase
  };

  explicit LinuxMachine(const Places& places);

  Kernel& kernel() override { return kernel_with_events_; }
  SetupApi& setupapi() override { return setupapi_; }
  DriveC& drive_c() override { return drive_c_; }
  Loader& loader() override { return loader_; }
  Volumes& volumes() override { return volumes_; }
  StandardInput& standard_input() override { return standard_input_; }
  SystemVersion& version() override { return version_; }
  Clock& clock() override { return clock_; }
  MessagePump& message_pump() override { return message_pump_; }
  Windowing& windowing() override { return windowing_; }
  Mutexes& mutexes() override { return mutexes_; }
  Registry& registry() override { return registry_; }
  Events& events() override { return events_; }

 private:
  LinuxMutexes mutexes_;  // before the kernel, which closes its handles
  LinuxKernelWithMutexes kernel_;
  LinuxEvents events_;
  LinuxKernelWithEvents kernel_with_events_{kernel_, events_};  // what the system calls
  LinuxSetupApi setupapi_;
  PrivateDriveC drive_c_;
  PosixLoader loader_;
  LinuxVolumes volumes_;
  LinuxStandardInput standard_input_;
  LinuxVersion version_;
  LinuxClock clock_;
  LinuxMessagePump message_pump_;
  LinuxWindowing windowing_;
  LinuxRegistry registry_;
};

}  // namespace platform
