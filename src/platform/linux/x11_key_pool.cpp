#include "platform/linux/x11_key_pool.h"

#include <algorithm>
#include <set>

namespace velloquent::platform::x11 {

KeyPool::KeyPool(std::vector<int> codes) {
  for (const int kc : codes) {
    add(kc);
  }
}

std::optional<int> KeyPool::code_of(KeySymbol symbol) const {
  if (symbol == 0) {
    return std::nullopt;
  }
  for (const auto& slot : slots_) {
    if (slot.symbol == symbol) {
      return slot.keycode;
    }
  }
  return std::nullopt;
}

bool KeyPool::lending() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.symbol != 0; });
}

std::vector<KeyPool::Change> KeyPool::lend(const std::vector<KeySymbol>& needed, Clock::time_point now,
                                           Clock::duration idle) {
  std::vector<Change> changes;
  const auto is_needed = [&](KeySymbol symbol) {
    return symbol != 0 && std::find(needed.begin(), needed.end(), symbol) != needed.end();
  };
  for (const KeySymbol symbol : needed) {
    if (symbol == 0 || code_of(symbol)) {
      continue;
    }
    Slot* pick = nullptr;
    for (auto& slot : slots_) {
      if (slot.symbol == 0) {
        pick = &slot;
        break;
      }
    }
    if (pick == nullptr) {
      const auto older = [](const Slot& a, const Slot& b) {
        return a.last_used != b.last_used ? a.last_used < b.last_used : a.order < b.order;
      };
      for (auto& slot : slots_) {
        if (!is_needed(slot.symbol) && now - slot.last_used >= idle && (pick == nullptr || older(slot, *pick))) {
          pick = &slot;
        }
      }
    }
    if (pick == nullptr) {
      break;
    }
    pick->symbol = symbol;
    pick->last_used = now;
    pick->order = ++order_;
    changes.push_back({pick->keycode, symbol});
  }
  return changes;
}

std::size_t KeyPool::lendable(const std::vector<KeySymbol>& needed, Clock::time_point now,
                              Clock::duration idle) const {
  KeyPool trial = *this;
  return trial.lend(needed, now, idle).size();
}

std::optional<KeyPool::Clock::time_point> KeyPool::lendable_from(const std::vector<KeySymbol>& needed,
                                                                 Clock::duration idle) const {
  std::optional<Clock::time_point> out;
  for (const auto& slot : slots_) {
    if (slot.symbol == 0) {
      return Clock::time_point::min();
    }
    if (std::find(needed.begin(), needed.end(), slot.symbol) != needed.end()) {
      continue;
    }
    const auto from = slot.last_used + idle;
    if (!out || from < *out) {
      out = from;
    }
  }
  return out;
}

void KeyPool::used(int keycode, Clock::time_point now) {
  for (auto& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.last_used = now;
      slot.order = ++order_;
    }
  }
}

KeySymbol KeyPool::symbol_of(int keycode) const {
  for (const auto& slot : slots_) {
    if (slot.keycode == keycode) {
      return slot.symbol;
    }
  }
  return 0;
}

std::vector<KeyPool::Change> KeyPool::give_back_all() {
  std::vector<Change> out;
  for (auto& slot : slots_) {
    if (slot.symbol != 0) {
      out.push_back({slot.keycode, slot.symbol});
      slot.symbol = 0;
    }
  }
  return out;
}

void KeyPool::forget(int keycode) {
  for (auto& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.symbol = 0;
    }
  }
}

void KeyPool::retire(int keycode) {
  std::erase_if(slots_, [&](const Slot& s) { return s.keycode == keycode; });
  std::erase(codes_, keycode);
}

void KeyPool::add(int keycode) {
  if (std::find(codes_.begin(), codes_.end(), keycode) != codes_.end()) {
    return;
  }
  codes_.push_back(keycode);
  slots_.push_back(Slot{keycode, 0, {}, 0});
}

namespace {

// Whether a key gives nothing but the symbols lent to it (the server may spread them over further
// groups and levels), and gives one of them somewhere.
bool holds_only(const KeySymbols& key, const std::vector<KeySymbol>& lent) {
  bool seen = false;
  for (const auto& group : key.groups) {
    for (const KeySymbol s : group.symbols) {
      if (s == 0) {
        continue;
      }
      if (std::find(lent.begin(), lent.end(), s) == lent.end()) {
        return false;
      }
      seen = true;
    }
  }
  return seen;
}

bool is_empty(const KeySymbols& key) {
  for (const auto& group : key.groups) {
    for (const KeySymbol s : group.symbols) {
      if (s != 0) {
        return false;
      }
    }
  }
  return key.modifiers == 0;
}

}  // namespace

std::vector<KeySymbol> symbols_of_code(const KeyPool& pool, int keycode, int levels) {
  std::vector<KeySymbol> out;
  for (int level = 0; level < levels; ++level) {
    out.push_back(pool.symbol_of(keycode + level * kLevelStride));
  }
  return out;
}

