// The Windows SCSI pass-through record (direct and buffered forms), read once
// into a neutral command and written back with the command's outcome. Every
// machine that carries such a record (SG_IO on Linux, the simulated disks)
// runs what Decode gives, so that all of them accept and refuse the same
// records and report the same counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/scsi.h"

namespace platform::pass_through {

enum class Form {
  kDirect,    // IOCTL_SCSI_PASS_THROUGH_DIRECT: data at DataBuffer
  kBuffered,  // IOCTL_SCSI_PASS_THROUGH: data at DataBufferOffset in the buffers
};

enum class Direction { kNone, kIn, kOut };

// The size of the structure at the head of either form.
inline constexpr std::size_t kStructureSize = sizeof(ScsiPassThroughDirect);

struct Command {
  Form form = Form::kDirect;
  std::array<std::uint8_t, 16> cdb{};  // bytes past cdb_length are zero
  std::uint8_t cdb_length = 0;
  // kNone whenever no data moves, whatever DataIn says.
  Direction direction = Direction::kNone;
  // The DataTransferLength bytes in the caller's memory (or the request's own
  // buffers, for the buffered form) that data moves to or from.
  std::span<std::uint8_t> data;
  std::uint64_t data_offset = 0;  // buffered form: where the data sits
  std::uint32_t sense_offset = 0;
  std::uint8_t sense_length = 0;  // room the caller gave for sense bytes
  std::uint32_t timeout_seconds = 0;
  // As the caller sent them, for whoever records the command.
  std::uint8_t path_id = 0;
  std::uint8_t target_id = 0;
  std::uint8_t lun = 0;
  std::uint8_t data_in = 0;
  // The structure as sent; Encode writes it back with the outcome.
  std::array<std::uint8_t, kStructureSize> structure{};
};

// Empty, with nothing to send, when the record is malformed: a buffer missing
// or shorter than the structure, Length not the structure's size, no CDB or
// one over 16 bytes, an unknown direction, data without a direction or (direct
// form) without a buffer, a data area (buffered form) not wholly behind the
// structure in its buffer, or a sense area that overlaps the structure or does
// not fit in the output buffer.
std::optional<Command> Decode(Form form, const void* in, std::uint32_t in_size, void* out,
                              std::uint32_t out_size);

// What became of a command that completed.
struct Outcome {
  std::uint8_t status = kScsiStatusGood;
  std::uint32_t moved = 0;              // data bytes moved
  std::span<const std::uint8_t> sense;  // sense bytes the target returned
};

// Writes the structure back into `out` with ScsiStatus, DataTransferLength
// (the bytes moved, never more than asked) and SenseInfoLength (the sense
// bytes written, never more than the room given), the sense bytes at
// SenseInfoOffset; returns the byte count that DeviceIoControl reports: the
// output up to the end of what was filled in.
std::uint32_t Encode(const Command& command, const Outcome& outcome, void* out);

}  // namespace platform::pass_through
