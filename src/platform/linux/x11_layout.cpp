/*
 * Resolves keysyms from a KeymapSnapshot by mapping the locked group onto each key's own groups,
 * then mapping the pressed and locked modifiers onto a level through the key's type; symbol_at is
 * the one lookup the other functions build on. level_keys finds the Shift and third-level keys in
 * the layout. find_key tries modifier combinations over every key that sets no modifier, looking
 * for any keysym keysyms_for gives the character. find_chord_key searches first-level symbols
 * group by group, and lent_key_type picks a type for a borrowed key. Nothing holds state: each
 * call reads only the snapshot it is given.
 */
#include "platform/linux/x11_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>

namespace velloquent::platform::x11 {

namespace {

// Keysyms (X11/keysymdef.h) this file needs; that header's macros stay out of the pure code.
constexpr KeySymbol kShiftL = 0xffe1;
constexpr KeySymbol kShiftR = 0xffe2;
constexpr KeySymbol kLevel3Shift = 0xfe03;
constexpr KeySymbol kUnicodeKeysymBase = 0x01000000;

// The group a key uses when the keyboard is in `group`; -1 for a key without symbols.
int effective_group(const KeySymbols& key, int group) {
  const int count = static_cast<int>(key.groups.size());
  if (count == 0) {
    return -1;
  }
  if (group >= 0 && group < count) {
    return group;
  }
  switch (key.overflow) {
    case GroupOverflow::Clamp:
      // A negative group goes to the first group and one past the end to the last; for example,
      // group 3 on a two-group key gives 1.
      return group < 0 ? 0 : count - 1;
    case GroupOverflow::Redirect:
      // A redirect target outside the key's groups falls back to group 0.
      return key.redirect >= 0 && key.redirect < count ? key.redirect : 0;
    case GroupOverflow::Wrap:
      break;
  }
  // The extra "+ count" keeps negative groups in range, because C++ % keeps the dividend's sign:
  // with 2 groups, -1 gives ((-1)+2)%2 = 1 and 5 gives (1+2)%2 = 1.
  return ((group % count) + count) % count;
}

int level_for(const KeyType& type, ModMask mods) {
  // Only the modifiers the type looks at count, and the match must be exact: with mask Shift|Lock
  // and both in force, seen is 0x03 and only an entry listing both matches.
  const ModMask seen = mods & type.mask;
  for (const auto& [combination, level] : type.levels) {
    if (combination == seen) {
      return level;
    }
  }
  return 0;
}

}  // namespace

const KeySymbols* KeymapSnapshot::key(int keycode) const {
  // Also returns null for every code when keys is empty, since max_keycode is then min_keycode -
  // 1.
  if (keycode < min_keycode || keycode > max_keycode()) {
    return nullptr;
  }
  return &keys[static_cast<std::size_t>(keycode - min_keycode)];
}

KeySymbol symbol_at(const KeymapSnapshot& keymap, int keycode, const LockState& state, ModMask pressed) {
  const KeySymbols* key = keymap.key(keycode);
  if (key == nullptr) {
    return 0;
  }
  const int group = effective_group(*key, state.group);
  if (group < 0) {
    return 0;
  }
  const KeyGroup& g = key->groups[static_cast<std::size_t>(group)];
  int level = 0;
  // A type index outside the types table leaves the level at 0 instead of reading past the table.
  if (g.type >= 0 && g.type < static_cast<int>(keymap.types.size())) {
    level = level_for(keymap.types[static_cast<std::size_t>(g.type)], pressed | state.locked);
  }
  // A level past the group's symbols gives NoSymbol; for example, Shift selecting level 1 on a
  // one-symbol group gives 0.
  return level < static_cast<int>(g.symbols.size()) ? g.symbols[static_cast<std::size_t>(level)] : 0;
}

LevelKeys level_keys(const KeymapSnapshot& keymap, const LockState& state) {
  LevelKeys out;
  int shift_r = 0;
  for (int kc = keymap.min_keycode; kc <= keymap.max_keycode(); ++kc) {
    // key() cannot be null here because kc stays within the snapshot's range; only keys in the
    // modifier map are candidates.
    const ModMask sets = keymap.key(kc)->modifiers;
    if (sets == 0) {
      continue;
    }
    const KeySymbol sym = symbol_at(keymap, kc, state, 0);
    // The first match of each kind wins; Shift_R is kept aside and used only when no Shift_L that
    // sets Shift exists.
    if (out.shift == 0 && sym == kShiftL && (sets & kShiftMask) != 0) {
      out.shift = kc;
    } else if (shift_r == 0 && sym == kShiftR && (sets & kShiftMask) != 0) {
      shift_r = kc;
    } else if (out.alt_gr == 0 && sym == kLevel3Shift) {
      out.alt_gr = kc;
      out.alt_gr_mask = sets;
    }
  }
  if (out.shift == 0) {
    out.shift = shift_r;
  }
  return out;
}

std::vector<KeySymbol> keysyms_for(char32_t c) {
  KeySymbol primary = 0;
  switch (c) {
    case 0x08:
      primary = 0xff08;  // BackSpace
      break;
    case 0x09:
      primary = 0xff09;  // Tab
      break;
    case 0x0A:
      primary = 0xff0a;  // Linefeed
      break;
    case 0x0D:
      primary = 0xff0d;  // Return
      break;
    case 0x1B:
      primary = 0xff1b;  // Escape
      break;
    case 0x7F:
      primary = 0xffff;  // Delete
      break;
    default:
      // Printable ASCII and Latin-1 characters are their own keysyms; for example, é (U+00E9)
      // gives 0xE9.
      if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        primary = static_cast<KeySymbol>(c);
      } else {
        // Any other character, including control characters not listed above, gets the Unicode
        // keysym; for example, U+20AC gives 0x010020AC.
        primary = kUnicodeKeysymBase | static_cast<KeySymbol>(c);
      }
      break;
  }
  std::vector<KeySymbol> out = {primary};
  // add drops 0 and duplicates, so the primary keysym stays first and each keysym appears once.
  const auto add = [&](KeySymbol sym) {
    if (sym != 0 && std::find(out.begin(), out.end(), sym) == out.end()) {
      out.push_back(sym);
    }
  };
  add(static_cast<KeySymbol>(xkb_utf32_to_keysym(static_cast<std::uint32_t>(c))));
  // Control characters are not also sought as Unicode keysyms, so Tab or Return only matches its
  // function keysym.
  if (c >= 0x20) {
    add(kUnicodeKeysymBase | static_cast<KeySymbol>(c));  // a layout may spell any character this way
  }
  return out;
}

