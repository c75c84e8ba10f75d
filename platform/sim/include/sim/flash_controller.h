// The controller of the simulated flash disk (disks of kind "flash"): the
// vendor credential protocol on top of an ordinary disk.
//
//   0x75  reads the 512-byte status sector: byte 128 the status (0xC0 no
//         password; otherwise the verdict of the last request, 0xA0 before
//         any, and 0x00, no verdict, once locked out), then the
//         stored user name framed as in a login request whose password field
//         is empty (0xAA 0x55, its length, the name coded with the key byte
//         that follows the second 0xAA 0x55).
//   0x74  takes a 512-byte login request and judges it; the verdict is the
//         status of the next 0x75.
//   0x97  after an accepted request, unlocks the medium.
//   0x9A  the capacity: last block address (big-endian), block size (two
//         bytes, little-endian).
//
// While a password is set and the medium is locked, READ(10) and WRITE(10)
// reach block 0 only by reading it. Failed requests are counted; after
// "max_tries" (5) of them in a row the controller gives no verdict until the
// disk is plugged in again. Other vendor opcodes answer as the world's
// "vendor_replies" say: a fixed reply or a CHECK CONDITION. The credential comes from the world
// file; the lock, the verdict and the count live in the disk's state file, so that they outlive a
// process as they would on a real disk that stays plugged in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "credential_codec/sectors.h"
#include "sim/world.h"

namespace sim {

inline constexpr std::uint8_t kFlashStatusNoPassword = credential_codec::kStatusNoPassword;
inline constexpr std::uint8_t kFlashStatusAccepted =
    credential_codec::kStatusAccepted;  // also before any request
inline constexpr std::uint8_t kFlashStatusRejected = credential_codec::kStatusRejected;
inline constexpr std::uint8_t kFlashStatusNoVerdict =
    credential_codec::kStatusNoVerdict;  // locked out

// What the controller keeps of its owner. The password is held as field A of
// a login request carries it once unmasked: the enciphered password.
struct FlashCredential {
  std::string user;                    // bytes of the system code page
  std::vector<std::uint8_t> password;  // enciphered
};

class FlashController {
 public:
  // Reads the controller's settings from the disk's world entry; throws
  // WorldError naming the world file when they are malformed.
  explicit FlashController(Disk& disk);

  // The set-up for disks of kind "flash": installs the controller's commands.
  static void Install(Disk& disk);

  // The disk is pulled and plugged in again: the medium locks, the verdict
  // and the count of failed requests are forgotten.
  void Replug();

  bool has_password() const { return has_credential_; }
  bool locked() const;
  int failed_tries() const;

 private:
  void StatusSector(Command& c);
  void LoginRequest(Command& c);
  void Unlock(Command& c);
  void Capacity(Command& c);
  // The lock in front of the disk's READ(10) and WRITE(10): false, with the
  // CHECK CONDITION set, when the command may not reach the medium.
  bool Admits(Command& c, Direction direction);
  bool ReportsMediumChange(Command& c);
  void InstallVendorReplies();
  bool Proves(std::span<const std::uint8_t> sector) const;
  // Refuses a state file whose values the controller could not use.
  static void CheckState(const nlohmann::json& state);

  Disk& disk_;
  bool has_credential_ = false;
  FlashCredential credential_;
  int max_tries_ = 5;
};

}  // namespace sim
