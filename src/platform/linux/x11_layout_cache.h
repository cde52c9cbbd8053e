// The layout in force as typing asks it: the snapshot read from the server with the keyboard's lock
// state, the keys that set modifiers, and each character's key, looked up once per layout and lock
// state. Keys lent to the pool are never the layout's keys. Pure.
#pragma once

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_locks.h"

namespace velloquent::platform::x11 {

class LayoutCache {
 public:
  // A new layout; `lent` are the pool's codes, left out of every lookup.
  void load(KeymapSnapshot layout, std::vector<int> lent);
  // The server's locks; a change that matters to the lookup empties the cache.
  void set_locks(const LockState& locks);

  const KeymapSnapshot& layout() const { return layout_; }
  const LockState& locks() const { return locks_; }
  const LockPlan& lock_plan() const { return plan_; }
  // The level keys of the state characters are looked up in.
  const LevelKeys& level_keys() const { return level_keys_; }
  // Keys that set a modifier other than Lock (a lock's state is not a held key).
  const std::set<int>& modifier_keys() const { return modifier_keys_; }

  // The layout's key and level for c under the lock plan's lookup state.
  std::optional<KeyChoice> key_for(char32_t c);
  // A key that gives sym without any modifier in the current group, or 0.
  int level_zero_code(KeySymbol sym) const;
  // The key a chord sends for sym (find_chord_key), or 0.
  int chord_code(KeySymbol sym) const;

 private:
  KeymapSnapshot layout_;
  std::vector<int> lent_;
  LockState locks_;
  LockPlan plan_;
  LevelKeys level_keys_;
  std::set<int> modifier_keys_;
  std::unordered_map<char32_t, std::optional<KeyChoice>> cache_;
};

}  // namespace velloquent::platform::x11
