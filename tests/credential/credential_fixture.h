// The flash disk found and selected on one of the two paths, with its
// controller on the simulated machine, for the credential sectors.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "credential_codec/cipher.h"
#include "library_path.h"
#include "login/login_fixture.h"
#include "platform/scsi.h"
#include "platform/text.h"
#include "powers_of_two.h"
#include "program_state.h"
#include "windows_version.h"

namespace credential_testing {

using Sector = std::array<std::uint8_t, 512>;

enum class Path { kLibrary, kAspi };

struct PathCase {
  const char* name;
  Path path;
  std::int16_t os_version;
};

inline constexpr PathCase kLibraryPath{"Library", Path::kLibrary, lockpad::kWindowsXp};
inline constexpr PathCase kAspiPath{"Aspi", Path::kAspi, lockpad::kWindows98};

inline std::string PathName(const ::testing::TestParamInfo<PathCase>& info) {
  return info.param.name;
}

inline constexpr char kUser[] = "owner.of-disk";
inline constexpr char kPassword[] = "s3cret";

// The flash disk at interface 2 (library path) and at adapter 0, target 1
// of a qualifying adapter (ASPI path), locked by kUser with kPassword.
inline nlohmann::json FlashWorld() {
  auto world = testing_support::ThreeDiskWorld();
  world["disks"]["flash"] = {
      {"kind", "flash"},
      {"blocks", 2048},
      {"credential", {{"user", kUser}, {"password", kPassword}}},
      {"max_tries", 3},
  };
  world["aspi"] = {
      {"adapters",
       {{{"identifier", "NrvPDR"},
         {"targets", {{"0", {{"disk", "hdd0"}}}, {"1", {{"disk", "flash"}}}}}}}},
  };
  world["clock"] = {{"date", "2003-06-02"}, {"time", "09:30:00.000"}};
  return world;
}

// What the login request carries as field A for a typed password: the
// password and its suffix under the cipher's key.
inline std::string Enciphered(const std::string& password) {
  return credential_codec::EncipherPassword(password);
}

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  return platform::FromHexText(hex).value_or(std::vector<std::uint8_t>{});
}

class CredentialTest : public login_testing::LoginTest,
                       public ::testing::WithParamInterface<PathCase> {
 protected:
  explicit CredentialTest(const nlohmann::json& world = FlashWorld()) : LoginTest(world) {
    program().giOsVersion = GetParam().os_version;
    lockpad::InitPowersOfTwo();
    // Where discovery would have left the disk.
    if (GetParam().path == Path::kLibrary) {
      program().giDiskIndex = 2;
      lockpad::ReopenDiskHandle();
    } else {
      program().glDiskHandle = 1;
      program().giHaId = 0;
      program().giTargetId = 1;
    }
  }

  sim::Disk& flash() { return *world_->disk("flash"); }
  bool library_path() const { return GetParam().path == Path::kLibrary; }

  // The `from`-th command to the flash disk (counted from 1) and the
  // `count` - 1 after it fail on their way, without reaching the controller.
  void FailCommands(int from, int count = 1) {
    if (library_path()) {
      world_.AddFault({{"op", "DeviceIoControl"},
                       {"target", "flash"},
                       {"status", 2},
                       {"from", from},
                       {"count", count}});
    } else {
      world_.AddFault({{"op", "SendASPI32CommandEx"},
                       {"target", "flash"},
                       {"status", 4},
                       {"from", from},
                       {"count", count}});
    }
  }

  // The controller's status reads answer `reply` from now on.
  void AnswerStatus(const Sector& reply) {
    flash().Replace(platform::scsi::kVendorStatusRead,
                    [reply](sim::Command& c) { c.Reply(reply); });
  }

  // The commands that reached the flash disk with operation code `opcode`.
  std::vector<nlohmann::json> Commands(std::uint8_t opcode) {
    static const char kDigits[] = "0123456789abcdef";
    std::string prefix{kDigits[opcode >> 4], kDigits[opcode & 15]};
    std::vector<nlohmann::json> found;
    for (auto& record : world_.TraceAsSent()) {
      if (record.value("disk", "") == "flash" && record.value("cdb", "").substr(0, 2) == prefix) {
        found.push_back(record);
      }
    }
    return found;
  }

  // The opcodes of every command that reached the flash disk, in order.
  std::vector<int> Opcodes() {
    std::vector<int> opcodes;
    for (auto& record : world_.Trace()) {
      if (record.value("disk", "") == "flash") {
        opcodes.push_back(std::stoi(record["cdb"].get<std::string>().substr(0, 2), nullptr, 16));
      }
    }
    return opcodes;
  }

  // The one login request that was sent.
  Sector SentRequest() {
    auto requests = Commands(0x74);
    EXPECT_EQ(requests.size(), 1u);
    Sector sector{};
    if (requests.empty()) return sector;
    auto bytes = FromHex(requests.back()["data"].get<std::string>());
    EXPECT_EQ(bytes.size(), sector.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), sector.size()), sector.begin());
    return sector;
  }

  // Block 0 of the flash disk: a pattern without a 0xAA, 0x55 pair.
  Sector WriteBlockZero() {
    Sector block;
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
    }
    flash().WriteBlocks(0, 1, block.data());
    return block;
  }

  // The clock half a second into the second before `second`: a request
  // built after the writer's one-second wait carries `second` as its key.
  void KeyAfterWait(int second) {
    int before = (second + 59) % 60;
    world_->clock().SetTimeOfDay(9, second == 0 ? 30 : 31, before, 500);
  }
};

}  // namespace credential_testing
