// The pass-through record as SG_IO carries it out: Prepare accepts exactly
// the records that the rules allow, the request it builds stays inside the
// caller's buffers, and Complete writes back the status, the counts and the
// sense, within the output buffer and nowhere else.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "linux/sg_translate.h"

namespace {

namespace sg = platform::sg;
using platform::ScsiPassThroughDirect;
// The record's size is also the smallest offset allowed for buffered data or sense, which must lie
// behind the record.
constexpr std::size_t kRecord = sizeof(ScsiPassThroughDirect);

// True when the area starts no earlier than the end of the record and no later than the end of the
// buffer, and length bytes fit in what remains.
bool Inside(const void* area, std::uint64_t length, const std::uint8_t* buffer,
            std::uint64_t size) {
  auto* p = static_cast<const std::uint8_t*>(area);
  return p >= buffer + kRecord && p <= buffer + size &&
         length <= static_cast<std::uint64_t>(buffer + size - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const sg::Form form = in.Bool() ? sg::Form::kBuffered : sg::Form::kDirect;
  const std::uint8_t shape = in.U8();
  ScsiPassThroughDirect record{};
  // Fewer input bytes leave the rest of the record zero from its value initialisation.
  std::string raw = in.Bytes(kRecord);
  std::memcpy(&record, raw.data(), raw.size());
  // Nudge most records toward the well-formed, so that the paths behind the
  // first checks are reached.
  if (shape & 1) record.Length = kRecord;
  // Gives a command block of 1 to 16 bytes.
  if (shape & 2) record.CdbLength = 1 + record.CdbLength % 16;
  if (shape & 4) record.DataIn %= 3;
  if (shape & 8) record.DataTransferLength %= 1024;
  // Places the sense offset somewhere in the 64 bytes behind the record.
  if (shape & 16)
    record.SenseInfoOffset = static_cast<std::uint32_t>(kRecord + record.SenseInfoOffset % 64);
  // The record type is used only as storage. A 64-bit offset, kRecord plus 0 to 127, is written
  // where the buffered form keeps DataBufferOffset.
  if (shape & 32) {
    std::uint64_t offset = kRecord + record.DataTransferLength % 128;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) +
                    offsetof(platform::ScsiPassThrough, DataBufferOffset),
                &offset, sizeof offset);
  }
  // The direct form's data lies at a pointer: one to a real buffer of its
  // length, or none.
  std::vector<std::uint8_t> direct_data;
  if (form == sg::Form::kDirect) {
    // Caps the direct form's transfer length at 65536.
    record.DataTransferLength %= 65537;
    // Shape bit 64 chooses between a real buffer of the record's length and none; a null buffer
    // with a nonzero length is one Prepare must refuse.
    if (record.DataTransferLength != 0 && (shape & 64)) {
      direct_data.assign(record.DataTransferLength, 0xD0);
      record.DataBuffer = direct_data.data();
    } else {
      record.DataBuffer = nullptr;
    }
  }

  // Declared sizes range from 8 bytes below the record to 591 above it, so some are too small for
  // the record.
  const std::uint32_t in_size = static_cast<std::uint32_t>(kRecord - 8 + in.U16() % 600);
  const std::uint32_t out_size = static_cast<std::uint32_t>(kRecord - 8 + in.U16() % 600);
  const bool same_buffer = (shape & 128) != 0;
  // With one shared buffer, it is sized for the larger of the two sizes and also serves as the
  // output, and out_buffer stays empty.
  std::vector<std::uint8_t> in_buffer(same_buffer ? std::max(in_size, out_size) : in_size);
  std::vector<std::uint8_t> out_buffer(same_buffer ? 0 : out_size);
  std::string fill = in.Bytes(in_buffer.size());
  std::memcpy(in_buffer.data(), fill.data(), fill.size());
  // The record goes over the start of the input, truncated when the buffer is shorter than the
  // record.
  std::memcpy(in_buffer.data(), &record, std::min<std::size_t>(kRecord, in_buffer.size()));
  std::uint8_t* out = same_buffer ? in_buffer.data() : out_buffer.data();
  const std::size_t out_room = same_buffer ? in_buffer.size() : out_buffer.size();
  // A separate output is filled with the pattern 0x3C ^ i so that any stray write shows. A shared
  // buffer keeps its input bytes.
  for (std::size_t i = 0; i < out_room && !same_buffer; ++i)
    out[i] = static_cast<std::uint8_t>(0x3C ^ i);

  // The rules, read plainly.
  std::uint64_t data_offset = 0;
  // The buffered form's data offset is read back from the same bytes it was written to.
  std::memcpy(&data_offset,
              reinterpret_cast<const std::uint8_t*>(&record) +
                  offsetof(platform::ScsiPassThrough, DataBufferOffset),
              sizeof data_offset);
  const std::uint32_t length = record.DataTransferLength;
  const bool data_in = record.DataIn == platform::kScsiIoctlDataIn;
  bool data_fits = true;
  if (length != 0) {
    if (form == sg::Form::kDirect) {
      data_fits = record.DataBuffer != nullptr;
    } else {
      // Buffered data coming in lies in the output buffer, and data going out lies in the input;
      // the declared sizes count, not the vectors' sizes.
      std::uint64_t room = data_in ? out_size : in_size;
      data_fits = data_offset >= kRecord && data_offset <= room && length <= room - data_offset;
    }
  }
  // The rules, read plainly. Any sense asked for must lie behind the record and inside the output
  // buffer, and a nonzero length needs a direction.
  const bool allowed = in_size >= kRecord && out_size >= kRecord && record.Length == kRecord &&
                       record.CdbLength >= 1 && record.CdbLength <= 16 && record.DataIn <= 2 &&
                       !(length != 0 && record.DataIn == platform::kScsiIoctlDataUnspecified) &&
                       data_fits &&
                       (record.SenseInfoLength == 0 ||
                        (record.SenseInfoOffset >= kRecord && record.SenseInfoOffset <= out_size &&
                         record.SenseInfoLength <= out_size - record.SenseInfoOffset));

