/*
 * Turns a decoded pass-through command into an SG_IO header whose CDB and sense pointers aim at
 * the Request's own arrays, and turns the finished header back into a Windows outcome. Prepare
 * must run first, and the Request must stay where it is until Complete has read it.
 */
#include "linux/sg_translate.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform::sg {
namespace {

// The kernel's host byte (DID_*) and the error part of its driver byte
// (DRIVER_SENSE, 0x08, only says that sense data came back).
constexpr unsigned kDidOk = 0x00;
constexpr unsigned kDriverErrorMask = 0x07;

// sg takes UINT_MAX as "no time-out at all"; a long one stays a time-out.
unsigned TimeoutMs(std::uint32_t seconds) {
  // The clamp stops at UINT_MAX - 1: 60 s gives 60000 ms, while 5,000,000 s, whose 5e9 ms would
  // overflow, gives 4294967294 and so still times out.
  return static_cast<unsigned>(
      std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, std::uint64_t{UINT_MAX} - 1));
}

int SgDirection(pass_through::Direction direction) {
  switch (direction) {
    case pass_through::Direction::kIn:
      return SG_DXFER_FROM_DEV;
    case pass_through::Direction::kOut:
      return SG_DXFER_TO_DEV;
    case pass_through::Direction::kNone:
      break;
  }
  // kNone, and any value outside the enum, moves no data.
  return SG_DXFER_NONE;
}

}  // namespace

bool Prepare(Form form, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
             Request& request) {
  auto command = pass_through::Decode(form, in, in_size, out, out_size);
  if (!command) return false;
  request.command = *command;
  std::copy(command->cdb.begin(), command->cdb.end(), request.cdb.begin());
  request.sense.fill(0);

  sg_io_hdr_t& hdr = request.hdr;
  hdr = sg_io_hdr_t{};
  hdr.interface_id = 'S';
  hdr.dxfer_direction = SgDirection(command->direction);
  hdr.cmd_len = command->cdb_length;
  hdr.mx_sb_len = command->sense_length;
  hdr.dxfer_len = static_cast<unsigned>(command->data.size());
  hdr.dxferp = command->data.empty() ? nullptr : command->data.data();
  hdr.cmdp = request.cdb.data();
  hdr.sbp = request.sense.data();
  hdr.timeout = TimeoutMs(command->timeout_seconds);
  return true;
}

std::optional<std::uint32_t> Complete(const Request& request, void* out) {
  const sg_io_hdr_t& hdr = request.hdr;
  if (hdr.host_status != kDidOk || (hdr.driver_status & kDriverErrorMask) != 0) {
    return std::nullopt;
  }
  const std::uint32_t length = hdr.dxfer_len;
  // A negative or oversized resid is clamped first: with dxfer_len 4096, resid 512 gives 3584
  // bytes moved, and resid -1 gives all 4096.
  const auto residue = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hdr.resid, 0, length));
  pass_through::Outcome outcome;
  outcome.status = hdr.status;
  outcome.moved = length - residue;
  // Only the sense bytes the driver wrote count, and never more than the array holds.
  outcome.sense = std::span<const std::uint8_t>(
      request.sense.data(), std::min<std::size_t>(hdr.sb_len_wr, request.sense.size()));
  return pass_through::Encode(request.command, outcome, out);
}

}  // namespace platform::sg
