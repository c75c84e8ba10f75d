// LoadTransferFile and the verdict that comes through it. Whatever file lies
// at c:\xferlink.bin, what is loaded is the file's bytes, and the file is gone
// afterwards. Whatever the disk answers, and however drive C: fails, a
// verdict is only ever byte 128 of a good reply to this login's own status
// read that reaches it (a whole sector on the library path); with nothing
// failing, it is that byte.
#include "transfer_file.h"

#include <filesystem>
#include <fstream>

#include "credential.h"
#include "login_support.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

constexpr std::size_t kSector = 512;

struct Script {
  fuzz::Reply block_zero;
  fuzz::Reply request;
  fuzz::Reply status;
  // What the last status read brought the host.
  std::string status_delivered;
  bool status_good = false;
  int status_reads = 0;
};
Script script;

testing_support::SimWorld& World() {
  static testing_support::SimWorld world([] {
    nlohmann::json document = {
        {"interfaces", {{{"path", testing_support::FlashPath()}, {"disk", "flash"}}}},
        {"disks", {{"flash", {{"blocks", 64}}}}},
        {"aspi",
         {{"adapters", {{{"identifier", "NrvPDR"}, {"targets", {{"1", {{"disk", "flash"}}}}}}}}}},
        {"bus_trace", false},
        {"call_log", false},
    };
    return document;
  }());
  static bool handlers = [] {
    sim::Disk& flash = *world->disk("flash");
    flash.Replace(0x28, [](sim::Command& c) { script.block_zero.Answer(c); });
    flash.On(0x74, [](sim::Command& c) { script.request.Answer(c); });
    flash.On(0x75, [](sim::Command& c) {
      ++script.status_reads;
      script.status_delivered = script.status.Answer(c);
      script.status_good = script.status.good();
    });
    return true;
  }();
  (void)handlers;
  return world;
}

// Whatever lies at the transfer file is what is loaded.
void LoadFile(fuzz::Input& in, testing_support::SimWorld& world) {
  std::string content = in.Rest();
  world.WriteDriveCFile("xferlink.bin", content);
  auto& sector = lockpad::Program().gabSector;
  sector.fill(0x5A);
  bool loaded = true;
  try {
    lockpad::LoadTransferFile();
  } catch (const platform::RuntimeError&) {
    loaded = false;
  }
  fuzz::Require(!world.DriveCFile("xferlink.bin").has_value(),
                "the transfer file is gone once read");
  if (!loaded) return;
  std::size_t n = std::min(content.size(), sector.size());
  fuzz::Require(
      std::equal(content.begin(), content.begin() + n, sector.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }),
      "what is loaded is the file's bytes");
}

void Verdict(fuzz::Input& in, testing_support::SimWorld& world, bool library_path) {
  script = Script{};
  script.block_zero = fuzz::Reply::From(in, kSector);
  script.request = fuzz::Reply::From(in, kSector);
  script.status = fuzz::Reply::From(in, kSector);
  // An exchange file left behind by someone else, with a verdict in it.
  if (in.Bool()) {
    std::string stale(kSector, '\0');
    stale[128] = static_cast<char>(0xA0);
    world.WriteDriveCFile("xferlink.bin", stale);
  }
  // Drive C: failing: a write, an open or a delete, from some call on.
  bool faults = in.Bool();
  if (faults) {
    static const char* kOps[] = {"FWrite", "FOpen", "Remove"};
    world.AddFault(
        {{"op", kOps[in.Below(3)]}, {"from", 1 + in.U8() % 12}, {"count", 1 + in.U8() % 4}});
  }

  // A run-time error ends the login without a verdict, as the form's
  // handler does.
  std::uint8_t verdict = 0;
  try {
    verdict = lockpad::VerifyPassword("typed", "owner");
  } catch (const platform::RuntimeError&) {
  }
  lockpad::CloseDiskHandle();
  world->faults().Clear();

  // The library path hands the reply over as a file of whole sectors; the
  // ASPI path reads into a cleared sector, so a reply must reach byte 128.
  const std::string& reply = script.status_delivered;
  bool whole = script.status_reads >= 1 && script.status_good &&
               (library_path ? reply.size() == kSector : reply.size() > 128);
  if (verdict != 0) {
    fuzz::Require(whole && static_cast<std::uint8_t>(reply[128]) == verdict,
                  "a verdict is byte 128 of a good reply to this status read that reaches it",
                  "verdict " + std::to_string(verdict) + ", reply of " +
                      std::to_string(reply.size()) + " bytes, status good " +
                      std::to_string(script.status_good));
  }
  if (!faults && whole) {
    fuzz::Require(verdict == static_cast<std::uint8_t>(reply[128]),
                  "with nothing failing, the verdict is byte 128 of the reply");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = World();
  fuzz::Input in(data, size);
  std::uint8_t mode = in.U8();
  std::error_code ec;
  std::filesystem::remove(world->drive_c_folder() / "xferlink.bin", ec);
  const bool library_path = mode % 3 != 2;
  fuzz::StartProgram(library_path);
  if (mode % 3 == 0) {
    LoadFile(in, world);
  } else {
    Verdict(in, world, library_path);
  }
  return 0;
}
