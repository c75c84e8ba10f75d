#include "platform/pass_through_record.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform::pass_through {
namespace {

// The two structures differ only in what the data field means.
static_assert(sizeof(ScsiPassThrough) == sizeof(ScsiPassThroughDirect));
static_assert(offsetof(ScsiPassThrough, ScsiStatus) == offsetof(ScsiPassThroughDirect, ScsiStatus));
static_assert(offsetof(ScsiPassThrough, SenseInfoLength) ==
              offsetof(ScsiPassThroughDirect, SenseInfoLength));
static_assert(offsetof(ScsiPassThrough, DataTransferLength) ==
              offsetof(ScsiPassThroughDirect, DataTransferLength));
static_assert(offsetof(ScsiPassThrough, SenseInfoOffset) ==
              offsetof(ScsiPassThroughDirect, SenseInfoOffset));
static_assert(offsetof(ScsiPassThrough, Cdb) == offsetof(ScsiPassThroughDirect, Cdb));

// [offset, offset + length) lies behind the structure and within size.
bool AreaFits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset >= kStructureSize && offset <= size && length <= size - offset;
}

template <typename Record>
std::optional<Command> DecodeRecord(const Record& r, Form form, const void* in,
                                    std::uint32_t in_size, void* out, std::uint32_t out_size) {
  if (r.Length != sizeof(Record)) return std::nullopt;
  if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return std::nullopt;
  if (r.DataIn != kScsiIoctlDataIn && r.DataIn != kScsiIoctlDataOut &&
      r.DataIn != kScsiIoctlDataUnspecified) {
    return std::nullopt;
  }
  const std::uint32_t length = r.DataTransferLength;
  // Data with no direction cannot be carried either way.
  if (length != 0 && r.DataIn == kScsiIoctlDataUnspecified) return std::nullopt;

  Command command;
  command.form = form;
  command.direction = length == 0                    ? Direction::kNone
                      : r.DataIn == kScsiIoctlDataIn ? Direction::kIn
                                                     : Direction::kOut;
  std::uint8_t* data = nullptr;
  if (length != 0) {
    if constexpr (std::is_same_v<Record, ScsiPassThroughDirect>) {
      data = static_cast<std::uint8_t*>(r.DataBuffer);
      if (data == nullptr) return std::nullopt;
    } else {
      // Data coming in lands in the output buffer; data going out is read from
      // the input buffer; behind the structure in both.
      const std::uint64_t offset = r.DataBufferOffset;
      const bool data_in = command.direction == Direction::kIn;
      if (!AreaFits(offset, length, data_in ? out_size : in_size)) return std::nullopt;
      auto* base = data_in ? static_cast<std::uint8_t*>(out)
                           : const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(in));
      data = base + offset;
      command.data_offset = offset;
    }
  }
  command.data = std::span<std::uint8_t>(data, length);

  // Sense bytes are written into the output buffer: never over the structure
  // that goes back with them, never past the buffer's end.
  if (r.SenseInfoLength != 0 && !AreaFits(r.SenseInfoOffset, r.SenseInfoLength, out_size)) {
    return std::nullopt;
  }
  command.sense_offset = r.SenseInfoOffset;
  command.sense_length = r.SenseInfoLength;

  command.cdb_length = r.CdbLength;
  std::memcpy(command.cdb.data(), r.Cdb, r.CdbLength);
  command.timeout_seconds = r.TimeOutValue;
  command.path_id = r.PathId;
  command.target_id = r.TargetId;
  command.lun = r.Lun;
  command.data_in = r.DataIn;
  std::memcpy(command.structure.data(), &r, sizeof r);
  return command;
}

template <typename T>
void Put(std::uint8_t* structure, std::size_t offset, T value) {
  std::memcpy(structure + offset, &value, sizeof value);
}

}  // namespace

std::optional<Command> Decode(Form form, const void* in, std::uint32_t in_size, void* out,
                              std::uint32_t out_size) {
  if (in == nullptr || out == nullptr || in_size < kStructureSize || out_size < kStructureSize) {
    return std::nullopt;
  }
  // Read the structure once: the output buffer is usually the same memory.
  if (form == Form::kDirect) {
    ScsiPassThroughDirect record;
    std::memcpy(&record, in, sizeof record);
    return DecodeRecord(record, form, in, in_size, out, out_size);
  }
  ScsiPassThrough record;
  std::memcpy(&record, in, sizeof record);
  return DecodeRecord(record, form, in, in_size, out, out_size);
}

std::uint32_t Encode(const Command& command, const Outcome& outcome, void* out) {
  const auto length = static_cast<std::uint32_t>(command.data.size());
  const std::uint32_t moved = std::min(outcome.moved, length);
  const auto sense =
      static_cast<std::uint8_t>(std::min<std::size_t>(outcome.sense.size(), command.sense_length));

  auto* dest = static_cast<std::uint8_t*>(out);
  std::memcpy(dest, command.structure.data(), command.structure.size());
  Put(dest, offsetof(ScsiPassThroughDirect, ScsiStatus), outcome.status);
  Put(dest, offsetof(ScsiPassThroughDirect, SenseInfoLength), sense);
  Put(dest, offsetof(ScsiPassThroughDirect, DataTransferLength), moved);
  if (sense != 0) std::memcpy(dest + command.sense_offset, outcome.sense.data(), sense);

  // Windows counts the output up to the end of what it filled in.
  std::uint64_t returned = kStructureSize;
  if (sense != 0) returned = std::max<std::uint64_t>(returned, command.sense_offset + sense);
  if (command.form == Form::kBuffered && command.direction == Direction::kIn && moved != 0) {
    returned = std::max<std::uint64_t>(returned, command.data_offset + moved);
  }
  return static_cast<std::uint32_t>(returned);
}

}  // namespace platform::pass_through
