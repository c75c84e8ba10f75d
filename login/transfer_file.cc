#include "transfer_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "program_state.h"
#include "runtime_error.h"

namespace lockpad {
namespace {

constexpr char kTransferFile[] = "c:\\xferlink.bin";
constexpr std::size_t kSectorBytes = 512;

}  // namespace

void LoadTransferFile() {
  auto& sector = Program().gabSector;
  platform::CFile* file = platform::FOpen(kTransferFile, "rb");
  // Up to the end of the file, but never past the end of the buffer.
  std::size_t filled = 0;
  while (file != nullptr && filled < sector.size()) {
    std::size_t got = platform::FRead(sector.data() + filled, sector.size() - filled, file);
    if (got == 0) break;
    filled += got;
  }
  if (file != nullptr) platform::FClose(file);
  platform::RemoveFile(kTransferFile);
  // Without the file the buffer still holds an older reply, which must not
  // pass for this one.
  if (file == nullptr) throw NumberedError(kErrFileNotFound, "File not found: c:\\xferlink.bin");
  // Nor may the tail of an older reply complete a short one.
  if (filled < kSectorBytes) {
    std::fill(sector.begin() + static_cast<std::ptrdiff_t>(filled), sector.begin() + kSectorBytes,
              std::uint8_t{0});
    throw NumberedError(kErrPastEndOfFile, "Input past end of file");
  }
}

}  // namespace lockpad
