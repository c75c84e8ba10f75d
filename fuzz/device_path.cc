// The device-path file C:\xferlink.txt and the scan that reads it. Whatever
// the file holds, the path read is its lines, each ended by CR LF, and the
// file is gone afterwards. Whatever interfaces the machine lists, and however
// drive C: fails, the interface the scan picks opens and names the flash disk
// in its own path; with nothing failing it is the first such interface.
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "discovery.h"
#include "login_support.h"
#include "support/sim_fixture.h"

namespace {

testing_support::SimWorld& World() {
  static testing_support::SimWorld world(nlohmann::json{
      {"disks", {{"hdd", {{"blocks", 64}}}, {"flash", {{"blocks", 64}}}}},
      {"bus_trace", false},
      {"call_log", false},
  });
  return world;
}

// Lines end at CR LF, CR or LF; each is kept with CR LF after it. An empty
// file is one empty line.
std::string Lines(const std::string& bytes) {
  std::string text;
  std::string line;
  bool any = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    text += line + "\r\n";
    line.clear();
    any = true;
  }
  if (!line.empty() || !any) text += line + "\r\n";
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool NamesFlashDisk(const std::string& path) {
  std::string lower = Lower(path);
  return lower.find("7.78") != std::string::npos || lower.find("7.79") != std::string::npos;
}

void PathFile(fuzz::Input& in, testing_support::SimWorld& world) {
  std::string content = in.Rest();
  world.WriteDriveCFile("xferlink.txt", content);
  lockpad::ReadDevicePathFile(1000);
  fuzz::Require(lockpad::Program().gsDevicePath == Lines(content),
                "the device path read is the file's lines, each ended by CR LF",
                fuzz::Hex(content) + " / " + fuzz::Hex(lockpad::Program().gsDevicePath));
  fuzz::Require(!world.DriveCFile("xferlink.txt").has_value(),
                "the device-path file is gone once read");
}

std::string InterfacePath(fuzz::Input& in, int index) {
  static const char* kRevisions[] = {"7.79", "7.78", "7.7", "7.80", "1.00"};
  std::string path;
  switch (in.U8() % 3) {
    case 0:
      path = testing_support::FlashPath(kRevisions[in.Below(5)]);
      break;
    case 1:
      path = testing_support::DiskPath(index);
      break;
    default:
      path = in.Text(80);
      break;
  }
  for (char& c : path) {
    if (c == '\0') c = '0';
  }
  if (in.U8() % 4 == 0) {
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return path;
}

void Scan(fuzz::Input& in, testing_support::SimWorld& world) {
  auto& interfaces = world->interfaces();
  interfaces.clear();
  for (int n = 1 + in.U8() % 6, i = 0; i < n; ++i) {
    std::uint8_t kind = in.U8();
    if (kind % 8 == 0) {
      interfaces.push_back(std::nullopt);
      continue;
    }
    static const char* kDisks[] = {"flash", "hdd", ""};
    sim::Interface entry;
    entry.path = InterfacePath(in, i);
    entry.disk = kDisks[kind % 3];
    entry.present = kind % 7 != 0;
    interfaces.push_back(entry);
  }
  // A device-path file left over from an earlier run, naming a flash disk.
  if (in.Bool()) world.WriteDriveCFile("xferlink.txt", testing_support::FlashPath() + "\r\n");
  bool faults = in.Bool();
  if (faults) {
    static const char* kOps[] = {"FOpen", "Remove", "FWrite"};
    nlohmann::json rule = {{"op", kOps[in.Below(3)]}, {"from", 1 + in.U8() % 8}};
    if (in.Bool()) rule["count"] = 1 + in.U8() % 4;
    world.AddFault(rule);
  }

  std::int16_t picked = lockpad::ScanDiskInterfaces();
  world->faults().Clear();

  // The interfaces as the machine lists them (present ones and gaps), and
  // whether each opens: some present interface with a disk has its path.
  std::vector<std::optional<sim::Interface>> listed;
  for (const auto& entry : interfaces) {
    if (!entry || entry->present) listed.push_back(entry);
  }
  auto opens = [&](std::size_t i) {
    if (i >= listed.size() || !listed[i]) return false;
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& other) {
      return other && other->present && !other->disk.empty() &&
             Lower(other->path) == Lower(listed[i]->path);
    });
  };
  if (picked < 26) {
    fuzz::Require(opens(picked) && NamesFlashDisk(listed[picked]->path),
                  "the interface picked opens and names the flash disk in its own path",
                  "index " + std::to_string(picked));
  }
  if (!faults) {
    std::int16_t first = 26;
    for (std::size_t i = 0; i < listed.size() && i < 26; ++i) {
      if (opens(i) && NamesFlashDisk(listed[i]->path)) {
        first = static_cast<std::int16_t>(i);
        break;
      }
    }
    fuzz::Require(picked == first, "with nothing failing, the first flash interface is picked",
                  std::to_string(picked) + " / " + std::to_string(first));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = World();
  fuzz::Input in(data, size);
  std::error_code ec;
  std::filesystem::remove(world->drive_c_folder() / "xferlink.txt", ec);
  fuzz::StartProgram(true, -1);
  if (in.Bool()) {
    PathFile(in, world);
  } else {
    Scan(in, world);
  }
  return 0;
}
