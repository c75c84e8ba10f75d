// The user's private runtime folder of the toolkit, <base>/lockpad (see
// private_drive_c.h for the base and the checks), where the single-instance
// locks and the companion's socket live.
#pragma once

#include <filesystem>
#include <optional>

#include "linux/private_drive_c.h"

namespace platform {

// Made (mode 0700) and checked on every call, as drive C: is; nothing when
// there is no base or the folder is not the user's own.
inline std::optional<std::filesystem::path> PrivateRuntimeFolder(
    const std::optional<std::filesystem::path>& base) {
  if (!base || !EnsureDriveCFolder(*base)) return std::nullopt;
  return *base / "lockpad";
}

}  // namespace platform
