/*
 * Releases only Lock; for example, locked 0x12 gives unlock 0x02, lookup modifiers 0x10 and
 * unlock_borrowed 0x02, and the group is unchanged.
 */
#include "platform/linux/x11_locks.h"

namespace velloquent::platform::x11 {

LockPlan lock_plan(const LockState& locks) {
  const ModMask unlock = locks.locked & kLockMask;
  const ModMask unlock_borrowed = locks.locked & (kLockMask | kShiftMask);
  return LockPlan{unlock, LockState{locks.group, static_cast<ModMask>(locks.locked & ~unlock)}, unlock_borrowed};
}

}  // namespace velloquent::platform::x11
