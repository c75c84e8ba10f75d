// Windows SCSI pass-through records carried out as Linux SG_IO requests. Pure
// functions: Prepare checks a record against the buffers that carry it and
// builds the sg_io_hdr; Complete writes the outcome back the way Windows
// reports it. Between the two the caller issues ioctl(fd, SG_IO, &hdr).
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/scsi.h"

namespace platform::sg {

enum class Form {
  kDirect,    // IOCTL_SCSI_PASS_THROUGH_DIRECT: data at DataBuffer
  kBuffered,  // IOCTL_SCSI_PASS_THROUGH: data at DataBufferOffset in the buffers
};

// The longest sense an sg_io_hdr can take (mx_sb_len is one byte).
inline constexpr std::size_t kMaxSense = 255;

// One prepared request. It cannot be copied: hdr points into its own CDB and
// sense storage.
struct Request {
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  sg_io_hdr_t hdr{};
  std::array<unsigned char, 16> cdb{};
  std::array<unsigned char, kMaxSense> sense{};

  // What Complete needs of the caller's record.
  Form form = Form::kDirect;
  std::array<unsigned char, sizeof(ScsiPassThroughDirect)> record{};
  std::uint32_t sense_offset = 0;
  std::uint32_t sense_capacity = 0;  // SenseInfoLength, bounded by the output buffer
  std::uint64_t data_offset = 0;     // buffered form only
  bool data_in = false;
};

// False, with nothing sent, when the request is malformed: buffers missing or
// shorter than the structure, Length not the structure's size, no CDB or one
// over 16 bytes, an unknown direction, data without a buffer, or data or
// sense areas that overlap the structure or run past their buffer. The sense
// area is cut to what the output buffer holds.
bool Prepare(Form form, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
             Request& request);

// After ioctl(SG_IO) returned 0. Nullopt when the transport failed (a host
// adapter or driver error, a time-out): the request did not complete, so
// DeviceIoControl fails and the output is left alone. Otherwise writes the
// structure back into out with ScsiStatus, DataTransferLength (the bytes
// moved) and SenseInfoLength (the sense bytes returned), the sense bytes at
// SenseInfoOffset, and returns the byte count Windows reports.
std::optional<std::uint32_t> Complete(const Request& request, void* out);

}  // namespace platform::sg
