// Routines of the module dskcmd98: the file through which the library path
// hands back what a read brought.
#pragma once

namespace lockpad {

// Loads "c:\xferlink.bin", where the library leaves what a read brought, into
// gabSector from index 0, and deletes it. A file larger than the buffer fills
// the buffer and no more. A file that cannot be opened raises a run-time
// error and leaves gabSector as it was. A file shorter than one sector is a
// reply cut short: the rest of the sector is cleared, so that nothing of an
// older reply stays in it, and a run-time error is raised.
void LoadTransferFile();

}  // namespace lockpad
