// Named mutexes, as a program uses them to run only once.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kMutexAllAccess = 0x001F0001;
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

class Mutexes {
 public:
  virtual ~Mutexes() = default;

  // A handle to the existing mutex of that name, or 0 when there is none.
  virtual Handle OpenMutexA(std::uint32_t desired_access, bool inherit_handle,
                            const char* name) = 0;
  // A handle to a new mutex, or to the existing one of that name (then
  // GetLastError says kErrorAlreadyExists); 0 on failure. Handles are closed
  // with CloseHandle.
  virtual Handle CreateMutexA(void* security_attributes, bool initial_owner, const char* name) = 0;
  // The calling thread's error code of its last OpenMutexA or CreateMutexA.
  virtual std::uint32_t GetLastError() = 0;
};

}  // namespace platform
