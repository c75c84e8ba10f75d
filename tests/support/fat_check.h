// An outside judge of the FAT file systems the simulated machine writes:
// dosfstools' fsck.fat and fatlabel, where the build found them (native
// builds; LOCKPAD_FSCK_FAT and LOCKPAD_FATLABEL name them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace testing_support {

#if defined(LOCKPAD_FSCK_FAT) && defined(LOCKPAD_FATLABEL)
inline constexpr bool kHaveDosfstools = true;
#else
inline constexpr bool kHaveDosfstools = false;
#endif

struct ToolRun {
  int status = -1;
  std::string output;
};

inline ToolRun RunTool(const std::string& command) {
  ToolRun run;
#if defined(_WIN32)
  (void)command;
#else
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return run;
}

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// fsck.fat's verdict on an image, without changing it.
inline ToolRun FsckFat(const std::filesystem::path& image) {
#if defined(LOCKPAD_FSCK_FAT)
  return RunTool(std::string(LOCKPAD_FSCK_FAT) + " -n " + Quoted(image));
#else
  (void)image;
  return {};
#endif
}

// The label fatlabel reads from an image, without its line end.
inline std::string FatLabel(const std::filesystem::path& image) {
#if defined(LOCKPAD_FATLABEL)
  std::string out = RunTool(std::string(LOCKPAD_FATLABEL) + " " + Quoted(image)).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
#else
  (void)image;
  return {};
#endif
}

// Blocks [first, first + count) of a disk image, copied into a file of their
// own, as a volume inside a partitioned disk is checked.
inline std::filesystem::path ExtractBlocks(const std::filesystem::path& image, std::uint64_t first,
                                           std::uint64_t count, std::uint32_t block_size,
                                           const std::filesystem::path& out) {
  std::ifstream in(image, std::ios::binary);
  std::ofstream to(out, std::ios::binary | std::ios::trunc);
  in.seekg(static_cast<std::streamoff>(first * block_size));
  std::vector<char> block(block_size);
  for (std::uint64_t i = 0; i < count && in.read(block.data(), block_size); ++i) {
    to.write(block.data(), block_size);
  }
  return out;
}

}  // namespace testing_support
