#include "linux/linux_kernel.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "linux/scsi_host_rescan.h"
#include "linux/sg_translate.h"
#include "linux/sysfs_disks.h"
#include "platform/os_error.h"
#include "platform/scsi.h"

namespace platform {
namespace {

// Kernel handles take the lower half of the 31-bit range, device information
// sets (LinuxSetupApi) the upper half, so that one never passes for the other.
constexpr Handle kFirstKernelHandle = 4;
constexpr Handle kLastKernelHandle = 0x3FFFFFFC;

constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kOpenAlways = 4;

bool SameDevice(const struct stat& st, const std::string& dev) {
  unsigned major_number = 0, minor_number = 0;
  char rest = 0;
  if (std::sscanf(dev.c_str(), "%u:%u%c", &major_number, &minor_number, &rest) != 2) return false;
  return st.st_rdev == makedev(major_number, minor_number);
}

// Opens the disk's node. Without a medium (an empty card reader, a disk that
// reports no medium while it is locked) the kernel refuses a plain open,
// while Windows opens the interface and lets commands report NOT READY;
// O_NONBLOCK asks for that. A write-protected medium refuses a read-write
// open where Windows would not; the pass-through requests do not need it.
int OpenDiskNode(const std::filesystem::path& node, bool write) {
  const int common = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(node.c_str(), (write ? O_RDWR : O_RDONLY) | common);
  if (fd < 0 && write && errno == EROFS) fd = ::open(node.c_str(), O_RDONLY | common);
  if (fd < 0) return -1;
  // The flag was for the open only.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Opens a disk's node and checks that it is the device sysfs describes (a
// block device for the block node, a character device for the generic one),
// not whatever happens to carry its name; -1 with errno set otherwise.
int OpenCheckedNode(const std::filesystem::path& node, bool write, bool block,
                    const std::string& dev) {
  int fd = OpenDiskNode(node, write);
  if (fd < 0) return -1;
  struct stat st {};
  bool right_kind = ::fstat(fd, &st) == 0 && (block ? S_ISBLK(st.st_mode) : S_ISCHR(st.st_mode));
  if (!right_kind || (!dev.empty() && !SameDevice(st, dev))) {
    ::close(fd);
    errno = block ? ENOTBLK : ENODEV;
    return -1;
  }
  return fd;
}

}  // namespace

LinuxKernel::OpenDisk::~OpenDisk() { ::close(fd); }

LinuxKernel::LinuxKernel(std::filesystem::path sysfs_root, std::filesystem::path dev_root)
    : sysfs_root_(std::move(sysfs_root)),
      dev_root_(std::move(dev_root)),
      handles_(kFirstKernelHandle, kLastKernelHandle) {}

Handle LinuxKernel::CreateFileA(const char* path, std::uint32_t desired_access,
                                std::uint32_t /*share_mode*/, void* /*security_attributes*/,
                                std::uint32_t creation_disposition,
                                std::uint32_t /*flags_and_attributes*/, Handle /*template_file*/) {
  if (path == nullptr) return kInvalidHandle;
  // A device can be opened, never created.
  if (creation_disposition != kOpenExisting && creation_disposition != kOpenAlways) {
    return kInvalidHandle;
  }
  // Only the interface paths of the disks present now name a device, so a
  // path kept from before a disk was swapped does not open its successor.
  for (const sysfs::ScsiDisk& disk : sysfs::ScsiDisks(sysfs_root_)) {
    if (::strcasecmp(disk.interface_path.c_str(), path) != 0) continue;
    const bool write = (desired_access & (kGenericWrite | kGenericAll)) != 0;
    // The generic SCSI node first: opened read-write, the kernel passes any
    // command through it to a user who may write the node, where the block
    // node refuses vendor commands to anyone without CAP_SYS_RAWIO. The
    // block node stays for a disk the sg driver does not serve.
    int fd = -1;
    int generic_error = 0;
    std::filesystem::path generic_path;
    std::filesystem::path opened;
    if (auto generic = sysfs::GenericNodeOf(sysfs_root_, disk.name)) {
      generic_path = dev_root_ / generic->name;
      fd = OpenCheckedNode(generic_path, write, false, generic->dev);
      if (fd < 0) generic_error = errno;
      opened = generic_path;
    }
    const std::filesystem::path node = dev_root_ / disk.name;
    if (fd < 0) {
      fd = OpenCheckedNode(node, write, true, disk.dev);
      opened = node;
    }
    if (fd < 0) {
      // The node the user would be given access to is the one to name.
      if (generic_error != 0 && generic_error != ENOENT) {
        SetLastErrno(generic_error, generic_path.string());
      } else {
        SetLastErrno(errno, node.string());
      }
      return kInvalidHandle;
    }
    auto open_disk = std::make_shared<OpenDisk>(fd, disk.name, disk.dev, opened.string());
    return handles_.Add(std::move(open_disk));
  }
  SetLastErrno(ENOENT, path);
  return kInvalidHandle;
}

bool LinuxKernel::CloseHandle(Handle handle) { return handles_.Remove(handle) != nullptr; }

bool LinuxKernel::DeviceIoControl(Handle device, std::uint32_t control_code, void* in_buffer,
                                  std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                                  std::uint32_t* bytes_returned, void* overlapped) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  // Every request here is synchronous.
  if (overlapped != nullptr) return false;
  if ((in_buffer == nullptr && in_size != 0) || (out_buffer == nullptr && out_size != 0)) {
    return false;
  }
  std::shared_ptr<OpenDisk> disk = handles_.Get(device);
  if (disk == nullptr) return false;
  switch (control_code) {
    case kIoctlScsiPassThroughDirect:
      return PassThrough(*disk, false, in_buffer, in_size, out_buffer, out_size, bytes_returned);
    case kIoctlScsiPassThrough:
      return PassThrough(*disk, true, in_buffer, in_size, out_buffer, out_size, bytes_returned);
    case kIoctlDiskGetDriveLayout:
      return DriveLayout(*disk, out_buffer, out_size, bytes_returned);
    case kIoctlScsiRescanBus:
      // The host of the disk the handle was opened on, not of a successor
      // that took its name; the rescan returns no bytes.
      if (sysfs::DeviceNumber(sysfs_root_, disk->name) != disk->dev) {
        SetLastErrno(ENODEV, disk->node);
        return false;
      }
      return sysfs::RescanScsiHost(sysfs_root_, disk->name);
    default:
      return false;
  }
}

bool LinuxKernel::PassThrough(const OpenDisk& disk, bool buffered, void* in, std::uint32_t in_size,
                              void* out, std::uint32_t out_size, std::uint32_t* bytes_returned) {
  sg::Request request;
  if (!sg::Prepare(buffered ? sg::Form::kBuffered : sg::Form::kDirect, in, in_size, out, out_size,
                   request)) {
    SetLastErrno(EINVAL, "");
    return false;
  }
  // No second attempt after EINTR: the command may already have reached the
  // device.
  if (::ioctl(disk.fd, SG_IO, &request.hdr) != 0) {
    // EPERM here is the kernel refusing the command itself, which a node
    // opened without the right to send it gets for vendor commands.
    SetLastErrno(errno, disk.node);
    return false;
  }
  auto returned = sg::Complete(request, out);
  if (!returned) return false;
  if (bytes_returned != nullptr) *bytes_returned = *returned;
  if (request.cdb[0] == scsi::kVendorUnlockRead && request.hdr.status == 0 &&
      request.hdr.host_status == 0 && request.hdr.driver_status == 0) {
    LetTheKernelCheckTheMedium(disk);
  }
  return true;
}

// The kernel read the locked disk as one readable block. Now that it is
// unlocked, an open of its block node makes the kernel check the medium; the
// disk reports it changed, and the kernel reads it afresh (capacity,
// partitions, a change event for the desktop), with no replug and no
// privilege beyond read access to the node. A user without that access
// still has the kernel's own media polling, where the system enables it.
void LinuxKernel::LetTheKernelCheckTheMedium(const OpenDisk& disk) {
  int fd = ::open((dev_root_ / disk.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) ::close(fd);
}

bool LinuxKernel::DriveLayout(const OpenDisk& disk, void* out, std::uint32_t out_size,
                              std::uint32_t* bytes_returned) {
  // The name may have passed to another disk since the handle was opened.
  if (sysfs::DeviceNumber(sysfs_root_, disk.name) != disk.dev) return false;
  auto layout = sysfs::ReadDiskLayout(sysfs_root_, disk.name);
  if (!layout) return false;
  std::size_t written = sysfs::WriteDriveLayout(*layout, out, out_size);
  if (written == 0) return false;
  if (bytes_returned != nullptr) *bytes_returned = static_cast<std::uint32_t>(written);
  return true;
}

void* LinuxKernel::HeapAlloc(std::size_t size) {
  // malloc(0) may answer null; a 0-byte block must still be a block.
  return std::malloc(size == 0 ? 1 : size);
}

void LinuxKernel::HeapFree(void* block) { std::free(block); }

}  // namespace platform
