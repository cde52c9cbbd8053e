// The spare key codes that typing lends to characters the layout lacks: which code holds which
// keysym, which codes a text needs lent next (several in one mapping change, looking ahead in the
// text), and which code gives way when the pool is full (the least recently used). Pure: the X
// keyboard makes the mapping changes the pool decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/x11_layout.h"

namespace velloquent::platform::x11 {

class KeyPool {
 public:
  // A key code to give a keysym (0: give it back its emptiness).
  struct Change {
    int keycode = 0;
    KeySymbol symbol = 0;
    bool operator==(const Change&) const = default;
  };

  KeyPool() = default;
  // The pool's key codes, all spare (no symbols) when given.
  explicit KeyPool(std::vector<int> codes);

  const std::vector<int>& codes() const { return codes_; }
  std::size_t size() const { return codes_.size(); }
  // The code lent to a keysym, if any.
  std::optional<int> code_of(KeySymbol symbol) const;
  // The keysym a code is lent to; 0 when it is free or not in the pool.
  KeySymbol symbol_of(int keycode) const;
  // Whether any code is lent.
  bool lending() const;

  using Clock = std::chrono::steady_clock;

  // Lends codes to `needed`, distinct keysyms in the order the text needs them (the first is needed
  // now). A code already lent to one of them keeps it; free codes go first, then the codes whose
  // keysyms are not needed and that have not been used for at least `idle`, least recently used
  // first. Stops when no code is left to take. Returns the changes to make, in one mapping change.
  std::vector<Change> lend(const std::vector<KeySymbol>& needed, Clock::time_point now,
                           Clock::duration idle = Clock::duration::zero());
  // How many of `needed` that hold no code now would get one from lend(needed, now, idle).
  std::size_t lendable(const std::vector<KeySymbol>& needed, Clock::time_point now, Clock::duration idle) const;
  // The earliest time from which lend(needed, ., idle) can give a code to a keysym of `needed` that
  // holds none; nullopt when every code is lent to one of `needed`.
  std::optional<Clock::time_point> lendable_from(const std::vector<KeySymbol>& needed, Clock::duration idle) const;
  // A key event went out on the code: it is now the most recently used.
  void used(int keycode, Clock::time_point now);
  // Every lent code with the keysym it held, to be given back; the pool is free afterwards.
  std::vector<Change> give_back_all();
  // A code's loan was undone without us (a new keymap left the code empty): it is free again.
  void forget(int keycode);
  // Takes a code out of the pool (a new keymap gave it symbols of its own); its loan is not ours to
  // give back any more.
  void retire(int keycode);
  // Adds a spare code.
  void add(int keycode);

 private:
  struct Slot {
    int keycode = 0;
    KeySymbol symbol = 0;  // 0: free
    Clock::time_point last_used{};
    std::uint64_t order = 0;  // of lending and use, for ties of time
  };
  std::vector<int> codes_;
  std::vector<Slot> slots_;
  std::uint64_t order_ = 0;
};

// A spare code lends two slots: its first level (the code itself) and its second, reached with
// Shift (the code plus kLevelStride).
inline constexpr int kLevelStride = 256;
constexpr int slot_key(int slot) { return slot % kLevelStride; }
constexpr int slot_level(int slot) { return slot / kLevelStride; }

// The keysyms the first `levels` slots of a code hold (0 for a free one).
std::vector<KeySymbol> symbols_of_code(const KeyPool& pool, int keycode, int levels);
// The distinct key codes of the pool's slots.
std::vector<int> pool_keycodes(const KeyPool& pool);

// Carries a change of the pool out on the server: given each changed key code with the keysyms of
// its levels, it answers the key codes it found taken by another program (left as they are), or an
// error when the server refused the change.
using KeyLoans = std::map<int, std::vector<KeySymbol>>;
using KeymapWrite = std::function<std::expected<std::vector<int>, std::string>(const KeyLoans&)>;

// Lends as KeyPool::lend does, `levels` slots a code, and has `write` make the change. The pool stays
// true to the server: after a refused change it is as it was before, and a code found taken leaves
// the pool (its slots' keysyms are not lent). Returns the changes that took.
std::expected<std::vector<KeyPool::Change>, std::string> lend_through(KeyPool& pool, const std::vector<KeySymbol>& needed,
                                                                     KeyPool::Clock::time_point now,
                                                                     KeyPool::Clock::duration idle, int levels,
                                                                     const KeymapWrite& write);
// Gives every lent code back through `write` (each code with the keysyms it held, by level). A
// refused give-back leaves the codes lent in the pool, to be given back again later.
bool give_back_through(KeyPool& pool, int levels, const KeymapWrite& write);

// Settles the pool with a keymap read from the server: a code whose key the keymap has given
// symbols other than the pool's (or modifiers) leaves the pool, one the keymap left empty is free
// again, and spare codes (no symbols, no modifiers) fill the pool up to `max_codes` codes while
// `left_to_others` spare codes stay with other programs (xdotool borrows them too). A new code
// brings `levels` slots; first levels are lent before second ones.
void settle_with_keymap(KeyPool& pool, const KeymapSnapshot& keymap, std::size_t max_codes,
                        std::size_t left_to_others, int levels);

// When typing makes a mapping change, and whether it waits first. Each change costs every client on
// the display a new read of the keyboard mapping (window managers grab their keys again), so codes
// are lent in batches: when the next character needs a code, every code that can serve is lent at
// once; ahead of need, only when a batch of at least `batch` codes (or all the text still needs)
// can be lent in one change. A code serves once `settle` has passed since it was lent or pressed (a
// client that reads that press together with the mapping notice would see the new symbol); when
// the next character needs a code and none serves yet, the plan waits for the first that will.
struct LoanPlan {
  bool lend = false;
  std::optional<KeyPool::Clock::time_point> wait_until;  // before lending
  bool operator==(const LoanPlan&) const = default;
};
LoanPlan plan_loans(const KeyPool& pool, const std::vector<KeySymbol>& needed, bool needed_now,
                    KeyPool::Clock::time_point now, KeyPool::Clock::duration settle, std::size_t batch);

// The distinct characters of `upcoming` (the rest of a text, next character first) that the layout
// lacks, in order of first need, up to `capacity` of them, looking at most `look_ahead` characters
// ahead. Tab, line feed and space are left out: they are typed as named keys.
std::vector<char32_t> missing_ahead(std::u32string_view upcoming, const std::function<bool(char32_t)>& on_layout,
                                    std::size_t capacity, std::size_t look_ahead);

}  // namespace velloquent::platform::x11
