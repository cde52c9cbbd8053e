// The queue between a session's PCM pump (a blocking thread) and the session task: first in, first
// out, one sending end and one receiving end, a fixed capacity.
// - BoundedSender::send blocks while the channel is full and returns false (dropping the value) once
//   the receiving end is gone.
// - BoundedSender::close, or destroying it, ends the stream: the receiver still takes what was queued
//   before, then sees the end.
// - BoundedReceiver::receive blocks for the next value (nullopt at the end); try_receive never blocks.
// - Destroying or releasing the receiver makes every later send fail and wakes a blocked sender.
// - BoundedReceiver::set_notify installs a hook called on the sender's thread, outside the lock,
//   after each value is queued and when the stream ends, so an asynchronous consumer can schedule a
//   wake-up. The hook may run once more after release(); it must tolerate a gone consumer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velloquent::transcribe {

namespace channel_detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // a value arrived or the stream ended
  std::condition_variable writable;  // room freed or the receiver left
  std::deque<T> queue;
  std::size_t capacity;  // 0: unbounded
  bool sender_closed = false;
  bool receiver_gone = false;
  std::function<void()> notify;

  void fire_notify() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = notify;
    }
    if (hook) {
      hook();
    }
  }
};

}  // namespace channel_detail

// The result of a non-blocking take.
enum class TryReceive { Value, Empty, Closed };

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BoundedSender(const BoundedSender&) = delete;
  BoundedSender& operator=(const BoundedSender&) = delete;
  ~BoundedSender() { close(); }

  // Queues value, waiting while a bounded channel is full. False when the receiver is gone (or this
  // end was closed); the value is then dropped.
  bool send(T value) {
    if (!state_) {
      return false;
    }
    {
      std::unique_lock lock(state_->mutex);
      state_->writable.wait(lock, [&] {
        return state_->receiver_gone || state_->capacity == 0 || state_->queue.size() < state_->capacity;
      });
      if (state_->receiver_gone) {
        return false;
      }
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    state_->fire_notify();
    return true;
  }

  // Whether the receiving end still exists.
  bool receiver_alive() const {
    if (!state_) {
      return false;
    }
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

  // Ends the stream. Idempotent.
  void close() {
    if (!state_) {
      return;
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_closed = true;
    }
    state_->readable.notify_all();
    state_->fire_notify();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  explicit BoundedReceiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  ~BoundedReceiver() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The next value, waiting for it; nullopt once the sender has closed and the queue is empty.
  std::optional<T> receive() {
    if (!state_) {
      return std::nullopt;
    }
    std::optional<T> out;
    {
      std::unique_lock lock(state_->mutex);
      state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->sender_closed; });
      if (state_->queue.empty()) {
        return std::nullopt;
      }
      out.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    state_->writable.notify_one();
    return out;
  }

  // Takes a queued value into out without waiting.
  TryReceive try_receive(T& out) {
    if (!state_) {
      return TryReceive::Closed;
    }
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) {
        return state_->sender_closed ? TryReceive::Closed : TryReceive::Empty;
      }
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
    }
    state_->writable.notify_one();
    return TryReceive::Value;
  }

  // Installs the hook described at the top of this header (empty function: none).
  void set_notify(std::function<void()> hook) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->notify = std::move(hook);
    }
  }

  // Gives up the receiving end: queued values are dropped, later sends fail. Idempotent.
  void release() {
    if (!state_) {
      return;
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->queue.clear();
      state_->notify = nullptr;
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace velloquent::transcribe
