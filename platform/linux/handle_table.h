// Handle values for objects of the Linux backend. Handles cross the library's
// exports as 32 bits, and callers test them against 0 and -1, so the values
// are small positive multiples of 4 inside a fixed range, as Windows hands
// them out; a value goes back into use once its object is closed.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/types.h"

namespace platform {

template <typename T>
class HandleTable {
 public:
  // Values from first to last, both multiples of 4 and above 0.
  HandleTable(Handle first, Handle last) : first_(first), last_(last) {}

  // kInvalidHandle when the range is used up.
  Handle Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    Handle value = first_;
    for (const auto& [used, ignored] : objects_) {
      if (used != value) break;
      value += kStep;
    }
    if (value > last_) return kInvalidHandle;
    objects_.emplace(value, std::move(object));
    return value;
  }

  // The object stays alive for the caller even if another thread closes the
  // handle meanwhile.
  std::shared_ptr<T> Get(Handle handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  static constexpr Handle kStep = 4;
  const Handle first_, last_;
  mutable std::mutex mutex_;
  std::map<Handle, std::shared_ptr<T>> objects_;  // ordered, for the lowest free value
};

}  // namespace platform
