/*
 * Holds one layout with its lent codes and lock state, and memoizes find_key per character; load
 * and set_locks empty the memo whenever what it depends on changes. Character lookups use
 * plan_.lookup, the Lock-free state from lock_plan, while level_zero_code and chord_code use the
 * raw locks.
 */
#include "platform/linux/x11_layout_cache.h"

#include <algorithm>

namespace velloquent::platform::x11 {

void LayoutCache::load(KeymapSnapshot layout, std::vector<int> lent) {
  layout_ = std::move(layout);
  lent_ = std::move(lent);
  cache_.clear();
  modifier_keys_.clear();
  for (int kc = layout_.min_keycode; kc <= layout_.max_keycode(); ++kc) {
    // A key whose only modifier is Lock, such as Caps Lock, is not counted as a modifier key.
    if ((layout_.key(kc)->modifiers & ~kLockMask) != 0) {
      modifier_keys_.insert(kc);
    }
  }
  level_keys_ = x11::level_keys(layout_, plan_.lookup);
}

void LayoutCache::set_locks(const LockState& locks) {
  locks_ = locks;
  const LockPlan plan = x11::lock_plan(locks);
  if (plan != plan_) {
    plan_ = plan;
    cache_.clear();
    level_keys_ = x11::level_keys(layout_, plan_.lookup);
  }
}

std::optional<KeyChoice> LayoutCache::key_for(char32_t c) {
  const auto known = cache_.find(c);
  if (known != cache_.end()) {
    return known->second;
  }
  // A nullopt result is cached too, so a missing character is not searched for again until the
  // memo is emptied.
  return cache_[c] = find_key(layout_, c, plan_.lookup, lent_);
}

int LayoutCache::level_zero_code(KeySymbol sym) const {
  for (int kc = layout_.min_keycode; kc <= layout_.max_keycode(); ++kc) {
    if (std::find(lent_.begin(), lent_.end(), kc) == lent_.end() && symbol_at(layout_, kc, locks_, 0) == sym) {
      return kc;
    }
  }
  return 0;
}

int LayoutCache::chord_code(KeySymbol sym) const { return find_chord_key(layout_, sym, locks_, lent_).value_or(0); }

}  // namespace velloquent::platform::x11
