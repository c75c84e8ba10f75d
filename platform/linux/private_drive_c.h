// Drive C: on Linux: a private folder of the user, <base>/lockpad/drive_c,
// where base is the user's runtime folder ($XDG_RUNTIME_DIR) or, without a
// usable one, the user's cache folder. The exchange files hold disk sectors
// and the stored user name, so the folders are the user's own, mode 0700,
// and a folder that is a symbolic link or belongs to someone else is refused.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "common/host_drive_c.h"

namespace platform {

// The environment that decides the base; empty means unset.
struct UserFolders {
  std::string runtime_dir;  // XDG_RUNTIME_DIR
  std::string cache_home;   // XDG_CACHE_HOME
  std::string home;         // HOME, or the password database's home
};
UserFolders UserFoldersFromEnvironment();

// The runtime folder when it is an absolute path to a folder of this user
// that nobody else may enter, else the cache folder ($XDG_CACHE_HOME when
// absolute, else <home>/.cache). Nullopt when there is neither.
std::optional<std::filesystem::path> DriveCBase(const UserFolders& folders);

// The folder drive C: lives in, below a base.
std::filesystem::path DriveCFolder(const std::filesystem::path& base);

// Creates what is missing of the base (mode 0700) and of lockpad/drive_c
// below it, and checks each time: the base must be a folder of this user
// that nobody else may write to; lockpad and drive_c must be real folders
// (not symbolic links) of this user, and are set to mode 0700. False when
// any of that fails.
bool EnsureDriveCFolder(const std::filesystem::path& base);

// Every exchange-file call goes through the whole check of the folders the
// first time; after that, while drive_c is found as the check left it (a
// real folder of this user, mode 0700), the folders above it are taken as
// checked: the base is closed to everyone else, so only this user could have
// changed them. Anything else found there gets the whole check again.
class PrivateDriveC : public HostDriveC {
 public:
  // Without a base, no file opens.
  explicit PrivateDriveC(std::optional<std::filesystem::path> base);

  CFile* FOpen(const char* path, const char* mode) override;
  bool Remove(const char* path) override;

 private:
  bool Ready() const;

  const std::optional<std::filesystem::path> base_;
  mutable std::atomic<bool> checked_{false};
};

}  // namespace platform
