#include "linux/linux_events.h"

#include <chrono>

namespace platform {
namespace {

// Apart from the values of disks and mutexes, so that CloseHandle can tell
// them apart.
constexpr Handle kFirstEventHandle = 0x7FFE0000;
constexpr Handle kLastEventHandle = 0x7FFEFFFC;

}  // namespace

LinuxEvents::LinuxEvents() : handles_(kFirstEventHandle, kLastEventHandle) {}

Handle LinuxEvents::CreateEventA(void*, bool manual_reset, bool initial_state, const char* name) {
  if (name != nullptr && *name != '\0') return 0;  // no events shared by name
  Handle handle = handles_.Add(std::make_shared<Event>(manual_reset, initial_state));
  return handle == kInvalidHandle ? 0 : handle;
}

bool LinuxEvents::SetEvent(Handle handle) {
  auto event = handles_.Get(handle);
  if (!event) return false;
  {
    std::lock_guard lock(event->mutex);
    event->signalled = true;
  }
  event->changed.notify_all();
  return true;
}

bool LinuxEvents::ResetEvent(Handle handle) {
  auto event = handles_.Get(handle);
  if (!event) return false;
  std::lock_guard lock(event->mutex);
  event->signalled = false;
  return true;
}

std::uint32_t LinuxEvents::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  // The event stays alive for this wait even if its handle is closed meanwhile.
  auto event = handles_.Get(handle);
  if (!event) return kWaitFailed;
  std::unique_lock lock(event->mutex);
  auto signalled = [&] { return event->signalled; };
  if (milliseconds == kInfinite) {
    event->changed.wait(lock, signalled);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
    return kWaitTimeout;
  }
  if (!event->manual_reset) event->signalled = false;
  return kWaitObject0;
}

bool LinuxEvents::Close(Handle handle) { return handles_.Remove(handle) != nullptr; }

}  // namespace platform