std::vector<int> pool_keycodes(const KeyPool& pool) {
  std::vector<int> out;
  for (const int slot : pool.codes()) {
    if (std::find(out.begin(), out.end(), slot_key(slot)) == out.end()) {
      out.push_back(slot_key(slot));
    }
  }
  return out;
}

std::expected<std::vector<KeyPool::Change>, std::string> lend_through(KeyPool& pool, const std::vector<KeySymbol>& needed,
                                                                     KeyPool::Clock::time_point now,
                                                                     KeyPool::Clock::duration idle, int levels,
                                                                     const KeymapWrite& write) {
  const KeyPool before = pool;
  auto changes = pool.lend(needed, now, idle);
  if (changes.empty()) {
    return changes;
  }
  KeyLoans keys;
  for (const auto& change : changes) {
    keys[slot_key(change.keycode)] = symbols_of_code(pool, slot_key(change.keycode), levels);
  }
  const auto taken = write(keys);
  if (!taken) {
    pool = before;
    return std::unexpected(taken.error());
  }
  for (const int kc : *taken) {
    for (int level = 0; level < levels; ++level) {
      pool.retire(kc + level * kLevelStride);
    }
    std::erase_if(changes, [kc](const KeyPool::Change& c) { return slot_key(c.keycode) == kc; });
  }
  return changes;
}

bool give_back_through(KeyPool& pool, int levels, const KeymapWrite& write) {
  KeyPool after = pool;
  KeyLoans loans;
  for (const auto& loan : after.give_back_all()) {
    loans[slot_key(loan.keycode)] = symbols_of_code(pool, slot_key(loan.keycode), levels);
  }
  if (!write(loans)) {
    return false;
  }
  pool = std::move(after);
  return true;
}

void settle_with_keymap(KeyPool& pool, const KeymapSnapshot& keymap, std::size_t max_codes,
                        std::size_t left_to_others, int levels) {
  const auto pooled_codes = [&] {
    std::set<int> out;
    for (const int slot : pool.codes()) {
      out.insert(slot_key(slot));
    }
    return out;
  };
  for (const int kc : pooled_codes()) {
    const KeySymbols* key = keymap.key(kc);
    const auto lent = symbols_of_code(pool, kc, 2);
    for (int slot = kc; slot < kc + 2 * kLevelStride; slot += kLevelStride) {
      if (key != nullptr && is_empty(*key)) {
        pool.forget(slot);
      } else if (key == nullptr || key->modifiers != 0 || !holds_only(*key, lent)) {
        pool.retire(slot);
      }
    }
  }
  std::set<int> pooled = pooled_codes();
  std::vector<int> spares;
  for (int kc = keymap.min_keycode; kc <= keymap.max_keycode(); ++kc) {
    if (is_empty(*keymap.key(kc)) && !pooled.contains(kc)) {
      spares.push_back(kc);
    }
  }
  const std::size_t all = spares.size() + pooled.size();
  const std::size_t capacity = all > left_to_others ? std::min(max_codes, all - left_to_others) : all;
  std::vector<int> added;
  for (const int kc : spares) {
    if (pooled.size() >= capacity) {
      break;
    }
    pooled.insert(kc);
    added.push_back(kc);
  }
  for (int level = 0; level < levels; ++level) {
    for (const int kc : added) {
      pool.add(kc + level * kLevelStride);
    }
  }
}

LoanPlan plan_loans(const KeyPool& pool, const std::vector<KeySymbol>& needed, bool needed_now,
                    KeyPool::Clock::time_point now, KeyPool::Clock::duration settle, std::size_t batch) {
  std::size_t without = 0;
  for (const KeySymbol symbol : needed) {
    without += symbol != 0 && !pool.code_of(symbol);
  }
  if (without == 0) {
    return {};
  }
  const std::size_t can = pool.lendable(needed, now, settle);
  if (needed_now) {
    if (can > 0) {
      return {true, std::nullopt};
    }
    const auto from = pool.lendable_from(needed, settle);
    if (!from) {
      return {};
    }
    return {true, *from};
  }
  return {can >= std::min(batch, without), std::nullopt};
}

std::vector<char32_t> missing_ahead(std::u32string_view upcoming, const std::function<bool(char32_t)>& on_layout,
                                    std::size_t capacity, std::size_t look_ahead) {
  std::vector<char32_t> out;
  const std::size_t end = std::min(upcoming.size(), look_ahead);
  for (std::size_t i = 0; i < end && out.size() < capacity; ++i) {
    const char32_t c = upcoming[i];
    if (c == U'\t' || c == U'\n' || c == U' ' || std::find(out.begin(), out.end(), c) != out.end()) {
      continue;
    }
    if (!on_layout(c)) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velloquent::platform::x11
