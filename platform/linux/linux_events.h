// Events on Linux: a flag under a mutex with a condition variable, in the
// same handle space as the other kernel objects of the process. Waits run on
// the monotonic clock. There is no sharing by name between processes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "linux/handle_table.h"
#include "platform/events.h"
#include "platform/kernel.h"

namespace platform {

class LinuxEvents : public Events {
 public:
  LinuxEvents();

  Handle CreateEventA(void* security_attributes, bool manual_reset, bool initial_state,
                      const char* name) override;
  bool SetEvent(Handle event) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;

  // CloseHandle of an event handle; false when `handle` is not one.
  bool Close(Handle handle);

 private:
  struct Event {
    explicit Event(bool manual_reset, bool signalled)
        : manual_reset(manual_reset), signalled(signalled) {}
    const bool manual_reset;
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled;
  };

  HandleTable<Event> handles_;
};

// The kernel of the Linux machine as the system sees it: CloseHandle closes
// event handles here and hands everything else to the kernel beneath.
class LinuxKernelWithEvents : public Kernel {
 public:
  LinuxKernelWithEvents(Kernel& kernel, LinuxEvents& events) : kernel_(kernel), events_(events) {}

  Handle CreateFileA(const char* path, std::uint32_t desired_access, std::uint32_t share_mode,
                     void* security_attributes, std::uint32_t creation_disposition,
                     std::uint32_t flags_and_attributes, Handle template_file) override {
    return kernel_.CreateFileA(path, desired_access, share_mode, security_attributes,
                               creation_disposition, flags_and_attributes, template_file);
  }
  bool CloseHandle(Handle handle) override {
    return events_.Close(handle) || kernel_.CloseHandle(handle);
  }
  bool DeviceIoControl(Handle device, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned, void* overlapped) override {
    return kernel_.DeviceIoControl(device, control_code, in_buffer, in_size, out_buffer, out_size,
                                   bytes_returned, overlapped);
  }
  void* HeapAlloc(std::size_t size) override { return kernel_.HeapAlloc(size); }
  void HeapFree(void* block) override { kernel_.HeapFree(block); }

 private:
  Kernel& kernel_;
  LinuxEvents& events_;
};

}  // namespace platform
