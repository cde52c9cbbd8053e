// A cell written at most once and read from any thread afterwards; a second write is dropped.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace velloquent::hotkey {

template <class T>
class OnceCell {
 public:
  // Stores value when the cell is empty. Returns whether it was stored.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load()) {
      return false;
    }
    value_.emplace(std::move(value));
    ready_.store(true);
    return true;
  }
  // The stored value, or null while the cell is empty.
  const T* get() const { return ready_.load() ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace velloquent::hotkey
