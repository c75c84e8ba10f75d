#include "linux/sg_translate.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace platform::sg {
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

constexpr std::uint64_t kRecordSize = sizeof(ScsiPassThroughDirect);

// The kernel's host byte (DID_*) and the error part of its driver byte
// (DRIVER_SENSE, 0x08, only says that sense data came back).
constexpr unsigned kDidOk = 0x00;
constexpr unsigned kDriverErrorMask = 0x07;

// sg takes UINT_MAX as "no time-out at all"; a long one stays a time-out.
unsigned TimeoutMs(std::uint32_t seconds) {
  return static_cast<unsigned>(
      std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, std::uint64_t{UINT_MAX} - 1));
}

// [offset, offset + length) lies after the structure and within size.
bool AreaFits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset >= kRecordSize && offset <= size && length <= size - offset;
}

template <typename Record>
bool PrepareRecord(const Record& r, Form form, const void* in, std::uint32_t in_size, void* out,
                   std::uint32_t out_size, Request& request) {
  if (r.Length != sizeof(Record)) return false;
  if (r.CdbLength == 0 || r.CdbLength > request.cdb.size()) return false;
  if (r.DataIn != kScsiIoctlDataIn && r.DataIn != kScsiIoctlDataOut &&
      r.DataIn != kScsiIoctlDataUnspecified) {
    return false;
  }
  const std::uint32_t length = r.DataTransferLength;
  // Data with no direction cannot be carried either way.
  if (length != 0 && r.DataIn == kScsiIoctlDataUnspecified) return false;

  request.form = form;
  request.data_in = r.DataIn == kScsiIoctlDataIn;
  request.data_offset = 0;
  void* data = nullptr;
  if (length != 0) {
    if constexpr (std::is_same_v<Record, ScsiPassThroughDirect>) {
      data = r.DataBuffer;
      if (data == nullptr) return false;
    } else {
      // Buffered: data coming in lands in the output buffer; data going out is
      // read from the input buffer, behind the structure in both.
      const std::uint64_t offset = r.DataBufferOffset;
      if (request.data_in) {
        if (!AreaFits(offset, length, out_size)) return false;
        data = static_cast<unsigned char*>(out) + offset;
      } else {
        if (!AreaFits(offset, length, in_size)) return false;
        data = const_cast<unsigned char*>(static_cast<const unsigned char*>(in)) + offset;
      }
      request.data_offset = offset;
    }
  }

  // The sense area must not overlap the structure that we write back, and
  // only the part of it inside the output buffer is offered to the driver.
  request.sense_offset = r.SenseInfoOffset;
  request.sense_capacity = 0;
  if (r.SenseInfoLength != 0) {
    if (r.SenseInfoOffset < kRecordSize) return false;
    if (r.SenseInfoOffset < out_size) {
      request.sense_capacity =
          std::min<std::uint32_t>(r.SenseInfoLength, out_size - r.SenseInfoOffset);
    }
  }

  std::memcpy(request.record.data(), &r, sizeof r);
  request.cdb.fill(0);
  std::memcpy(request.cdb.data(), r.Cdb, r.CdbLength);
  request.sense.fill(0);

  sg_io_hdr_t& hdr = request.hdr;
  hdr = sg_io_hdr_t{};
  hdr.interface_id = 'S';
  hdr.dxfer_direction = length == 0       ? SG_DXFER_NONE
                        : request.data_in ? SG_DXFER_FROM_DEV
                                          : SG_DXFER_TO_DEV;
  hdr.cmd_len = r.CdbLength;
  hdr.mx_sb_len = static_cast<unsigned char>(request.sense_capacity);
  hdr.dxfer_len = length;
  hdr.dxferp = data;
  hdr.cmdp = request.cdb.data();
  hdr.sbp = request.sense.data();
  hdr.timeout = TimeoutMs(r.TimeOutValue);
  return true;
}

template <typename T>
void Put(unsigned char* record, std::size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

bool Prepare(Form form, const void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
             Request& request) {
  if (in == nullptr || out == nullptr || in_size < kRecordSize || out_size < kRecordSize) {
    return false;
  }
  // Read the record once: the output buffer is usually the same memory.
  if (form == Form::kDirect) {
    ScsiPassThroughDirect record;
    std::memcpy(&record, in, sizeof record);
    return PrepareRecord(record, form, in, in_size, out, out_size, request);
  }
  ScsiPassThrough record;
  std::memcpy(&record, in, sizeof record);
  return PrepareRecord(record, form, in, in_size, out, out_size, request);
}

std::optional<std::uint32_t> Complete(const Request& request, void* out) {
  const sg_io_hdr_t& hdr = request.hdr;
  if (hdr.host_status != kDidOk || (hdr.driver_status & kDriverErrorMask) != 0) {
    return std::nullopt;
  }
  const std::uint32_t length = hdr.dxfer_len;
  const std::uint32_t residue =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(hdr.resid, 0, length));
  const std::uint32_t moved = length - residue;
  const std::uint32_t sense = std::min<std::uint32_t>(hdr.sb_len_wr, request.sense_capacity);

  auto* dest = static_cast<unsigned char*>(out);
  std::memcpy(dest, request.record.data(), request.record.size());
  Put(dest, offsetof(ScsiPassThroughDirect, ScsiStatus), std::uint8_t{hdr.status});
  Put(dest, offsetof(ScsiPassThroughDirect, SenseInfoLength), static_cast<std::uint8_t>(sense));
  Put(dest, offsetof(ScsiPassThroughDirect, DataTransferLength), moved);
  if (sense != 0) std::memcpy(dest + request.sense_offset, request.sense.data(), sense);

  // Windows counts the output up to the end of what it filled in.
  std::uint64_t returned = kRecordSize;
  if (sense != 0) returned = std::max<std::uint64_t>(returned, request.sense_offset + sense);
  if (request.form == Form::kBuffered && request.data_in && length != 0) {
    returned = std::max<std::uint64_t>(returned, request.data_offset + moved);
  }
  return static_cast<std::uint32_t>(returned);
}

}  // namespace platform::sg
