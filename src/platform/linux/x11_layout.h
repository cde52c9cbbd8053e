// The keyboard layout in force as plain data (keysyms per key, group and level, and the modifiers that
// select each level), and the lookup of the key and modifiers that type one character under it. Pure:
// the snapshot is read from the server elsewhere (x11_layout_reader.h) or built by a test.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velloquent::platform::x11 {

using KeySymbol = std::uint32_t;  // an X keysym; 0 is NoSymbol
using ModMask = std::uint8_t;     // X real modifiers: bit 0 Shift, 1 Lock, 2 Control, 3..7 Mod1..Mod5

inline constexpr ModMask kShiftMask = 0x01;

// A key type: which modifiers it looks at and the level each combination of them selects; a
// combination not listed selects the first level.
struct KeyType {
  ModMask mask = 0;
  std::vector<std::pair<ModMask, int>> levels;  // (modifiers, level from 0)
};

// What a group number past a key's own groups selects.
enum class GroupOverflow { Wrap, Clamp, Redirect };

struct KeyGroup {
  int type = 0;                     // index into KeymapSnapshot::types
  std::vector<KeySymbol> symbols;  // one per level
};

struct KeySymbols {
  std::vector<KeyGroup> groups;
  GroupOverflow overflow = GroupOverflow::Wrap;
  int redirect = 0;
  ModMask modifiers = 0;  // the real modifiers the key itself sets (the modifier map)
};

struct KeymapSnapshot {
  int min_keycode = 8;
  std::vector<KeyType> types;
  std::vector<KeySymbols> keys;  // keys[keycode - min_keycode]

  const KeySymbols* key(int keycode) const;
  int max_keycode() const { return min_keycode + static_cast<int>(keys.size()) - 1; }
};

// The keyboard's lasting state: the locked group and the locked modifiers (Caps Lock, Num Lock).
struct LockState {
  int group = 0;
  ModMask locked = 0;
  bool operator==(const LockState&) const = default;
};

// The key a character is typed with and the modifier keys held around it.
struct KeyChoice {
  int keycode = 0;
  bool shift = false;
  bool alt_gr = false;  // the third level (ISO_Level3_Shift)
  bool operator==(const KeyChoice&) const = default;
};

// The keys that hold a level's modifiers in the current group: Shift and the third-level key, with
// the real modifiers each sets. 0 for a key the layout lacks.
struct LevelKeys {
  int shift = 0;
  int alt_gr = 0;
  ModMask alt_gr_mask = 0;
};
LevelKeys level_keys(const KeymapSnapshot& keymap, const LockState& state);

// The keysym of a key's level in the current group, taking the key's group overflow into account.
KeySymbol symbol_at(const KeymapSnapshot& keymap, int keycode, const LockState& state, ModMask pressed);

// The keysyms that enter the character: its Unicode keysym and the legacy keysym where one exists
// (a Latin-1 character is its own code; tab, return and other control characters are the function
// keys of the same name). The first is the one to give a borrowed key.
std::vector<KeySymbol> keysyms_for(char32_t c);

// The key, with the fewest modifiers (Shift, AltGr), that gives the character in the current group
// with the locked modifiers in force; keys that set modifiers themselves and those in `skip` are
// not used. nullopt when the layout lacks the character.
std::optional<KeyChoice> find_key(const KeymapSnapshot& keymap, char32_t c, const LockState& state,
                                  const std::vector<int>& skip = {});

// The key type a borrowed key gets, every one of its levels holding the lent keysym: the type with
// the fewest levels that takes both Shift and Lock in, so that no client changes the symbol by them
// (Xlib and xkbcommon apply Caps Lock to the symbol of a key whose type leaves Lock out); the first
// type when there is none.
struct LentType {
  int index = 0;
  int levels = 1;
  bool operator==(const LentType&) const = default;
};
LentType lent_key_type(const KeymapSnapshot& keymap);

// The key a key of a shortcut chord (the V of Ctrl+V, Insert, Control) is sent on: the key that
// gives the keysym on its first level in the current group, or else in the first group that has it
// (with a non-Latin group locked, toolkits match Ctrl+V against the key of `v` in the Latin group).
// Locked modifiers are left out, as toolkits leave them out when they match a shortcut. Keys in
// `skip` are not used; nullopt when no group has the keysym.
std::optional<int> find_chord_key(const KeymapSnapshot& keymap, KeySymbol keysym, const LockState& state,
                                  const std::vector<int>& skip = {});

}  // namespace velloquent::platform::x11
