// The standard SCSI commands: READ(10) and WRITE(10) by 512-byte blocks, the
// controller's capacity command and MODE SENSE(6) of page 0x1C.
#include <cstring>

#include "frame.h"
#include "platform/scsi.h"
#include "xferlink.h"

namespace {

using xferlink::DirectRequest;
using xferlink::FromExport;
using xferlink::Guarded;

namespace scsi = platform::scsi;

constexpr std::uint32_t kBlockSize = 512;

// A READ(10) or WRITE(10) carries only the low byte of the count, so a count
// outside 0..255 would make the command and the data length disagree: a
// WRITE of 256 blocks would write none and report success. Such a count is
// refused before anything is sent.
bool CountFits(std::int32_t count) { return count >= 0 && count <= 255; }

DirectRequest BlockRequest(std::uint8_t opcode, std::int32_t count, std::int32_t lba) {
  auto address = static_cast<std::uint32_t>(lba);
  DirectRequest request;
  request.cdb[0] = opcode;
  scsi::PutBe32(&request.cdb[2], address);
  request.cdb[8] = static_cast<std::uint8_t>(count);
  request.length = static_cast<std::uint32_t>(count) * kBlockSize;
  request.data_in =
      opcode == scsi::kWrite10 ? platform::kScsiIoctlDataOut : platform::kScsiIoctlDataIn;
  return request;
}

}  // namespace

extern "C" {

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_Read(int32_t handle, int32_t count, int32_t lba) {
  return Guarded([&] {
    if (!CountFits(count)) return 0;
    return xferlink::SendToWorkBuffer(FromExport(handle), BlockRequest(scsi::kRead10, count, lba));
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_ReadS(int32_t handle, int32_t count, int32_t lba,
                                                  void* buffer) {
  return Guarded([&] {
    if (!CountFits(count)) return 0;
    DirectRequest request = BlockRequest(scsi::kRead10, count, lba);
    request.buffer = buffer;
    return xferlink::SendDirectRequest(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_Write(int32_t handle, int32_t count, int32_t lba,
                                                  const void* buffer) {
  return Guarded([&] {
    if (!CountFits(count)) return 0;
    DirectRequest request = BlockRequest(scsi::kWrite10, count, lba);
    // The driver only reads from it.
    request.buffer = const_cast<void*>(buffer);
    return xferlink::SendDirectRequest(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_ReadCapacity(int32_t handle) {
  return Guarded([&] {
    xferlink::TraceFile trace;
    xferlink::WorkBuffer buffer(kBlockSize);
    if (!buffer) return 0;
    // A disk that sends fewer than six bytes must not leave heap leftovers in
    // the numbers.
    std::memset(buffer.data(), 0, buffer.size());
    DirectRequest request;
    request.cdb[0] = scsi::kVendorCapacity;
    request.length = kBlockSize;
    request.buffer = buffer.data();
    std::uint32_t moved = 0;
    if (!xferlink::SendDirectRequest(FromExport(handle), request, &moved)) return 0;

    const std::uint8_t* answer = buffer.data();
    std::uint32_t last = scsi::Be32(answer);
    auto blocks = static_cast<std::int32_t>(last + 1);  // wraps in 32 bits, as it prints
    unsigned second = answer[4] | (unsigned{answer[5]} << 8);
    trace.Printf("%d  ", static_cast<int>(blocks));
    trace.Printf("\n%d  ", static_cast<int>(second));
    trace.Printf("\n");
    return static_cast<std::int32_t>(moved);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_ModeSense(int32_t handle) {
  Guarded([&] {
    xferlink::BufferedPassThroughRecord record;
    std::memset(&record, 0, sizeof record);
    record.spt.Length = sizeof record.spt;
    record.spt.PathId = 0;
    record.spt.TargetId = 1;
    record.spt.Lun = 0;
    record.spt.CdbLength = 6;
    record.spt.SenseInfoLength = 24;
    record.spt.DataIn = platform::kScsiIoctlDataIn;
    record.spt.DataTransferLength = sizeof record.data;
    record.spt.TimeOutValue = 2;
    record.spt.DataBufferOffset = offsetof(xferlink::BufferedPassThroughRecord, data);
    record.spt.SenseInfoOffset = offsetof(xferlink::BufferedPassThroughRecord, sense);
    // MODE SENSE(6): block descriptors allowed, current values, page 0x1C.
    const std::uint8_t cdb[6] = {scsi::kModeSense6, 0x00, 0x1C, 0x00, sizeof record.data, 0x00};
    std::memcpy(record.spt.Cdb, cdb, sizeof cdb);

    // Only the structure goes in; the driver fills the rest of the record.
    // The outcome is read from the dump, so the call's own result is not.
    std::uint32_t returned = 0;
    platform::DeviceIoControl(FromExport(handle), platform::kIoctlScsiPassThrough, &record,
                              sizeof record.spt, &record, sizeof record, &returned, nullptr);
    xferlink::DumpToFile(&record, sizeof record);
    return 0;
  });
  return 0;
}

}  // extern "C"
