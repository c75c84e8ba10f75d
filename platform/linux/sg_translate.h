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

#include "platform/pass_through_record.h"
#include "platform/scsi.h"

namespace platform::sg {

using Form = pass_through::Form;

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
  pass_through::Command command;  // what Complete writes back
};

// False, with nothing sent, when the record is malformed (see
// pass_through::Decode).
bool Prepare(Form form, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
             Request& request);

// After ioctl(SG_IO) returned 0. Nullopt when the transport failed (a host
// adapter or driver error, a time-out): the request did not complete, so
// DeviceIoControl fails and the output is left alone. Otherwise writes the
// outcome back into out as Windows reports it and returns the byte count
// that Windows reports.
std::optional<std::uint32_t> Complete(const Request& request, void* out);

}  // namespace platform::sg
