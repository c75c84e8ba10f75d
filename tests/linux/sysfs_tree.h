// A folder shaped like /sys for the Linux backend's tests: disks live under
// devices/, class/block holds links to them and to their partitions, and each
// disk's "device" links to its SCSI device, as the kernel lays them out.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lockpad_test {

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "lockpad-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

class SysfsTree {
 public:
  const std::filesystem::path& root() const { return folder_.path(); }

  struct Disk {
    std::string name;
    // As the kernel shows them: padded to their inquiry widths, with a newline.
    std::string vendor = "Generic \n";
    std::string model = "Flash Disk      \n";
    std::string rev = "7.79\n";
    std::string type = "0\n";
    std::string dev = "8:0";
    std::string size = "0";
    std::string logical_block_size = "512";
  };

  // A SCSI disk at host <id>: devices/scsi/<id>/block/<name>, linked from
  // class/block/<name>.
  std::filesystem::path AddScsiDisk(const Disk& disk) {
    const auto device = root() / "devices" / "scsi" / std::to_string(next_id_++);
    WriteFile(device / "vendor", disk.vendor);
    WriteFile(device / "model", disk.model);
    WriteFile(device / "rev", disk.rev);
    WriteFile(device / "type", disk.type);
    const auto block = device / "block" / disk.name;
    WriteFile(block / "dev", disk.dev + "\n");
    WriteFile(block / "size", disk.size + "\n");
    WriteFile(block / "queue" / "logical_block_size", disk.logical_block_size + "\n");
    std::filesystem::create_directory_symlink(device, block / "device");
    Link(disk.name, block);
    return block;
  }

  // The sg driver's node for a disk added before: device/scsi_generic/<name>.
  void AddGenericNode(const std::string& disk, const std::string& name, const std::string& dev) {
    const auto device = std::filesystem::canonical(root() / "class" / "block" / disk / "device");
    WriteFile(device / "scsi_generic" / name / "dev", dev + "\n");
  }

  // A partition of a disk added before. It carries the disk's device link
  // too, so that only its partition number tells it from a disk.
  void AddPartition(const std::string& disk, int number, std::uint64_t start,
                    std::uint64_t sectors) {
    const auto whole = std::filesystem::canonical(root() / "class" / "block" / disk);
    const std::string name = disk + std::to_string(number);
    const auto part = whole / name;
    WriteFile(part / "partition", std::to_string(number) + "\n");
    WriteFile(part / "start", std::to_string(start) + "\n");
    WriteFile(part / "size", std::to_string(sectors) + "\n");
    std::filesystem::create_directory_symlink(whole / "device", part / "device");
    Link(name, part);
  }

  // A block device that is not a SCSI disk: files relative to its folder.
  void AddOtherBlockDevice(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    const auto block = root() / "devices" / "virtual" / "block" / name;
    std::filesystem::create_directories(block);
    WriteFile(block / "dev", "7:0\n");
    for (const auto& [file, content] : files) WriteFile(block / file, content);
    Link(name, block);
  }

 private:
  void Link(const std::string& name, const std::filesystem::path& target) {
    std::filesystem::create_directories(root() / "class" / "block");
    std::filesystem::create_directory_symlink(target, root() / "class" / "block" / name);
  }

  TempFolder folder_;
  int next_id_ = 0;
};

}  // namespace lockpad_test
