// Bounded asynchronous GLib calls from a thread without a main loop: a main context of the caller's
// own, made the thread's default for the length of one call, so that the call's completion arrives
// there, and iterated until the call completes or its time is up. A call that completes late finishes
// into its own shared slot, which no one waits on any more.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

namespace velloquent::platform::linux_im {

class BoundedContext {
 public:
  BoundedContext();
  ~BoundedContext();
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;

  // Runs start() with the context as the thread's default, then iterates it until done() answers
  // true or `timeout` has passed. Whether done() answered true. One caller at a time.
  bool run(const std::function<void()>& start, const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  GMainContext* context_;
};

// The slot of one asynchronous call: the callback finishes the call into it.
template <class T>
struct AsyncSlot {
  bool done = false;
  T value{};
  GError* error = nullptr;
  ~AsyncSlot() {
    if (error) g_error_free(error);
  }
};

// A GAsyncReadyCallback's user data holding its slot, and the callback that runs `finish` into it.
template <class T>
using SlotFinish = void (*)(GObject* source, GAsyncResult* result, AsyncSlot<T>& slot);

template <class T, SlotFinish<T> Finish>
void finish_into_slot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<AsyncSlot<T>>> holder(static_cast<std::shared_ptr<AsyncSlot<T>>*>(data));
  Finish(source, result, **holder);
  (*holder)->done = true;
}

template <class T>
gpointer slot_data(const std::shared_ptr<AsyncSlot<T>>& slot) {
  return new std::shared_ptr<AsyncSlot<T>>(slot);
}

}  // namespace velloquent::platform::linux_im
