// What every fuzz target shares: typed values read from the input, a scratch
// folder for the process, and a loud stop when a property does not hold.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

// Stops the run with the property that failed; libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& property, const std::string& detail = {}) {
  std::fprintf(stderr, "\n==== PROPERTY FAILED: %s\n%s\n", property.c_str(), detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

inline void Require(bool holds, const std::string& property, const std::string& detail = {}) {
  if (!holds) Fail(property, detail);
}

inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The input, read front to back. Past its end every number reads as 0 and
// every byte string as empty, so that any input is a whole case.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::size_t left() const { return empty() ? 0 : size_ - at_; }

  std::uint8_t U8() { return empty() ? 0 : data_[at_++]; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return U16() | (std::uint32_t{U16()} << 16); }
  std::uint64_t U64() { return U32() | (std::uint64_t{U32()} << 32); }
  bool Bool() { return (U8() & 1) != 0; }
  // 0 to n - 1 (n above 0).
  std::uint32_t Below(std::uint32_t n) { return U32() % n; }

  // Up to n bytes, fewer where the input ends.
  std::string Bytes(std::size_t n) {
    n = std::min(n, left());
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  // A length byte (at most `longest`) and that many bytes.
  std::string Text(std::size_t longest = 255) { return Bytes(U8() % (longest + 1)); }
  std::string Rest() { return Bytes(left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A folder of this process's own under the temporary folder, removed at exit
// (a run that crashes leaves it behind, in the runner's temporary folder).
class Scratch {
 public:
  static const std::filesystem::path& Path() {
    static Scratch scratch;
    return scratch.path_;
  }

 private:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lockpad-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("a scratch folder can be made", pattern);
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

}  // namespace fuzz
