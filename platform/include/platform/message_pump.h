// The thread's message queue: letting pending window messages run, and
// sleeping until the next one arrives or a time-out passes.
//
// A program whose window is not a window of the machine's own (a Qt or a
// terminal view) installs a UiHook; the hook then is the event loop that the
// pump drives, on every machine.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kWaitObject0 = 0;  // with no handles: input is waiting
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

class UiHook {
 public:
  virtual ~UiHook() = default;
  // Runs the events that are waiting now, and returns without blocking.
  virtual void ProcessPendingEvents() = 0;
  // Blocks until an event is waiting or `milliseconds` have passed; true
  // when an event is waiting.
  virtual bool WaitForEvents(std::uint32_t milliseconds) = 0;
};

class MessagePump {
 public:
  virtual ~MessagePump() = default;

  // Lets every pending message run (PeekMessage, TranslateMessage,
  // DispatchMessage until the queue is empty), then the hook's pending events.
  // Whatever a message's handler throws comes out here.
  virtual void DoEvents() = 0;

  // MsgWaitForMultipleObjects with no handles, waking for any input: blocks
  // until a message (or a hook event) is waiting, kWaitObject0, or until
  // `milliseconds` have passed, kWaitTimeout.
  virtual std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) = 0;

  // Installs a view's hook (null removes it); the caller keeps it alive
  // while it is installed. Returns the previous hook.
  virtual UiHook* SetUiHook(UiHook* hook) = 0;
};

}  // namespace platform
