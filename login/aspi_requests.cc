#include "aspi_requests.h"

#include <atomic>
#include <utility>

#include "failing_steps.h"
#include "platform/event_calls.h"
#include "platform/platform.h"

namespace lockpad {

AspiRequestStore::~AspiRequestStore() {
  if (held_.empty()) return;
  // The layer may still write to these at any time until the process ends.
  // A flag rather than std::mutex, which the Windows program's runtime lacks.
  static std::atomic_flag busy;
  static auto* lifelong = new std::vector<std::unique_ptr<AspiRequest>>();
  while (busy.test_and_set(std::memory_order_acquire)) {
  }
  struct Release {
    ~Release() { busy.clear(std::memory_order_release); }
  } release;
  for (auto& request : held_) lifelong->push_back(std::move(request));
}

void AspiRequestStore::Keep(std::unique_ptr<AspiRequest> request) {
  held_.push_back(std::move(request));
}

void AspiRequestStore::Reclaim() {
  std::erase_if(held_, [](const std::unique_ptr<AspiRequest>& request) {
    // The layer signals last: once the event is set, it is done with the
    // block and the data.
    std::uint32_t state = platform::kWaitFailed;
    SkipFailingStep([&] { state = platform::WaitForSingleObject(request->event, 0); });
    if (state != platform::kWaitObject0) return false;
    SkipFailingStep([&] { platform::CloseHandle(request->event); });
    return true;
  });
}

}  // namespace lockpad
