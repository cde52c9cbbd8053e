#include "platform/linux/x11_locks.h"

namespace velloquent::platform::x11 {

LockPlan lock_plan(const LockState& locks) {
  const ModMask unlock = locks.locked & kLockMask;
  return LockPlan{unlock, LockState{locks.group, static_cast<ModMask>(locks.locked & ~unlock)}};
}

}  // namespace velloquent::platform::x11
