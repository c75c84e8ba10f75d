/*
 * Finds the SCSI host behind a block disk through the sysfs link of the disk's device, then writes
 * the rescan request to that host's scan attribute. Each failure is recorded through SetLastErrno
 * with the disk name or the scan file as subject, so RefusalAdvice can recognise a refused rescan
 * by that path.
 */
#include "linux/scsi_host_rescan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/os_error.h"

namespace platform::sysfs {

std::optional<unsigned> ScsiHostOf(const std::filesystem::path& root, std::string_view name) {
  // Rejecting '/', '.' and '..' keeps the path inside class/block.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::error_code ec;
  auto device =
      std::filesystem::canonical(root / "class" / "block" / std::string(name) / "device", ec);
  if (ec) return std::nullopt;
  unsigned host = 0, channel = 0, target = 0, lun = 0;
  char rest = 0;
  std::string address = device.filename().string();
  // Exactly four numbers with nothing after them: "2:0:0:0" gives host 2, while "2:0:0:0x" fills
  // rest, returns 5 and is refused.
  if (std::sscanf(address.c_str(), "%u:%u:%u:%u%c", &host, &channel, &target, &lun, &rest) != 4) {
    return std::nullopt;
  }
  return host;
}

bool RescanScsiHost(const std::filesystem::path& root, std::string_view name) {
  auto host = ScsiHostOf(root, name);
  if (!host) {
    SetLastErrno(ENODEV, std::string(name));
    return false;
  }
  auto scan = root / "class" / "scsi_host" / ("host" + std::to_string(*host)) / "scan";
  int fd = ::open(scan.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Without the right to rescan this is EACCES: worth telling the user.
    SetLastErrno(errno, scan.string());
    return false;
  }
  static constexpr char kEverything[] = "- - -";
  // sysfs takes an attribute in one write; a short one is a refusal.
  ssize_t written = ::write(fd, kEverything, sizeof kEverything - 1);
  // errno is saved before close, which may overwrite it.
  int write_error = errno;
  ::close(fd);
  if (written == static_cast<ssize_t>(sizeof kEverything - 1)) return true;
  SetLastErrno(written < 0 ? write_error : EIO, scan.string());
  return false;
}

}  // namespace platform::sysfs
