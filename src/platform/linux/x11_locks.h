// The keyboard's locked modifiers while characters are typed. Clients apply Caps Lock (the Lock
// modifier) to the symbol of whatever key they get, unless the key's type takes Lock in: a
// character typed through a borrowed key, or a letter such as é on a key whose type ignores Lock,
// would arrive in upper case. So Lock is unlocked right before a character's key and locked again
// right after it, and the key is looked up as if Lock were off. Num Lock stays: the lookup takes
// the keypad's levels under it into account, and no client changes a symbol by it. Pure.
#pragma once

#include "platform/linux/x11_layout.h"

namespace velloquent::platform::x11 {

inline constexpr ModMask kLockMask = 0x02;

struct LockPlan {
  ModMask unlock = 0;  // locked modifiers let go around each character's key, and locked again
  LockState lookup;    // the state the character's key and level are looked up in
  // Let go around a borrowed key's events: Lock, and a locked Shift (Shift Lock), which would
  // select the second level; the keyboard holds Shift itself for a second level's character.
  ModMask unlock_borrowed = 0;
  bool operator==(const LockPlan&) const = default;
};

LockPlan lock_plan(const LockState& locks);

}  // namespace velloquent::platform::x11
