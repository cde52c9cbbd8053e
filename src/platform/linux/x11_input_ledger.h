// What the keyboard synthesizer and the key monitor share: the key events the synthesizer is about
// to send (so that the monitor can tell them from the user's) and which keys the user holds as far
// as the monitor has seen. Any thread.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <optional>

namespace velloquent::platform::x11 {

class InputLedger {
 public:
  enum class Origin {
    // A release or re-press of a user's modifier around synthesized keys: the monitor drops it.
    Clearing,
    // A key the synthesizer types itself: delivered, but not the user's.
    Synthesized,
  };

  // Registered before the event is sent.
  void expect(int keycode, bool press, Origin origin);
  // The origin of an observed event, consuming its expectation; nullopt for the user's own.
  std::optional<Origin> consume(int keycode, bool press);

  // The monitor keeps the user's key state here once it runs.
  void start_observing(const std::array<bool, 256>& down_now);
  void set_user_down(int keycode, bool down);
  // Whether the user still holds the key. Without a monitor, what the server reported when the
  // key was cleared (fallback_down) is all there is.
  bool user_down(int keycode, bool fallback_down) const;

 private:
  struct Expected {
    int keycode;
    bool press;
    Origin origin;
  };
  mutable std::mutex mutex_;
  std::deque<Expected> expected_;
  bool observing_ = false;
  std::array<bool, 256> user_down_{};
};

}  // namespace velloquent::platform::x11
