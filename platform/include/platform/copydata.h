// WM_COPYDATA: handing a block of bytes to another program's window, which
// is how a program notifies the companion tool "Drive Panel". wParam is the
// sending window; lParam points to the record, valid only during the send.
//
// Where the companion lives on each machine:
// - Windows: a top-level window titled "Drive Panel"; FindWindowA and
//   SendMessageA reach it directly.
// - Linux: a Unix datagram socket named "Drive Panel" in the user's private
//   runtime folder ($XDG_RUNTIME_DIR/lockpad); FindWindowA finds it when a
//   program is bound to it, and a WM_COPYDATA sent to it becomes one
//   datagram (common/panel_wire.h).
// - The simulated machine: a stand-in window of the world that records every
//   record it receives.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kWmCopyData = 0x004A;

// COPYDATASTRUCT.
struct CopyDataStruct {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  void* lpData;
};

}  // namespace platform
