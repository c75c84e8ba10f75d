// Vendor commands: command blocks of 10 or 16 bytes whose bytes the host
// chooses. The library adds nothing to them; it fixes only the block's length,
// the direction and length of the data, and where the data goes.
#include <initializer_list>

#include "frame.h"
#include "xferlink.h"

namespace {

using xferlink::DirectRequest;
using xferlink::FromExport;
using xferlink::Guarded;

constexpr std::uint32_t kSectorSize = 512;

// Each CDB byte comes from its own argument, of which only the low 8 bits count.
DirectRequest Cdb(std::uint8_t length, std::initializer_list<std::int32_t> bytes) {
  DirectRequest request;
  request.cdb_length = length;
  std::size_t i = 0;
  for (std::int32_t byte : bytes) request.cdb[i++] = static_cast<std::uint8_t>(byte);
  return request;
}

// Hosts pass lengths as signed 32-bit numbers; a negative one is no length a
// buffer of theirs can have, and would make the driver read or fill far past
// the buffer. It fails before anything is sent.
bool LengthFits(std::int32_t length) { return length >= 0; }

}  // namespace

extern "C" {

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_VendorR(int32_t handle, int32_t op, int32_t b1,
                                                    int32_t /*ignored*/) {
  return Guarded([&] {
    DirectRequest request = Cdb(10, {op, b1});
    request.length = kSectorSize;
    return xferlink::SendToWorkBuffer(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_VendorW(int32_t handle, int32_t op, int32_t length,
                                                    const void* buffer) {
  return Guarded([&] {
    if (!LengthFits(length)) return 0;
    DirectRequest request = Cdb(10, {op});
    request.data_in = platform::kScsiIoctlDataOut;
    request.length = static_cast<std::uint32_t>(length);
    request.buffer = const_cast<void*>(buffer);  // the driver only reads from it
    return xferlink::SendDirectRequest(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_Vendor(int32_t handle, int32_t b0, int32_t b1,
                                                   int32_t b2, int32_t length) {
  return Guarded([&] {
    if (!LengthFits(length)) return 0;
    DirectRequest request = Cdb(10, {b0, b1, b2});
    request.length = static_cast<std::uint32_t>(length);
    return xferlink::SendToWorkBuffer(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_VendorScan(int32_t handle, int32_t b0, int32_t b1,
                                                       int32_t b2, int32_t b3, int32_t b4,
                                                       int32_t b5, int32_t length) {
  return Guarded([&] {
    if (!LengthFits(length)) return 0;
    DirectRequest request = Cdb(10, {b0, b1, b2, b3, b4, b5});
    request.length = static_cast<std::uint32_t>(length);
    return xferlink::SendToWorkBuffer(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_1mRead(int32_t handle, int32_t b0, int32_t b1,
                                                   int32_t b2, int32_t b3, int32_t b4, int32_t b5,
                                                   int32_t b6, int32_t b7, int32_t b8, int32_t b9,
                                                   int32_t b10, int32_t b11, int32_t b12,
                                                   int32_t /*ignored1*/, int32_t /*ignored2*/) {
  return Guarded([&] {
    DirectRequest request = Cdb(16, {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12});
    request.length = kSectorSize;
    return xferlink::SendToWorkBuffer(FromExport(handle), request);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_1mWrite(int32_t handle, int32_t b0, int32_t b1,
                                                    int32_t b2, int32_t b3, int32_t b4, int32_t b5,
                                                    int32_t b6, int32_t b7, int32_t b8, int32_t b9,
                                                    int32_t b10, int32_t b11, int32_t b12,
                                                    const void* buffer) {
  return Guarded([&] {
    DirectRequest request = Cdb(16, {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12});
    request.data_in = platform::kScsiIoctlDataOut;
    request.length = kSectorSize;
    request.buffer = const_cast<void*>(buffer);
    request.dump = true;  // the bytes just written, as many as the driver moved
    return xferlink::SendDirectRequest(FromExport(handle), request);
  });
}

}  // extern "C"
