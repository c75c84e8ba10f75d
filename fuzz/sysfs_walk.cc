// The sysfs walk, on a fake tree built from the input (the tests' SysfsTree):
// the disks come back in kernel name order with interface paths that keep
// the path's separators and no control bytes, and a layout answer never
// runs past the size it reports.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "linux/sysfs_disks.h"
#include "linux/sysfs_tree.h"
#include "platform/scsi.h"

namespace {

namespace sysfs = platform::sysfs;
using lockpad_test::SysfsTree;

// A kernel-like name, or raw bytes that the file system can hold.
std::string Name(fuzz::Input& in) {
  // Half the time this builds a kernel-like name: "sd" followed by one to four characters from
  // kLetters. Otherwise it takes up to 16 raw bytes.
  if (in.Bool()) {
    static const char kLetters[] = "abcdz0123456789-_";
    std::string name = "sd";
    // sizeof kLetters counts the closing null, so subtracting 1 lets Below pick only among the 17
    // real characters.
    for (int n = 1 + in.U8() % 4; n > 0; --n) name += kLetters[in.Below(sizeof kLetters - 1)];
    return name;
  }
  std::string name = in.Text(16);
  for (char& c : name) {
    // A slash or a null byte cannot appear inside one file name, so each becomes an underscore.
    if (c == '/' || c == '\0') c = '_';
  }
  // An empty name, ".", or ".." would not make a new directory entry, so an 'x' is put in front
  // ("x", "x.", "x..").
  if (name.empty() || name == "." || name == "..") name = "x" + name;
  return name;
}

std::string Attribute(fuzz::Input& in, const std::string& usual) {
  // Half the time this is the value a kernel would write; otherwise it is up to 40 arbitrary
  // bytes.
  return in.Bool() ? usual : in.Text(40);
}

void CheckInterfacePath(const sysfs::ScsiDisk& disk) {
  const std::string& path = disk.interface_path;
  fuzz::Require(path == sysfs::InterfacePath(disk.name, disk.vendor, disk.model, disk.revision),
                "a disk's interface path is made from its fields");
  // Exactly three '#' and three '&' must appear, whatever bytes the vendor, model or revision
  // carry.
  fuzz::Require(std::count(path.begin(), path.end(), '#') == 3 &&
                    std::count(path.begin(), path.end(), '&') == 3,
                "fields cannot add separators to an interface path", path);
  bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
    // Only bytes 0x21 to 0x7E pass, minus 'A' to 'Z': no space, control byte, high byte or
    // upper-case letter.
    return c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z');
  });
  fuzz::Require(plain, "an interface path is printable and in lower case", fuzz::Hex(path));
  for (const std::string* field : {&disk.vendor, &disk.model, &disk.revision}) {
    // Trimming a field a second time must change nothing.
    fuzz::Require(sysfs::TrimPadding(*field) == *field, "inquiry fields come without padding");
  }
}

