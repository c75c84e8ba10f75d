// What a user on Linux can do when the system refuses the login's calls: the
// one place that knows how access to the flash disk is given here (the
// package's udev rule, the owning group) and who may rescan a SCSI host.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "linux/sysfs_disks.h"
#include "platform/os_error.h"

namespace platform {
namespace {

constexpr char kSysfsRoot[] = "/sys";
constexpr char kPackageRule[] =
    "install the lockpad package, whose udev rule (60-lockpad.rules) gives the user at the seat "
    "read-write access to ";

// ", or join the group "disk" that owns it" when a group could give the
// access; empty when only root or the rule can.
std::string GroupHint(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || st.st_gid == 0) return "";
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
  const struct group* owner = ::getgrgid(st.st_gid);
  if (owner == nullptr) return "";
  return std::string(", or join the group \"") + owner->gr_name + "\" that owns it";
}

// The generic SCSI node of a block node's disk ("/dev/sg2"), or empty.
std::string GenericNodeFor(const std::string& node) {
  std::filesystem::path path(node);
  if (path.parent_path() != "/dev") return "";
  auto generic = sysfs::GenericNodeOf(kSysfsRoot, path.filename().string());
  return generic ? "/dev/" + generic->name : "";
}

bool IsRescanFile(const std::string& subject) {
  std::filesystem::path path(subject);
  return path.filename() == "scan" && path.parent_path().parent_path().filename() == "scsi_host";
}

}  // namespace

std::string RefusalAdvice(const OsError& error) {
  if (error.kind != OsError::Kind::kErrno || !IsRefusal(error)) return "";
  const std::string& subject = error.subject;
  if (IsRescanFile(subject)) {
    return "Only root may ask the kernel to rescan a SCSI host (" + subject +
           "): run the rescan as root.";
  }
  // A file of the user's own (drive C:, say) is no matter for the rule or a
  // group: the reason alone tells it.
  if (subject.empty() || (subject.front() == '/' && subject.rfind("/dev/", 0) != 0)) return "";
  if (error.code == EPERM) {
    // The kernel checks a command against its list for unprivileged users
    // on the block node (and on a generic node opened read-only); the vendor
    // commands are not on it, and a generic node opened read-write is not
    // checked.
    std::string generic = GenericNodeFor(subject);
    if (generic.empty()) {
      return "The kernel refused the disk's vendor command on " + subject +
             ": it passes it only through the disk's generic SCSI node (/dev/sg*) opened "
             "read-write; load the sg driver (modprobe sg) and " +
             kPackageRule + "that node.";
    }
    return "The kernel refused the disk's vendor command on " + subject +
           ": it passes it only through " + generic + " opened read-write; " + kPackageRule +
           generic + GroupHint(generic) + ".";
  }
  return "No access to " + subject + ": " + kPackageRule + "it" + GroupHint(subject) + ".";
}

}  // namespace platform
