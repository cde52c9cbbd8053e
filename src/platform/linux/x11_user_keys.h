// Keeps the keys this keyboard sends free of what the user holds at that moment: before a press, every
// other key the user holds is lifted (once its modifiers are cleared, the server's auto-repeat of it
// would type into the application, and a press of a key already down reaches no one), and the
// user's held modifiers are released while this keyboard holds a key; once it holds none again,
// the modifiers the user still holds are pressed again. Each event is told to the shared ledger
// before it goes out, so that the key monitor can tell it from the user's own. The key state it
// decides over is the server's (XQueryKeymap); the events go out through `send`.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/linux/x11_input_ledger.h"

namespace velloquent::platform::x11 {

class UserKeys {
 public:
  using KeyState = std::array<char, 32>;  // as XQueryKeymap gives it
  using Send = std::function<void(int keycode, bool press)>;

  UserKeys(std::shared_ptr<InputLedger> ledger, Send send) : ledger_(std::move(ledger)), send_(std::move(send)) {}

  void set_modifier_keys(std::set<int> keys) { modifier_keys_ = std::move(keys); }
  // Whether this keyboard holds the key (pressed it and has not released it).
  bool holds(int keycode) const { return own_down_.contains(keycode); }

  // Before this keyboard presses keycode, with the server's key state and its range of key codes.
  void before_press(int keycode, const KeyState& keys, int min_keycode, int max_keycode);
  // This keyboard's own key event.
  void press(int keycode);
  void release(int keycode);
  // After a key operation: once this keyboard holds nothing, the user's cleared modifiers that the
  // user still holds are pressed again.
  void after_key();

  static bool is_down(const KeyState& keys, int keycode) {
    return (keys[static_cast<std::size_t>(keycode / 8)] & (1 << (keycode % 8))) != 0;
  }

 private:
  void lift(int keycode, const KeyState& keys);

  std::shared_ptr<InputLedger> ledger_;
  Send send_;
  std::set<int> modifier_keys_;
  std::set<int> own_down_;
  std::vector<int> cleared_;
};

}  // namespace velloquent::platform::x11
