// Files of a world folder. The folder keeps the disks' blocks and state and
// the traces of every command: nothing in it is for other users (files are
// made 0600, folders 0700), and nothing planted in it may send a write
// elsewhere, so a symbolic link there is never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Makes `folder` and the parents it lacks, for the user alone; false when
// something else (a link included) stands in its place or it cannot be made.
bool MakePrivateFolder(const std::filesystem::path& folder);

// Is `path` a symbolic link (on Windows, any reparse point)?
bool IsLink(const std::filesystem::path& path);

// A regular file of the world folder, open.
class WorldFile {
 public:
  enum class Mode {
    kRead,       // as it is
    kReadWrite,  // read and written in place; made when absent
    kAppend,     // every write at its end; made when absent
    kCreateNew,  // made now: fails when anything has the name already
  };

  // Nothing (and errno / the last error set) when the file is absent in
  // kRead or kCreateNew, is a link or anything but a regular file, or cannot
  // be opened.
  static std::unique_ptr<WorldFile> Open(const std::filesystem::path& path, Mode mode);
  ~WorldFile();
  WorldFile(const WorldFile&) = delete;
  WorldFile& operator=(const WorldFile&) = delete;

  // All of the bytes, or false.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size);
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  bool Append(std::string_view bytes);
  std::optional<std::uint64_t> Size();
  bool Resize(std::uint64_t size);
  std::optional<std::string> ReadAll();

  // Waits for the file's exclusive lock; another open of the same file, in
  // this process or another, waits in turn until Unlock or until this one
  // is closed.
  bool Lock();
  void Unlock();

 private:
  explicit WorldFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;  // a descriptor, or a Windows handle
};

// The whole of a file; nothing when it is absent, a link or unreadable.
std::optional<std::string> ReadWorldFile(const std::filesystem::path& path);

// Appends to a file, made when absent.
bool AppendWorldFile(const std::filesystem::path& path, std::string_view bytes);

// Replaces a file in one step, so that a reader sees the old content or
// the new: the new one is made beside it, as a new file, and renamed over it.
bool ReplaceWorldFile(const std::filesystem::path& path, std::string_view content);

}  // namespace sim
