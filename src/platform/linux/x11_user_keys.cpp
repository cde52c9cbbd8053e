#include "platform/linux/x11_user_keys.h"

namespace velloquent::platform::x11 {

void UserKeys::lift(int keycode, const KeyState& keys) {
  // Not pressed again afterwards: that would type it once more; the user's own release still
  // comes through the key monitor.
  if (modifier_keys_.contains(keycode) || own_down_.contains(keycode) || !is_down(keys, keycode)) {
    return;
  }
  ledger_->expect(keycode, false, InputLedger::Origin::Clearing);
  send_(keycode, false);
}

void UserKeys::before_press(int keycode, const KeyState& keys, int min_keycode, int max_keycode) {
  // Every code in range except the one about to be pressed is lifted; lift skips modifier keys and
  // keys this object holds down.
  for (int held = min_keycode; held <= max_keycode; ++held) {
    if (held != keycode) {
      lift(held, keys);
    }
  }
  // Held modifiers are cleared only at the start of a run, when nothing is held by this object and
  // nothing is already cleared, so cleared_ is neither overwritten nor doubled.
  if (own_down_.empty() && cleared_.empty()) {
    for (const int kc : modifier_keys_) {
      if (is_down(keys, kc)) {
        ledger_->expect(kc, false, InputLedger::Origin::Clearing);
        send_(kc, false);
        cleared_.push_back(kc);
      }
    }
  }
  // The key itself is lifted last, so a key the user already holds gets a fresh press.
  lift(keycode, keys);
}

void UserKeys::press(int keycode) {
  ledger_->expect(keycode, true, InputLedger::Origin::Synthesized);
  send_(keycode, true);
  own_down_.insert(keycode);
}

void UserKeys::release(int keycode) {
  ledger_->expect(keycode, false, InputLedger::Origin::Synthesized);
  send_(keycode, false);
  own_down_.erase(keycode);
}

void UserKeys::after_key() {
  // Modifiers go back down only after this object's last key is up, and only those the ledger
  // still shows the user holding.
  if (!own_down_.empty()) {
    return;
  }
  for (const int kc : cleared_) {
    if (ledger_->user_down(kc, /*fallback_down=*/true)) {
      ledger_->expect(kc, true, InputLedger::Origin::Clearing);
      send_(kc, true);
    }
  }
  cleared_.clear();
}

}  // namespace velloquent::platform::x11