void CheckLayout(const sysfs::DiskLayout& layout) {
  fuzz::Require(layout.logical_block_size >= 512 && layout.logical_block_size % 512 == 0,
                "a sector size is a multiple of 512");
  fuzz::Require(std::is_sorted(layout.partitions.begin(), layout.partitions.end(),
                               [](const auto& a, const auto& b) { return a.number < b.number; }),
                "partitions come by number");
  // A layout with no partitions is still written with one entry.
  std::size_t entries = std::max<std::size_t>(1, layout.partitions.size());
  std::size_t needed = platform::DriveLayoutSize(entries);
  // The 64 extra bytes of 0xCD past the needed size expose any write beyond the size reported.
  std::vector<std::uint8_t> out(needed + 64, 0xCD);
  // A buffer one byte short must get nothing written and a return of zero.
  fuzz::Require(sysfs::WriteDriveLayout(layout, out.data(), needed - 1) == 0 &&
                    std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xCD; }),
                "a layout answer that does not fit writes nothing");
  std::size_t written = sysfs::WriteDriveLayout(layout, out.data(), out.size());
  fuzz::Require(written == needed, "a layout answer has one entry per partition, or one");
  fuzz::Require(
      std::all_of(out.begin() + written, out.end(), [](std::uint8_t b) { return b == 0xCD; }),
      "a layout answer stays within the size it reports");
  platform::DriveLayoutInformationHeader header;
  // memcpy reads the header out of the byte buffer without depending on its alignment.
  std::memcpy(&header, out.data(), sizeof header);
  fuzz::Require(header.PartitionCount == entries, "the header counts the entries");
  for (std::size_t i = 0; i < entries; ++i) {
    platform::PartitionInformation entry;
    // Entries follow the fixed-size header, each sizeof entry bytes after the one before.
    std::memcpy(&entry, out.data() + platform::kDriveLayoutHeaderSize + i * sizeof entry,
                sizeof entry);
    fuzz::Require(entry.StartingOffset >= 0 && entry.PartitionLength >= 0,
                  "offsets and lengths are never negative");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  SysfsTree tree;
  std::vector<std::string> names;
  std::set<std::string> taken;
  // One to four disks are made, stopping early once the input is used up.
  for (int disks = 1 + in.U8() % 4; disks > 0 && !in.empty(); --disks) {
    std::string name = Name(in);
    // A repeated name is skipped, so names holds each name once; this makes the count check below
    // exact.
    if (!taken.insert(name).second) continue;
    names.push_back(name);
    // One time in eight the name becomes a block device that is not a SCSI disk. It stays in names
    // and still has its layout read below.
    if (in.U8() % 8 == 0) {
      tree.AddOtherBlockDevice(name, {{"device/vendor", in.Text(20)}, {"size", in.Text(20)}});
      continue;
    }
    SysfsTree::Disk disk{
        .name = name,
        .vendor = Attribute(in, "Generic \n"),
        .model = Attribute(in, "Flash Disk      \n"),
        .rev = Attribute(in, "7.79\n"),
        .type = Attribute(in, "0\n"),
        .dev = Attribute(in, "8:16"),
        .size = Attribute(in, std::to_string(in.U32())),
        .logical_block_size = Attribute(in, std::to_string(512u << (in.U8() % 5)))};
    auto block = tree.AddScsiDisk(disk);
    for (int parts = in.U8() % 4; parts > 0; --parts) {
      int number = 1 + in.U8() % 16;
      std::string part = name + std::to_string(number);
      // A partition name can clash with another entry. For example, disk "sd" with partition 1
      // gives "sd1", which may already be a disk. Such a partition is skipped.
      if (!taken.insert(part).second) continue;
      std::uint64_t start = in.U64();
      std::uint64_t sectors = in.U64();
      tree.AddPartition(name, number, start, sectors);
      // Now and then an attribute as no kernel writes it.
      if (in.U8() % 4 == 0) {
        static const char* kFiles[] = {"partition", "start", "size"};
        // This overwrites one of the partition's three attribute files with up to 24 arbitrary
        // bytes.
        lockpad_test::WriteFile(block / part / kFiles[in.Below(3)], in.Text(24));
      }
    }
  }

  auto disks = sysfs::ScsiDisks(tree.root());
  // Each adjacent pair is checked. Equal neighbours pass, since the order only forbids the later
  // name coming first.
  for (std::size_t i = 0; i + 1 < disks.size(); ++i) {
    fuzz::Require(!sysfs::KernelNameLess(disks[i + 1].name, disks[i].name),
                  "disks come in kernel name order", disks[i].name + " / " + disks[i + 1].name);
  }
  for (const auto& disk : disks) {
    // Exactly one match means a found disk was neither invented nor reported from a duplicate
    // name.
    fuzz::Require(std::count(names.begin(), names.end(), disk.name) == 1,
                  "only disks of the tree are found");
    CheckInterfacePath(disk);
  }
  for (const auto& a : names) {
    fuzz::Require(!sysfs::KernelNameLess(a, a), "no name comes before itself", a);
    for (const auto& b : names) {
      // No two names may each come before the other.
      fuzz::Require(!(sysfs::KernelNameLess(a, b) && sysfs::KernelNameLess(b, a)),
                    "kernel name order is one way", a + " / " + b);
    }
    if (auto layout = sysfs::ReadDiskLayout(tree.root(), a)) CheckLayout(*layout);
  }
  return 0;
}
