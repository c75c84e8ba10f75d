// A rescan of the SCSI host behind a disk, the Linux form of the port
// driver's bus rescan: "- - -" (every channel, target and unit) written to
// the host's scan attribute in sysfs. Writing it needs the rights of root.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::sysfs {

// The number of the SCSI host of <root>/class/block/<name>, from the name of
// its SCSI device ("host:channel:target:lun"); nullopt when it has none.
std::optional<unsigned> ScsiHostOf(const std::filesystem::path& root, std::string_view name);

// Asks the host of disk <name> to scan its bus; false when the disk has no
// SCSI host or the request cannot be written.
bool RescanScsiHost(const std::filesystem::path& root, std::string_view name);

}  // namespace platform::sysfs