  sg::Request request;
  // Prepare is given the declared sizes, which for a shared buffer can be smaller than the vector.
  bool prepared = sg::Prepare(form, in_buffer.data(), in_size, out, out_size, request);
  fuzz::Require(prepared == allowed, "Prepare takes exactly the records that the rules allow",
                "allowed=" + std::to_string(allowed) + " record=" +
                    fuzz::Hex(std::string_view(reinterpret_cast<const char*>(&record), kRecord)));
  if (!prepared) return 0;

  const sg_io_hdr_t& hdr = request.hdr;
  fuzz::Require(hdr.interface_id == 'S' && hdr.cmd_len == record.CdbLength &&
                    std::memcmp(hdr.cmdp, record.Cdb, record.CdbLength) == 0,
                "the request carries the record's command block");
  fuzz::Require(hdr.dxfer_len == length && hdr.dxfer_direction == (length == 0 ? SG_DXFER_NONE
                                                                   : data_in   ? SG_DXFER_FROM_DEV
                                                                               : SG_DXFER_TO_DEV),
                "the request moves the record's length in the record's direction");
  if (length != 0 && form == sg::Form::kBuffered) {
    const std::uint8_t* buffer = data_in ? out : in_buffer.data();
    fuzz::Require(Inside(hdr.dxferp, length, buffer, data_in ? out_size : in_size),
                  "buffered data lies behind the structure, inside its buffer");
  }
  if (length != 0 && form == sg::Form::kDirect) {
    fuzz::Require(hdr.dxferp == record.DataBuffer, "direct data goes to the record's buffer");
  }
  // The driver may be offered less sense than the record asks for, but never more, and what it is
  // offered must fit the output buffer.
  fuzz::Require(
      hdr.mx_sb_len <= record.SenseInfoLength &&
          (hdr.mx_sb_len == 0 || std::uint64_t{record.SenseInfoOffset} + hdr.mx_sb_len <= out_size),
      "the sense offered to the driver fits the output buffer");

  // The kernel's side: an outcome, sense within what was offered, and data.
  sg_io_hdr_t& done = request.hdr;
  // From here the input plays the kernel, filling in the outcome of the request.
  done.status = in.U8();
  done.host_status = in.Bool() ? in.U16() : 0;
  done.driver_status = in.Bool() ? in.U16() : 0;
  done.resid = static_cast<int>(in.U32());
  done.sb_len_wr = in.U8();
  // The sense the kernel writes is limited to what was offered.
  std::string sense = in.Bytes(done.mx_sb_len);
  std::memcpy(request.sense.data(), sense.data(), sense.size());
  if (data_in && length != 0) {
    // Fills the bytes that moved. With length 100 and resid 30, 70 bytes become 0xEE; a negative
    // resid clamps to 0, so all 100 are filled.
    std::int64_t residue = std::clamp<std::int64_t>(done.resid, 0, length);
    std::memset(done.dxferp, 0xEE, static_cast<std::size_t>(length - residue));
  }
  // The snapshot is taken after the data fill, so data already in the output counts as "before"
  // and must be left unchanged.
  std::vector<std::uint8_t> before(out, out + out_room);

  auto returned = sg::Complete(request, out);
  // A transport failure is a nonzero host_status or any of driver_status's low three bits set.
  bool transport_failed = done.host_status != 0 || (done.driver_status & 0x07) != 0;
  fuzz::Require(returned.has_value() == !transport_failed,
                "only a transport failure leaves the request incomplete");
  if (!returned) {
    fuzz::Require(std::memcmp(before.data(), out, out_room) == 0,
                  "an incomplete request leaves the output alone");
    return 0;
  }
  ScsiPassThroughDirect result;
  // The returned record is read from the start of the output.
  std::memcpy(&result, out, kRecord);
  std::uint32_t sense_back = result.SenseInfoLength;
  fuzz::Require(result.ScsiStatus == done.status, "the status comes back");
  fuzz::Require(result.DataTransferLength <= length, "no more bytes moved than asked");
  fuzz::Require(sense_back <= record.SenseInfoLength && sense_back <= done.mx_sb_len,
                "no more sense than room for it");
  // Apart from the status, the moved count and the sense length, the record must return byte for
  // byte as it was sent.
  ScsiPassThroughDirect expected = record;
  expected.ScsiStatus = result.ScsiStatus;
  expected.DataTransferLength = result.DataTransferLength;
  expected.SenseInfoLength = result.SenseInfoLength;
  fuzz::Require(std::memcmp(&expected, &result, kRecord) == 0,
                "the rest of the record comes back as it was sent");
  fuzz::Require(*returned >= kRecord && *returned <= out_size,
                "the count reported lies within the output buffer");
  // Every byte behind the record must either be sense at its offset or keep its earlier value.
  for (std::size_t i = kRecord; i < out_room; ++i) {
    bool sense_area = sense_back != 0 && i >= record.SenseInfoOffset &&
                      i < std::uint64_t{record.SenseInfoOffset} + sense_back;
    if (sense_area) {
      fuzz::Require(out[i] == request.sense[i - record.SenseInfoOffset],
                    "the sense lands at its offset");
    } else {
      fuzz::Require(out[i] == before[i], "nothing outside the record and its sense is written",
                    "offset " + std::to_string(i));
    }
  }
  return 0;
}
