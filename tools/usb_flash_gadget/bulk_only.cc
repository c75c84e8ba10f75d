/*
 * Frames Bulk-Only Transport exchanges and decides whether the device runs a command, with no I/O
 * and no shared state. ParseCommandBlock checks a 31-byte wrapper and turns it into a
 * CommandBlock; IntentOf reads from the opcode of a few known SCSI commands how much data they
 * move and which way; PlanCommand compares that with what the host announced. After a command
 * runs, StatusAfter computes the residue and BuildStatus writes the 13-byte status wrapper. A
 * caller goes through them in that order: parse, plan, run, then status.
 */
#include "bulk_only.h"

#include <algorithm>

namespace usb_flash_gadget {
namespace {

// Little-endian: p[0] is the lowest byte.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<CommandBlock> ParseCommandBlock(std::span<const std::uint8_t> bytes,
                                              std::uint8_t max_lun) {
  // Any size other than 31 is refused, a longer buffer as well as a shorter one.
  if (bytes.size() != kCommandBlockSize || Le32(bytes.data()) != kCommandSignature) {
    return std::nullopt;
  }
  std::uint8_t flags = bytes[12];
  std::uint8_t lun = bytes[13];
  std::uint8_t length = bytes[14];
  // Reserved bits: flags 0..6, the LUN's upper four, the length's upper three.
  if ((flags & 0x7F) != 0 || (lun & 0xF0) != 0 || (length & 0xE0) != 0) return std::nullopt;
  // With the default max_lun of 0, any LUN other than 0 is refused; a command length of 0 or over
  // 16 is refused too.
  if (lun > max_lun || length < 1 || length > 16) return std::nullopt;
  CommandBlock block;
  block.tag = Le32(bytes.data() + 4);
  block.data_length = Le32(bytes.data() + 8);
  // A data length of 0 means no data stage whatever the direction bit says; otherwise bit 7 of the
  // flags chooses In.
  block.direction = block.data_length == 0 ? DataDirection::kNone
                    : (flags & 0x80) != 0  ? DataDirection::kIn
                                           : DataDirection::kOut;
  block.lun = lun;
  block.cdb_length = length;
  // Only length bytes are copied; the rest of cdb keeps its zeros.
  std::copy_n(bytes.begin() + 15, length, block.cdb.begin());
  return block;
}

std::array<std::uint8_t, kStatusSize> BuildStatus(std::uint32_t tag, std::uint32_t residue,
                                                  CswStatus status) {
  std::array<std::uint8_t, kStatusSize> out{};
  PutLe32(out.data(), kStatusSignature);
  PutLe32(out.data() + 4, tag);
  PutLe32(out.data() + 8, residue);
  out[12] = static_cast<std::uint8_t>(status);
  return out;
}

// Gives no value for an empty CDB or an unknown opcode, and Intent{} (no data) for commands that
// move none.
std::optional<Intent> IntentOf(std::span<const std::uint8_t> cdb, std::uint32_t block_size) {
  if (cdb.empty()) return std::nullopt;
  // Reads two bytes as a big-endian number, as SCSI fields are stored.
  auto be16 = [&](std::size_t at) { return std::uint32_t{cdb[at]} << 8 | cdb[at + 1]; };
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x1E:  // PREVENT/ALLOW MEDIUM REMOVAL
      return Intent{};
    case 0x03:  // REQUEST SENSE: up to its allocation length
    case 0x1A:  // MODE SENSE(6)
      if (cdb.size() < 6) return std::nullopt;
      return Intent{DataDirection::kIn, cdb[4]};
    case 0x12:  // INQUIRY
      if (cdb.size() < 6) return std::nullopt;
      return Intent{DataDirection::kIn, be16(3)};
    case 0x25:  // READ CAPACITY(10)
      return Intent{DataDirection::kIn, 8};
    case 0x28:  // READ(10)
    case 0x2A:  // WRITE(10)
      if (cdb.size() < 10) return std::nullopt;
      // The transfer length in bytes 7-8 counts blocks: 8 blocks of 512 bytes give 4096.
      return Intent{cdb[0] == 0x28 ? DataDirection::kIn : DataDirection::kOut,
                    be16(7) * block_size};
    default:  // the device's own commands: the host's expectation stands
      return std::nullopt;
  }
}

Plan PlanCommand(const CommandBlock& block, const std::optional<Intent>& intent) {
  // Without a known intent, or when the command moves no data, the host's announced data stage is
  // used as it stands.
  if (!intent || intent->direction == DataDirection::kNone || intent->length == 0) {
    return Plan::kRun;
  }
  if (block.direction != intent->direction) return Plan::kPhaseError;
  if (block.data_length < intent->length) {
    // Only a block command's length is what it must move; an allocation
    // length is the most the host takes, and the reply is cut to it.
    bool block_command = block.cdb[0] == 0x28 || block.cdb[0] == 0x2A;
    // For example, a READ(10) of 8 blocks of 512 bytes under a host length of 2048 (less than
    // 4096) is a phase error, while an INQUIRY that allows 96 bytes under a host length of 36 runs
    // and is cut to 36.
    if (block_command) return Plan::kPhaseError;
  }
  return Plan::kRun;
}

std::array<std::uint8_t, kStatusSize> StatusAfter(const CommandBlock& block,
                                                  std::uint8_t scsi_status, std::uint32_t moved) {
  // moved is capped at data_length, so the residue never wraps around: expected 4096 and moved 512
  // give 3584, and any overrun gives 0.
  std::uint32_t residue = block.data_length - std::min(moved, block.data_length);
  return BuildStatus(block.tag, residue,
                     scsi_status == 0 ? CswStatus::kPassed : CswStatus::kFailed);
}

}  // namespace usb_flash_gadget
