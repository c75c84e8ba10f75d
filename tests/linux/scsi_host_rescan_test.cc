// The Linux form of the bus rescan: the disk's SCSI host found through sysfs
// and asked to scan. sysfs is a folder built by the test.
#include "linux/scsi_host_rescan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

class ScsiHostRescanTest : public ::testing::Test {
 protected:
  ScsiHostRescanTest() : root_(testing_support::MakeTempFolder()) {}
  ~ScsiHostRescanTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A disk on USB storage host <host>, laid out as the kernel does: the SCSI
  // device "H:C:T:L" under its host, the block device under that, and the
  // class links.
  void AddDisk(const std::string& name, const std::string& address, int host) {
    auto host_dir = root_ / "devices" / "pci0000:00" / "usb1" / ("host" + std::to_string(host));
    auto device = host_dir / ("target" + std::to_string(host) + ":0:0") / address;
    fs::create_directories(device / "block" / name);
    fs::create_directories(root_ / "class" / "block");
    fs::create_directory_symlink(device, device / "block" / name / "device");
    fs::create_directory_symlink(device / "block" / name, root_ / "class" / "block" / name);
    auto scsi_host = host_dir / "scsi_host" / ("host" + std::to_string(host));
    fs::create_directories(scsi_host);
    std::ofstream(scsi_host / "scan");
    fs::create_directories(root_ / "class" / "scsi_host");
    if (!fs::exists(root_ / "class" / "scsi_host" / ("host" + std::to_string(host)))) {
      fs::create_directory_symlink(scsi_host,
                                   root_ / "class" / "scsi_host" / ("host" + std::to_string(host)));
    }
  }

  std::string Scan(int host) {
    std::ifstream in(root_ / "class" / "scsi_host" / ("host" + std::to_string(host)) / "scan");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(ScsiHostRescanTest, ScansTheHostOfTheDiskOnly) {
  AddDisk("sda", "0:0:0:0", 0);
  AddDisk("sdb", "6:0:0:0", 6);
  EXPECT_EQ(platform::sysfs::ScsiHostOf(root_, "sdb"), 6u);
  ASSERT_TRUE(platform::sysfs::RescanScsiHost(root_, "sdb"));
  EXPECT_EQ(Scan(6), "- - -");
  EXPECT_EQ(Scan(0), "");
}

TEST_F(ScsiHostRescanTest, DiskWithoutAScsiHostCannotBeRescanned) {
  AddDisk("sdb", "6:0:0:0", 6);
  fs::create_directories(root_ / "devices" / "virtual" / "block" / "loop0");
  fs::create_directory_symlink(root_ / "devices" / "virtual" / "block" / "loop0",
                               root_ / "class" / "block" / "loop0");
  fs::create_directories(root_ / "devices" / "nvme" / "nvme0" / "block" / "nvme0n1");
  fs::create_directory_symlink(
      root_ / "devices" / "nvme" / "nvme0",
      root_ / "devices" / "nvme" / "nvme0" / "block" / "nvme0n1" / "device");
  fs::create_directory_symlink(root_ / "devices" / "nvme" / "nvme0" / "block" / "nvme0n1",
                               root_ / "class" / "block" / "nvme0n1");
  for (const char* name : {"loop0", "nvme0n1", "sdz", "", "..", "sdb/../sdb"}) {
    EXPECT_FALSE(platform::sysfs::ScsiHostOf(root_, name)) << name;
    EXPECT_FALSE(platform::sysfs::RescanScsiHost(root_, name)) << name;
  }
  fs::remove(root_ / "class" / "scsi_host" / "host6");  // the host went away
  EXPECT_FALSE(platform::sysfs::RescanScsiHost(root_, "sdb"));
}

}  // namespace
