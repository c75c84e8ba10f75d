// What the companion may know of a plugged flash disk without a password:
// the user name its controller shows to anyone, and whether its medium can
// be read already. It is read the way the login program reads it at
// start-up, through xferlink on the process's machine.
#pragma once

#include <string>

namespace lockpad_panel {

struct DiskOwner {
  enum class State {
    kNoDisk,      // no disk opens (gone, or its node not yet ours to open)
    kUnknown,     // it opens, but its status sector cannot be read
    kNoPassword,  // its controller keeps no password: nothing to unlock
    kLocked,
    kUnlocked,  // logged in already: blocks past the first can be read
  };
  State state = State::kNoDisk;
  std::string user_name;  // bytes of the system code page, as stored
};

// Finds the flash disk, reads its status sector and, for a disk with a
// password, tries to read one block past the first. Never sends a login.
DiskOwner ReadDiskOwner();

}  // namespace lockpad_panel
