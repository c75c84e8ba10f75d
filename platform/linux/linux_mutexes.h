// Named mutexes on Linux: a lock on a file of the private runtime folder
// (<base>/lockpad/<name>.mutex). The mutex exists while a program holds the
// lock, that is while the handle of the CreateMutexA that made it is open;
// the lock goes with the process, however it ends. Handles that only open
// an existing mutex do not keep it in existence, unlike Windows; a program
// that runs once does not need them to.
#pragma once

#include <filesystem>
#include <optional>

#include "linux/handle_table.h"
#include "linux/linux_kernel.h"
#include "platform/mutex.h"
#include "platform/registry.h"

namespace platform {

class LinuxMutexes : public Mutexes {
 public:
  explicit LinuxMutexes(std::optional<std::filesystem::path> base);

  Handle OpenMutexA(std::uint32_t desired_access, bool inherit_handle, const char* name) override;
  Handle CreateMutexA(void* security_attributes, bool initial_owner, const char* name) override;
  std::uint32_t GetLastError() override;

  // CloseHandle of a mutex handle; false when `handle` is not one.
  bool Close(Handle handle);

 private:
  struct Lock {
    explicit Lock(int fd) : fd(fd) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();
    const int fd;  // -1 for a mutex without a name
  };

  const std::optional<std::filesystem::path> base_;
  HandleTable<Lock> handles_;
};

// The kernel of the Linux machine: CloseHandle closes mutex handles too.
class LinuxKernelWithMutexes : public LinuxKernel {
 public:
  LinuxKernelWithMutexes(std::filesystem::path sysfs_root, std::filesystem::path dev_root,
                         LinuxMutexes& mutexes)
      : LinuxKernel(std::move(sysfs_root), std::move(dev_root)), mutexes_(mutexes) {}

  bool CloseHandle(Handle handle) override {
    return mutexes_.Close(handle) || LinuxKernel::CloseHandle(handle);
  }

 private:
  LinuxMutexes& mutexes_;
};

// Linux has no dynamic registry of device nodes: every key is missing.
class LinuxRegistry : public Registry {
 public:
  std::int32_t RegOpenKeyExA(HKey, const char*, std::uint32_t, std::uint32_t,
                             HKey* result) override {
    if (result != nullptr) *result = 0;
    return kRegErrorFileNotFound;
  }
  std::int32_t RegQueryValueExA(HKey, const char*, std::uint32_t*, std::uint32_t*, std::uint8_t*,
                                std::uint32_t*) override {
    return kRegErrorInvalidHandle;
  }
  std::int32_t RegCloseKey(HKey) override { return kRegErrorInvalidHandle; }
};

}  // namespace platform
