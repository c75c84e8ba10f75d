// Kernel objects: opening device paths, closing handles, device control
// requests, and the process heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

class Kernel {
 public:
  virtual ~Kernel() = default;

  // CreateFileA: kInvalidHandle on failure.
  virtual Handle CreateFileA(const char* path, std::uint32_t desired_access,
                             std::uint32_t share_mode, void* security_attributes,
                             std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                             Handle template_file) = 0;
  virtual bool CloseHandle(Handle handle) = 0;
  // Synchronous DeviceIoControl (the overlapped argument is always null here).
  virtual bool DeviceIoControl(Handle device, std::uint32_t control_code, void* in_buffer,
                               std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                               std::uint32_t* bytes_returned, void* overlapped) = 0;

  // Process heap: null when the heap cannot supply the block. A request for
  // 0 bytes still yields a valid block.
  virtual void* HeapAlloc(std::size_t size) = 0;
  virtual void HeapFree(void* block) = 0;
};

}  // namespace platform
