// What the keyboard synthesizer, the key monitor and the global shortcuts share: the key events the
// synthesizer is about to send (so that the monitor can tell them from the user's), which keys the
// user holds as far as the monitor has seen, and listeners of the user's own key events. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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
  // Whether a monitor has started to keep the user's key state (and to report the user's keys).
  bool observing() const;

  // Called with each of the user's own key events (X key code, press), never with synthesized or
  // clearing ones, on the monitor's thread (the main thread) once the monitor has taken it in.
  using UserKeyListener = std::function<void(int keycode, bool press)>;
  std::uint64_t add_user_key_listener(UserKeyListener listener);
  void remove_user_key_listener(std::uint64_t id);
  // The monitor's report of a user's key event at a server time (milliseconds): records the key
  // state, then tells the listeners.
  void report_user_key(int keycode, bool press, std::uint32_t server_time);
  // Whether the user's last release of the key that the monitor has seen came at server_time or
  // later: a press handled late (another connection's event) may already be over.
  bool released_since(int keycode, std::uint32_t server_time) const;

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
  std::array<std::optional<std::uint32_t>, 256> last_release_{};
  std::map<std::uint64_t, std::shared_ptr<UserKeyListener>> listeners_;
  std::uint64_t next_listener_ = 1;
};

// The ledger of this process's connections to the display: the Linux platform's keyboard and key
// monitor use it, and the global shortcuts follow the user's keys through it.
std::shared_ptr<InputLedger> shared_input_ledger();

}  // namespace velloquent::platform::x11
