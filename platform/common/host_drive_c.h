// Drive C: as a folder of the host. The simulated machine and real Linux keep
// their exchange files this way; names are folded to lower case, as drive C:
// does not tell "C:\XferLink.bin" from "c:\xferlink.bin".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/drive_c.h"

namespace platform {

// "C:\name" or "c:\name" with a plain file name; anything else is refused.
std::optional<std::string> DriveCFileName(const char* path);

class HostDriveC : public DriveC {
 public:
  explicit HostDriveC(std::filesystem::path root) : root_(std::move(root)) {}

  CFile* FOpen(const char* path, const char* mode) override;
  std::size_t FWrite(const void* data, std::size_t size, CFile* file) override;
  std::size_t FRead(void* data, std::size_t size, CFile* file) override;
  int FClose(CFile* file) override;
  bool Remove(const char* path) override;

  const std::filesystem::path& root() const { return root_; }
  std::optional<std::filesystem::path> HostPath(const char* path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace platform
