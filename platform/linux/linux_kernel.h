// Kernel objects on Linux: a handle is an open SCSI disk device, found by the
// interface path that LinuxSetupApi hands out; device control requests
// become SG_IO requests and sysfs queries.
#pragma once

#include <filesystem>
#include <string>

#include "linux/handle_table.h"
#include "platform/kernel.h"

namespace platform {

class LinuxKernel : public Kernel {
 public:
  // sysfs_root is where sysfs is mounted ("/sys"), dev_root where the device
  // nodes are ("/dev").
  LinuxKernel(std::filesystem::path sysfs_root, std::filesystem::path dev_root);

  Handle CreateFileA(const char* path, std::uint32_t desired_access, std::uint32_t share_mode,
                     void* security_attributes, std::uint32_t creation_disposition,
                     std::uint32_t flags_and_attributes, Handle template_file) override;
  bool CloseHandle(Handle handle) override;
  bool DeviceIoControl(Handle device, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned, void* overlapped) override;
  void* HeapAlloc(std::size_t size) override;
  void HeapFree(void* block) override;

 private:
  struct OpenDisk {
    OpenDisk(int fd, std::string name, std::string dev, std::string node)
        : fd(fd), name(std::move(name)), dev(std::move(dev)), node(std::move(node)) {}
    OpenDisk(const OpenDisk&) = delete;
    OpenDisk& operator=(const OpenDisk&) = delete;
    ~OpenDisk();
    const int fd;
    const std::string name;  // kernel name, for the sysfs queries
    const std::string dev;   // "major:minor" when it was opened
    const std::string node;  // the node the descriptor is open on, for messages
  };

  void LetTheKernelCheckTheMedium(const OpenDisk& disk);
  bool PassThrough(const OpenDisk& disk, bool buffered, void* in, std::uint32_t in_size, void* out,
                   std::uint32_t out_size, std::uint32_t* bytes_returned);
  bool DriveLayout(const OpenDisk& disk, void* out, std::uint32_t out_size,
                   std::uint32_t* bytes_returned);

  const std::filesystem::path sysfs_root_;
  const std::filesystem::path dev_root_;
  HandleTable<OpenDisk> handles_;
};

}  // namespace platform
