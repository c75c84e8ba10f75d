// Disk replies and sense into the library's exports. Whatever a disk answers
// (any status, any number of bytes, sense, a driver that cuts the transfer
// or gives up) and however drive C: fails: a dump is never longer than what
// was asked; an export that succeeds leaves exactly the bytes that moved; one
// that fails leaves no partial dump; a caller's buffer is never written past
// what it asked for; and a file linked in at the dump's name from elsewhere
// keeps its bytes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "frame.h"
#include "scripted_reply.h"
#include "support/sim_fixture.h"
#include "xferlink.h"

namespace {

namespace fs = std::filesystem;
// Replies are scripted at one to three of these sectors, and VendorR and the 1m exports are
// allowed a dump of a single sector.
constexpr std::size_t kSector = 512;

// State shared between the loop below and the disk's handlers. It is reset before each export
// call, and every command the disk receives takes the next reply in order.
struct Script {
  std::vector<fuzz::Reply> replies;
  std::size_t next = 0;
  std::string delivered;  // what the last command moved, either way
  // Counts commands answered since the last reset; nothing here reads it.
  int commands = 0;
};
// A global, because the handlers installed in World are lambdas without captures and reach the
// script directly.
Script script;

// The world is built once per process as a function-local static, so the handlers are installed
// once and every input reuses the same disk and drive C: folder.
testing_support::SimWorld& World() {
  static testing_support::SimWorld world(nlohmann::json{
      {"interfaces", {{{"path", testing_support::FlashPath()}, {"disk", "flash"}}}},
      {"disks", {{"flash", {{"blocks", 64}}}}},
      {"bus_trace", false},
      {"call_log", false},
  });
  // The immediately invoked lambda runs only once, after the world exists, so the handlers are
  // never installed twice.
  static bool handlers = [] {
    sim::Disk& flash = *world->disk("flash");
    // All 256 opcodes are routed to the script, so the input answers every command the library
    // sends, whether or not the simulated disk knows it.
    for (int opcode = 0; opcode < 256; ++opcode) {
      auto scripted = [](sim::Command& c) {
        ++script.commands;
        fuzz::Reply reply;
        // Once both scripted replies are used, a default-constructed Reply answers: status 0 and
        // no bytes.
        if (script.next < script.replies.size()) reply = script.replies[script.next++];
        // This is overwritten on each command, so after an export it holds only what the last
        // command moved.
        script.delivered = reply.Answer(c);
      };
      // The disk's own commands are taken over on purpose, the rest added.
      auto code = static_cast<std::uint8_t>(opcode);
      if (flash.Handles(code)) {
        flash.Replace(code, scripted);
      } else {
        flash.On(code, scripted);
      }
    }
    return true;
  }();
  (void)handlers;
  return world;
}

// Returns nullopt when nothing is at the path, which keeps "no dump" apart from an empty dump. The
// error_code overload stops exists from throwing.
std::optional<std::string> Slurp(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

// Each input drives one to four export calls against the same process-wide world and disk handle.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = World();
  fuzz::Input in(data, size);
  const fs::path dump = world->drive_c_folder() / "xferlink.bin";
  const fs::path elsewhere = world.folder() / "elsewhere.bin";
  // The handle is fetched once per process from interface 0, but it is checked on every input.
  static const std::int32_t handle = fnDskcmd_GetDiskHandle(0);
  fuzz::Require(handle != 0, "the disk opens");

  // For example, a first byte of 7 gives 1 + 7 % 4 = 4 calls. The loop also ends early once the
  // input is used up.
  for (int calls = 1 + in.U8() % 4; calls > 0 && !in.empty(); --calls) {
    // Without this reset, replies and delivered bytes from the previous call would leak into this
    // one.
    script = Script{};
    for (int n = 0; n < 2; ++n)
      script.replies.push_back(fuzz::Reply::From(in, kSector * (1 + in.U8() % 3)));
    std::error_code ec;
    // Removes the last call's dump and linked file, using the error_code form so that a missing
    // file is not an error.
    fs::remove(dump, ec);
    fs::remove(elsewhere, ec);
    // What lies at the dump's name before the call: nothing, a stale dump,
    // or a hard link to a file elsewhere.
    std::optional<std::string> stale;
    bool linked = false;
    switch (in.U8() % 4) {
      case 1:
        // A stale dump of 0 to 1099 'S' bytes. It is kept so that a dump the export never touched
        // can be told apart from a new one.
        stale = std::string(in.U16() % 1100, 'S');
        world.WriteDriveCFile("xferlink.bin", *stale);
        break;
      case 2:
        std::ofstream(elsewhere, std::ios::binary) << "another file's bytes";
        fs::create_directories(dump.parent_path(), ec);
        fs::create_hard_link(elsewhere, dump, ec);
        // Set only when the link was made; if the filesystem refuses it, the call is checked like
        // one with no file at the dump's name.
        linked = !ec;
        break;
      default:
        break;
    }
    // A driver that cuts or ends the transfer, or drive C: failing.
    switch (in.U8() % 6) {
      case 1:
        // The transfer is cut to 0 to 1099 bytes moved.
        world.AddFault({{"op", "DeviceIoControl"}, {"moved", in.U16() % 1100}});
        break;
      case 2:
        world.AddFault({{"op", "DeviceIoControl"}, {"status", in.U8()}});
        break;
      case 3:
        world.AddFault({{"op", "DeviceIoControl"}, {"timeout", true}});
        break;
      case 4:
        // Drive C: file writes fail, from the first, second or third write on.
        world.AddFault({{"op", "FWrite"}, {"from", 1 + in.U8() % 3}});
        break;
      case 5:
        // Drive C: file opens fail in the same way, from the first to the third open.
        world.AddFault({{"op", "FOpen"}, {"from", 1 + in.U8() % 3}});
        break;
      default:
        break;
    }

    std::int32_t b[13];
    // About one value in four is a full 32-bit number, so out-of-range and negative fields are
    // reached; the rest are small bytes.
    for (auto& byte : b) byte = static_cast<std::int32_t>(in.U32() % 4 == 0 ? in.U32() : in.U8());
    std::vector<std::uint8_t> buffer;
    // Stays empty for VendorW, Write, ReadCapacity and TestUnitReady, and those skip every dump
    // check below.
    std::optional<std::size_t> asked;  // the dump's length limit, for exports that dump
    std::int32_t result = 0;
    const std::uint8_t which = in.U8() % 12;
    switch (which) {
      case 0:
        asked = kSector;
        result = fnDskcmd_VendorR(handle, b[0], b[1], b[2]);
        break;
      case 1: {
        // Either a negative length down to -65535 or 0 to 4096. A negative length allows no dump
        // at all, because asked is clamped to 0.
        std::int32_t length = in.Bool() ? -static_cast<std::int32_t>(in.U16()) : in.U16() % 4097;
        asked = length < 0 ? 0 : length;
        result = fnDskcmd_Vendor(handle, b[0], b[1], b[2], length);
        break;
      }
      case 2: {
        std::int32_t length = in.Bool() ? -static_cast<std::int32_t>(in.U16()) : in.U16() % 4097;
        asked = length < 0 ? 0 : length;
        result = fnDskcmd_VendorScan(handle, b[0], b[1], b[2], b[3], b[4], b[5], length);
        break;
      }
      case 3:
        asked = kSector;
        result = fnDskcmd_1mRead(handle, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                                 b[10], b[11], b[12], 0, 0);
        break;
      case 4: {
        // Gives -2 to 9 sectors: a byte of 0 gives -2, so asked is 0; a byte of 11 gives 9
        // sectors, so 4608 bytes.
        std::int32_t count = static_cast<std::int32_t>(in.U8() % 12) - 2;
        asked = count < 0 ? 0 : std::size_t(count) * kSector;
        result = fnDskcmd_Read(handle, count, b[0]);
        break;
      }
      case 5: {
        // One sector followed by 64 guard bytes of 0xC3. Only the first 512 bytes come from the
        // input, and fewer if the input ends.
        buffer.assign(kSector + 64, 0xC3);
        std::string bytes = in.Bytes(kSector);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        asked = kSector;
        result = fnDskcmd_1mWrite(handle, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8],
                                  b[9], b[10], b[11], b[12], buffer.data());
        // On success, whatever the disk received must be a prefix of the caller's buffer.
        if (result == 1) {
          fuzz::Require(script.delivered ==
                            std::string(buffer.begin(), buffer.begin() + script.delivered.size()),
                        "the disk is sent the caller's bytes");
        }
        break;
      }
      case 6: {
        std::int32_t count = in.U8() % 4;
        // Zero to three sectors, followed by 64 guard bytes that the loop below checks are
        // untouched.
        buffer.assign(count * kSector + 64, 0xC3);
        result = fnDskcmd_ReadS(handle, count, b[0], buffer.data());
        for (std::size_t i = count * kSector; i < buffer.size(); ++i) {
          fuzz::Require(buffer[i] == 0xC3, "a read never writes past the caller's blocks");
        }
        if (result == 1) {
          // On success, the caller's buffer must begin with exactly the bytes the last command
          // moved.
          fuzz::Require(
              std::equal(script.delivered.begin(), script.delivered.end(), buffer.begin(),
                         [](char a, std::uint8_t x) { return static_cast<std::uint8_t>(a) == x; }),
              "a read leaves the bytes that moved in the caller's buffer");
        }
        break;
      }
      case 7: {
        result = fnDskcmd_ReadCapacity(handle);
        // The result is read as the number of bytes moved, so it must lie between 0 and 512.
        fuzz::Require(result >= 0 && static_cast<std::size_t>(result) <= kSector,
                      "the capacity read reports at most a sector moved");
        break;
      }
      case 8:
        // ModeSense's result is ignored. Its dump limit is the buffered record's size, and it is
        // exempt from the success and failure checks below.
        fnDskcmd_ModeSense(handle);
        asked = sizeof(xferlink::BufferedPassThroughRecord);
        break;
      case 9: {
        // Either -1 or 0 to 2048. The buffer always has at least 64 bytes, even when the length is
        // negative.
        std::int32_t length = in.Bool() ? -1 : in.U16() % 2049;
        buffer.assign(std::max(length, 0) + 64, 0x7E);
        result = fnDskcmd_VendorW(handle, b[0], length, buffer.data());
        break;
      }
      case 10: {
        // Gives -1 to 4 sectors; a negative count still gets a 64-byte buffer.
        std::int32_t count = static_cast<std::int32_t>(in.U8() % 6) - 1;
        buffer.assign(std::max(count, 0) * kSector + 64, 0x7E);
        result = fnDskcmd_Write(handle, count, b[0], buffer.data());
        break;
      }
      default:
        result = fnDskcmd_TestUnitReady(handle);
        break;
    }
    // Clears this call's fault so that it does not affect the next call's setup or its export.
    world->faults().Clear();

    auto left = Slurp(dump);
    // With a linked file, only that file's bytes are checked, and the dump's contents are not.
    if (linked) {
      fuzz::Require(Slurp(elsewhere) == "another file's bytes",
                    "a file linked in at the dump's name keeps its bytes");
      continue;
    }
    if (!asked) continue;
    // Every export that reports success, except ModeSense, must leave a dump equal to the last
    // command's bytes.
    if (result == 1 && which != 8) {
      fuzz::Require(left.has_value() && *left == script.delivered,
                    "an export that succeeds leaves a dump of exactly the bytes that moved",
                    "export " + std::to_string(which) + ": " +
                        (left ? std::to_string(left->size()) + " bytes dumped, " : "no dump, ") +
                        std::to_string(script.delivered.size()) + " moved");
    }
    // No dump, or one equal to the stale bytes, counts as untouched; a new dump that happens to
    // match the stale one byte for byte is treated the same way.
    if (!left || left == stale) continue;
    fuzz::Require(left->size() <= *asked, "a dump is never longer than what was asked",
                  std::to_string(left->size()) + " > " + std::to_string(*asked));
    // Apart from ModeSense, a dump that the export itself left may only come with a result of 1.
    if (which != 8) {
      fuzz::Require(
          result == 1, "an export that fails leaves no dump of its own",
          "export " + std::to_string(which) + ", dump of " + std::to_string(left->size()));
    }
  }
  return 0;
}