std::optional<KeyChoice> find_key(const KeymapSnapshot& keymap, char32_t c, const LockState& state,
                                  const std::vector<int>& skip) {
  const auto wanted = keysyms_for(c);
  const LevelKeys modifiers = level_keys(keymap, state);
  struct Combination {
    ModMask mods;
    bool shift;
    bool alt_gr;
  };
  // Fewest modifiers first; between one-modifier levels, Shift first.
  std::array<Combination, 4> combinations{};
  std::size_t count = 0;
  // The plain level is always tried, while Shift and AltGr levels are tried only when the layout
  // has the key to hold them; without an AltGr key, count stops at 2 and third-level symbols are
  // never chosen.
  combinations[count++] = {0, false, false};
  if (modifiers.shift != 0) {
    combinations[count++] = {kShiftMask, true, false};
  }
  if (modifiers.alt_gr != 0) {
    combinations[count++] = {modifiers.alt_gr_mask, false, true};
    if (modifiers.shift != 0) {
      combinations[count++] = {static_cast<ModMask>(kShiftMask | modifiers.alt_gr_mask), true, true};
    }
  }
  // Combinations form the outer loop, so any key giving the character with fewer modifiers beats
  // every key that needs more; within one combination the lowest keycode wins.
  for (std::size_t i = 0; i < count; ++i) {
    const Combination& combination = combinations[i];
    for (int kc = keymap.min_keycode; kc <= keymap.max_keycode(); ++kc) {
      // Keys that set modifiers themselves, Caps Lock included, are never chosen, nor are lent
      // codes.
      if (keymap.key(kc)->modifiers != 0 || std::find(skip.begin(), skip.end(), kc) != skip.end()) {
        continue;
      }
      const KeySymbol sym = symbol_at(keymap, kc, state, combination.mods);
      if (sym != 0 && std::find(wanted.begin(), wanted.end(), sym) != wanted.end()) {
        return KeyChoice{kc, combination.shift, combination.alt_gr};
      }
    }
  }
  return std::nullopt;
}

LentType lent_key_type(const KeymapSnapshot& keymap) {
  // Bit 0x02 is Lock, so the mask is 0x03.
  constexpr ModMask kShiftAndLock = kShiftMask | 0x02;
  const auto levels_of = [](const KeyType& type) {
    // A type's level count is its highest listed level plus one, at least 1; for example, entries
    // for levels 1 and 3 give 4.
    int levels = 1;
    for (const auto& [mods, level] : type.levels) {
      levels = std::max(levels, level + 1);
    }
    return levels;
  };
  std::optional<LentType> best;
  for (std::size_t t = 0; t < keymap.types.size(); ++t) {
    const KeyType& type = keymap.types[t];
    if ((type.mask & kShiftAndLock) != kShiftAndLock) {
      continue;
    }
    const int levels = levels_of(type);
    // The comparison is strict, so a tie keeps the type with the lower index.
    if (!best || levels < best->levels) {
      best = LentType{static_cast<int>(t), levels};
    }
  }
  if (best) {
    return *best;
  }
  // An empty types table gives the default, index 0 with one level.
  return keymap.types.empty() ? LentType{} : LentType{0, levels_of(keymap.types.front())};
}

std::optional<int> find_chord_key(const KeymapSnapshot& keymap, KeySymbol keysym, const LockState& state,
                                  const std::vector<int>& skip) {
  // NoSymbol is never searched for, since every empty level would match it.
  if (keysym == 0) {
    return std::nullopt;
  }
  // The fallback scan covers group numbers up to the largest group count any key has.
  int groups = 0;
  for (const auto& key : keymap.keys) {
    groups = std::max(groups, static_cast<int>(key.groups.size()));
  }
  const auto in_group = [&](int group) -> std::optional<int> {
    for (int kc = keymap.min_keycode; kc <= keymap.max_keycode(); ++kc) {
      if (std::find(skip.begin(), skip.end(), kc) == skip.end() &&
          symbol_at(keymap, kc, LockState{group, 0}, 0) == keysym) {
        return kc;
      }
    }
    return std::nullopt;
  };
  // The current group is tried first; the others follow in ascending order. A current group past
  // every key's groups still resolves through each key's overflow rule.
  if (const auto kc = in_group(state.group)) {
    return kc;
  }
  for (int group = 0; group < groups; ++group) {
    if (group == state.group) {
      continue;
    }
    if (const auto kc = in_group(group)) {
      return kc;
    }
  }
  return std::nullopt;
}

}  // namespace velloquent::platform::x11
