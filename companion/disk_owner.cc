#include "disk_owner.h"

#include <array>
#include <cstdint>

#include "credential.h"
#include "discovery.h"
#include "failing_steps.h"
#include "library_path.h"
#include "powers_of_two.h"
#include "program_state.h"
#include "windows_version.h"
#include "xferlink.h"

namespace lockpad_panel {
namespace {

using lockpad::Program;
using lockpad::SkipFailingStep;

// A locked medium shows block 0 (its partition table) and nothing else.
constexpr std::int32_t kProbeBlock = 1;

// On the open disk; only the library path can tell. The ASPI layer belongs
// to machines where the companion does not run, and there a disk counts as
// locked.
bool MediumReadable() {
  std::int32_t handle = Program().glDiskHandle;
  if (!lockpad::UsesLibraryPath() || handle == 0) return false;
  bool readable = false;
  SkipFailingStep([&] {
    auto read_s = reinterpret_cast<fnDskcmd_ReadS_t>(Program().xferlink.Entry("fnDskcmd_ReadS"));
    std::array<std::uint8_t, 512> block{};
    readable = read_s(handle, 1, kProbeBlock, block.data()) == 1;
    // What the disk holds is none of the companion's business.
    block.fill(0);
  });
  return readable;
}

}  // namespace

DiskOwner ReadDiskOwner() {
  lockpad::ResetProgramState();
  // Nothing is shown from here: a message box would go to standard error.
  Program().message_box = [](const std::string&, std::uint32_t, const std::string&) {};
  SkipFailingStep([] { lockpad::InitPowersOfTwo(); });
  SkipFailingStep([] { lockpad::DetectWindowsVersion(); });
  SkipFailingStep([] { lockpad::FindDisk(); });

  DiskOwner owner;
  if (Program().glDiskHandle == 0) return owner;
  // Discovery read the status sector already but keeps no word of whether
  // that worked; read it once more to tell "no password" from "no answer".
  SkipFailingStep([] { lockpad::ReopenDiskHandle(); });
  std::int32_t read = 0;
  SkipFailingStep([&] { read = lockpad::ReadCredentialRecord(); });
  if (read != 1) {
    owner.state = DiskOwner::State::kUnknown;
  } else if (Program().gbHasPassword == lockpad::kFalse) {
    owner.state = DiskOwner::State::kNoPassword;
  } else {
    owner.user_name = Program().gsUserName;
    owner.state = MediumReadable() ? DiskOwner::State::kUnlocked : DiskOwner::State::kLocked;
  }
  SkipFailingStep([] { lockpad::CloseDiskHandle(); });
  return owner;
}

}  // namespace lockpad_panel
