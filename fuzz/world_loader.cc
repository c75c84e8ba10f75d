// The world loader. Whatever the world file holds, loading it either refuses
// it with a WorldError that names the file, or gives a world whose values are
// the file's own (no negative size turned into a huge one, no text field that
// is a number), whose files all lie inside its folder, and whose disks answer
// the ordinary commands without throwing.
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz_support.h"
#include "platform/scsi.h"
#include "sim/world.h"

namespace {

namespace fs = std::filesystem;

bool Within(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// The file as given, except that what would reach out of the scratch folder
// is pointed back into it, keeping what makes it hostile: a "folder" that is
// absolute or climbs, and disk names that climb (a disk's files are named
// for it) or are absolute.
std::string Contained(const std::string& text, const fs::path& scratch, bool* absolute_folder) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return text;
  if (document.contains("folder") && document["folder"].is_string()) {
    fs::path folder = document["folder"].get<std::string>();
    if (folder.is_absolute()) {
      *absolute_folder = true;
      document["folder"] = (scratch / "absolute").string();
    } else if (!Within(fs::path("w") / folder, ".")) {
      document["folder"] = "../climbed";
    }
  }
  if (document.contains("disks") && document["disks"].is_object()) {
    nlohmann::json disks = nlohmann::json::object();
    int n = 0;
    for (const auto& [name, config] : document["disks"].items()) {
      bool hostile = fs::path(name).is_absolute() || name.find("..") != std::string::npos;
      disks[hostile ? "../../escaped-" + std::to_string(n++) : name] = config;
    }
    document["disks"] = disks;
  }
  return document.dump();
}

void Command(sim::Disk& disk, std::vector<std::uint8_t> cdb, sim::Direction direction,
             std::size_t length) {
  std::vector<std::uint8_t> data(length);
  sim::Command c;
  c.cdb = cdb;
  c.direction = direction;
  c.data = data;
  try {
    disk.Execute(c);
  } catch (const std::exception& e) {
    fuzz::Fail("a loaded disk answers without throwing",
               "disk " + disk.name() + ", opcode " + std::to_string(cdb[0]) + ": " + e.what());
  }
  fuzz::Require(c.moved <= length, "a disk moves no more than was asked");
}

void CheckDisk(const nlohmann::json& config, sim::Disk& disk, const fs::path& folder) {
  fuzz::Require(Within(disk.image_path(), folder), "a disk's files lie inside the world's folder",
                disk.image_path().string() + " outside " + folder.string());
  auto same_number = [&](const char* key, std::uint64_t value) {
    if (!config.contains(key)) return;
    const auto& given = config[key];
    fuzz::Require(
        given.is_number_unsigned() || (given.is_number_integer() && given.get<std::int64_t>() >= 0),
        std::string("a disk's \"") + key + "\" is a whole number at least 0", given.dump());
    fuzz::Require(given.get<std::uint64_t>() == value,
                  std::string("a disk's \"") + key + "\" is taken as it is written", given.dump());
  };
  same_number("block_size", disk.block_size());
  same_number("blocks", disk.blocks());
  for (const char* key : {"vendor", "product", "revision", "kind"}) {
    if (config.contains(key)) {
      fuzz::Require(config[key].is_string(), std::string("a disk's \"") + key + "\" is text",
                    config[key].dump());
    }
  }
  if (config.contains("signature")) {
    const auto& signature = config["signature"];
    fuzz::Require(signature.is_number_unsigned() && signature.get<std::uint64_t>() <= 0xFFFFFFFFu,
                  "a disk's \"signature\" is a 32-bit number", signature.dump());
  }

  Command(disk, {0x12, 0, 0, 0, 36, 0}, sim::Direction::kIn, 36);       // INQUIRY
  Command(disk, {0x00, 0, 0, 0, 0, 0}, sim::Direction::kNone, 0);       // TEST UNIT READY
  Command(disk, {0x1A, 0, 0x1C, 0, 192, 0}, sim::Direction::kIn, 192);  // MODE SENSE
  if (disk.kind() == "flash") {
    Command(disk, {0x75, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::kIn, 512);
    Command(disk, {0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::kIn, 512);
  }
  // A block read makes the disk's image; only for images of a sane size.
  if (disk.block_size() <= 65536 &&
      disk.blocks() <= (std::uint64_t{64} << 20) / disk.block_size()) {
    Command(disk, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, sim::Direction::kIn, disk.block_size());
  }
  std::vector<std::uint8_t> layout(64 * 1024);
  std::uint32_t returned = 0;
  try {
    disk.IoControl(platform::kIoctlDiskGetDriveLayout, nullptr, 0, layout.data(),
                   static_cast<std::uint32_t>(layout.size()), &returned);
  } catch (const std::exception& e) {
    fuzz::Fail("a loaded disk answers without throwing", std::string("drive layout: ") + e.what());
  }
  fuzz::Require(returned <= layout.size(), "a drive layout fits the buffer it was given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Deep enough that a world folder climbing out of its place, and disk
  // files climbing out of that, stay in the scratch folder.
  const fs::path scratch = fuzz::Scratch::Path() / "loader";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch / "a" / "b" / "w", ec);
  const fs::path file = scratch / "a" / "b" / "w" / "world.json";
  bool absolute_folder = false;
  std::string text =
      Contained(std::string(reinterpret_cast<const char*>(data), size), scratch, &absolute_folder);
  std::ofstream(file, std::ios::binary) << text;

  std::shared_ptr<sim::World> world;
  try {
    world = sim::World::Load(file);
  } catch (const sim::WorldError& e) {
    fuzz::Require(std::string(e.what()).find(file.string()) != std::string::npos,
                  "a refused world names its file", e.what());
    return 0;
  } catch (const std::exception& e) {
    fuzz::Fail("a world is refused only with a WorldError", e.what());
  }
  fuzz::Require(!absolute_folder, "a world whose folder is an absolute path is refused");
  const fs::path folder = world->folder();
  fuzz::Require(Within(folder, scratch), "a world's folder lies beside its file", folder.string());
  nlohmann::json document = nlohmann::json::parse(text);
  if (document.contains("disks")) {
    for (const auto& [name, config] : document["disks"].items()) {
      sim::Disk* disk = world->disk(name);
      fuzz::Require(disk != nullptr, "every disk of the file is in the world", name);
      CheckDisk(config, *disk, folder);
    }
  }
  return 0;
}
