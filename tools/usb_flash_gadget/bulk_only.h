// USB mass storage Bulk-Only Transport framing: the 31-byte command block
// wrapper the host sends, what the device does with its data stage, and the
// 13-byte status wrapper it answers with. Free of any I/O, so that the
// gadget's behaviour towards a host can be checked without one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace usb_flash_gadget {

inline constexpr std::size_t kCommandBlockSize = 31;
inline constexpr std::size_t kStatusSize = 13;
inline constexpr std::uint32_t kCommandSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kStatusSignature = 0x53425355;   // "USBS"

// Class requests on the control endpoint.
inline constexpr std::uint8_t kRequestMassStorageReset = 0xFF;
inline constexpr std::uint8_t kRequestGetMaxLun = 0xFE;

enum class CswStatus : std::uint8_t { kPassed = 0, kFailed = 1, kPhaseError = 2 };

enum class DataDirection { kNone, kIn, kOut };

struct CommandBlock {
  std::uint32_t tag = 0;
  std::uint32_t data_length = 0;  // what the host expects to move
  DataDirection direction = DataDirection::kNone;
  std::uint8_t lun = 0;
  std::uint8_t cdb_length = 0;
  std::array<std::uint8_t, 16> cdb{};

  std::span<const std::uint8_t> command() const { return {cdb.data(), cdb_length}; }
};

// A wrapper that is valid (31 bytes, the signature) and meaningful (no
// reserved bit set, a LUN the device has, a command length of 1 to 16);
// anything else is empty, and the device then halts both bulk endpoints
// until the host resets it.
std::optional<CommandBlock> ParseCommandBlock(std::span<const std::uint8_t> bytes,
                                              std::uint8_t max_lun = 0);

std::array<std::uint8_t, kStatusSize> BuildStatus(std::uint32_t tag, std::uint32_t residue,
                                                  CswStatus status);

// How much data a command means to move and which way, where the device can
// tell from the command block alone (block commands need the block size).
struct Intent {
  DataDirection direction = DataDirection::kNone;
  std::uint32_t length = 0;
};
std::optional<Intent> IntentOf(std::span<const std::uint8_t> cdb, std::uint32_t block_size);

// What the device does with a command before running it. The host's
// expectation decides the data stage; when the device knows the command
// would move data the other way, or a block command more than the host
// allows (an allocation length is only the most the host takes), the command
// is not run and the status reports a phase error. A host expecting more
// than the device gives gets the rest as padding and as the residue.
enum class Plan { kRun, kPhaseError };
Plan PlanCommand(const CommandBlock& block, const std::optional<Intent>& intent);

// The status of a command that ran: SCSI GOOD passes, anything else fails;
// the residue is what the host expected less what moved.
std::array<std::uint8_t, kStatusSize> StatusAfter(const CommandBlock& block,
                                                  std::uint8_t scsi_status, std::uint32_t moved);

}  // namespace usb_flash_gadget
