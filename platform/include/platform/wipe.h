// Overwrites bytes that held a password or what came of it, before their
// memory goes back to the heap. The writes are volatile so that the compiler
// cannot drop them as dead stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

inline void Wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// Zeros every byte of `text`; its size stays.
inline void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

}  // namespace platform
