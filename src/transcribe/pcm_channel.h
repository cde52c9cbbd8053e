// A first-in first-out channel between two threads, with one sending end and one receiving end, and
// the PCM stream type built on it: 16 kHz mono 16-bit little-endian PCM chunks from the recorder to a
// streaming session. Header-only and free of any runtime library, so the recorder can include it.
//
// Semantics:
// - make_channel<T>(capacity) gives the two ends; capacity 0 means unbounded.
// - Sender::send blocks while a bounded channel is full and returns false (dropping the value) once
//   the receiving end is gone; an unbounded channel's send never blocks.
// - Sender::close, or destroying the Sender, ends the stream: the receiver still takes what was
//   queued before, then sees the end.
// - Receiver::receive blocks for the next value (nullopt at the end); try_receive never blocks.
// - Destroying the Receiver makes every later send fail and wakes a sender blocked on a full channel.
// - Receiver::set_notify installs a hook called (on the sender's thread, outside the lock) after each
//   value is queued and when the stream ends, so an asynchronous consumer can schedule a wake-up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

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
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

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
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// One chunk of 16 kHz mono 16-bit little-endian PCM, without header. A chunk may be empty.
using PcmChunk = std::vector<std::uint8_t>;
using PcmSender = Sender<PcmChunk>;
using PcmReceiver = Receiver<PcmChunk>;

// The recorder's stream to a session. Unbounded, so the capture thread never waits for the network;
// the session puts its own bounded queue behind it.
inline std::pair<PcmSender, PcmReceiver> make_pcm_channel() { return make_channel<PcmChunk>(0); }

}  // namespace velloquent::transcribe
