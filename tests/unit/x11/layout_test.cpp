// The key and level that type a character, over real layouts: each snapshot is compiled from the
// system's keyboard descriptions by xkbcommon (the same files the X server loads for setxkbmap).
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/fake/keyboard_fake.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_layout_cache.h"
#include "platform/linux/x11_locks.h"

namespace velloquent::platform::x11 {
namespace {

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateFree {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// A compiled layout with its snapshot.
struct Layout {
  std::unique_ptr<xkb_keymap, KeymapFree> keymap;
  KeymapSnapshot snapshot;

  int keycode(const char* name) const { return static_cast<int>(xkb_keymap_key_by_name(keymap.get(), name)); }
};

// One key type per key and group: the modifier combinations xkbcommon reports for each level.
KeymapSnapshot snapshot_of(xkb_keymap* keymap) {
  KeymapSnapshot out;
  const auto min = xkb_keymap_min_keycode(keymap);
  const auto max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
  out.min_keycode = static_cast<int>(min);
  out.keys.resize(max - min + 1);
  for (xkb_keycode_t kc = min; kc <= max; ++kc) {
    auto& key = out.keys[kc - min];
    // What the key sets when pressed alone: its modifier map, as far as typing is concerned.
    std::unique_ptr<xkb_state, StateFree> state(xkb_state_new(keymap));
    xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
    key.modifiers = static_cast<ModMask>(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) & 0xFF);
    for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(keymap, kc); ++g) {
      KeyType type;
      KeyGroup group;
      for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(keymap, kc, g); ++l) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, g, l, &syms);
        group.symbols.push_back(n > 0 ? syms[0] : 0);
        xkb_mod_mask_t masks[16];
        const auto count = xkb_keymap_key_get_mods_for_level(keymap, kc, g, l, masks, 16);
        for (std::size_t m = 0; m < count; ++m) {
          const auto mods = static_cast<ModMask>(masks[m] & 0xFF);
          type.mask |= mods;
          if (l > 0) {
            type.levels.emplace_back(mods, static_cast<int>(l));
          }
        }
      }
      group.type = static_cast<int>(out.types.size());
      out.types.push_back(std::move(type));
      key.groups.push_back(std::move(group));
    }
  }
  return out;
}

// A layout by its setxkbmap names; "us:dvorak" names a variant, "us,ru" two groups.
const Layout& layout(const std::string& name) {
  static std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  static std::map<std::string, Layout> layouts;
  auto it = layouts.find(name);
  if (it == layouts.end()) {
    std::string groups;
    std::string variants;
    for (std::size_t at = 0; at <= name.size();) {
      const auto end = std::min(name.find(',', at), name.size());
      const std::string part = name.substr(at, end - at);
      const auto colon = part.find(':');
      if (!groups.empty()) {
        groups += ',';
        variants += ',';
      }
      groups += part.substr(0, colon);
      if (colon != std::string::npos) variants += part.substr(colon + 1);
      at = end + 1;
    }
    const xkb_rule_names names{"evdev", "pc105", groups.c_str(), variants.c_str(), ""};
    Layout l;
    l.keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!l.keymap) {
      throw std::runtime_error("no layout " + name);
    }
    l.snapshot = snapshot_of(l.keymap.get());
    it = layouts.emplace(name, std::move(l)).first;
  }
  return it->second;
}

enum Mods { None, Shift, AltGr, ShiftAltGr, Missing };

struct Case {
  const char* layout;
  char32_t c;
  const char* key;  // xkb key name
  Mods mods;
};

const Case kCases[] = {
    // US
    {"us", U'a', "AC01", None},
    {"us", U'A', "AC01", Shift},
    {"us", U'y', "AD06", None},
    {"us", U'z', "AB01", None},
    {"us", U'0', "AE10", None},
    {"us", U'!', "AE01", Shift},
    {"us", U'#', "AE03", Shift},
    {"us", U'*', "AE08", Shift},
    // The evdev keymap also has keys of their own for the parentheses (those of some keypads): a
    // key without Shift goes first.
    {"us", U'(', "I187", None},
    {"us", U')', "I188", None},
    {"us", U'=', "AE12", None},
    {"us", U'+', "AE12", Shift},
    {"us", U';', "AC10", None},
    {"us", U'\r', "RTRN", None},
    {"us", U'ü', nullptr, Missing},
    {"us", U'é', nullptr, Missing},
    {"us", U'—', nullptr, Missing},
    {"us", U'你', nullptr, Missing},
    {"us", U'😀', nullptr, Missing},
    // German: y and z swapped, umlauts on their own keys, AltGr for @ and €
    {"de", U'y', "AB01", None},
    {"de", U'z', "AD06", None},
    {"de", U'Y', "AB01", Shift},
    {"de", U'Z', "AD06", Shift},
    {"de", U'0', "AE10", None},
    {"de", U'=', "AE10", Shift},
    {"de", U'ü', "AD11", None},
    {"de", U'Ü', "AD11", Shift},
    {"de", U'ö', "AC10", None},
    {"de", U'ß', "AE11", None},
    {"de", U'?', "AE11", Shift},
    {"de", U'#', "BKSL", None},
    {"de", U'+', "AD12", None},
    {"de", U';', "AB08", Shift},
    {"de", U'<', "LSGT", None},
    {"de", U'@', "AD01", AltGr},
    {"de", U'€', "AD03", AltGr},
    {"de", U'{', "AE07", AltGr},
    {"de", U'…', "AB09", AltGr},   // a layout that spells it as a Unicode keysym
    {"de", U'—', "AB10", ShiftAltGr},  // the legacy keysym emdash
    {"de", U'ẞ', "AC02", ShiftAltGr},
    {"de", U'ç', nullptr, Missing},
    {"de", U'你', nullptr, Missing},
    // French: AZERTY, the digits need Shift
    {"fr", U'a', "AD01", None},
    {"fr", U'q', "AC01", None},
    {"fr", U'z', "AD02", None},
    {"fr", U'w', "AB01", None},
    {"fr", U'm', "AC10", None},
    {"fr", U'y', "AD06", None},
    {"fr", U'1', "AE01", Shift},
    {"fr", U'4', "AE04", Shift},
    {"fr", U'0', "AE10", Shift},
    {"fr", U'&', "AE01", None},
    {"fr", U'é', "AE02", None},
    {"fr", U'"', "AE03", None},
    {"fr", U'ç', "AE09", None},
    {"fr", U'à', "AE10", None},
    {"fr", U'ù', "AC11", None},
    {"fr", U'?', "AB07", Shift},
    {"fr", U';', "AB08", None},
    {"fr", U'.', "AB08", Shift},
    {"fr", U'#', "AE03", AltGr},
    {"fr", U'@', "AE10", AltGr},
    {"fr", U'€', "AD03", AltGr},
    {"fr", U'ü', nullptr, Missing},  // only through a dead key
    {"fr", U'—', nullptr, Missing},
};

TEST(LayoutLookup, CharactersUnderUsGermanAndFrench) {
  for (const auto& c : kCases) {
    const Layout& l = layout(c.layout);
    const auto found = find_key(l.snapshot, c.c, LockState{});
    const std::string what = std::string(c.layout) + " '" + fake::utf8(c.c) + "'";
    if (c.mods == Missing) {
      EXPECT_FALSE(found) << what << " found on key " << found->keycode;
      continue;
    }
    ASSERT_TRUE(found) << what;
    EXPECT_EQ(found->keycode, l.keycode(c.key)) << what;
    EXPECT_EQ(found->shift, c.mods == Shift || c.mods == ShiftAltGr) << what;
    EXPECT_EQ(found->alt_gr, c.mods == AltGr || c.mods == ShiftAltGr) << what;
  }
}

TEST(LayoutLookup, TheLevelKeysAreShiftAndTheThirdLevelKey) {
  for (const char* name : {"us", "de", "fr"}) {
    const Layout& l = layout(name);
    const auto keys = level_keys(l.snapshot, LockState{});
    EXPECT_EQ(keys.shift, l.keycode("LFSH")) << name;
    EXPECT_NE(keys.alt_gr, 0) << name;
    EXPECT_EQ(symbol_at(l.snapshot, keys.alt_gr, LockState{}, 0), 0xfe03u) << name;  // ISO_Level3_Shift
    EXPECT_EQ(keys.alt_gr_mask, 0x80) << name;                                      // Mod5
  }
}

// Caps Lock turns the letters' levels around: a small letter then needs Shift.
TEST(LayoutLookup, CapsLockIsTakenIntoAccount) {
  const Layout& us = layout("us");
  const LockState caps{0, 0x02};
  EXPECT_EQ(find_key(us.snapshot, U'a', caps), (KeyChoice{us.keycode("AC01"), true, false}));
  EXPECT_EQ(find_key(us.snapshot, U'A', caps), (KeyChoice{us.keycode("AC01"), false, false}));
  EXPECT_EQ(find_key(us.snapshot, U'1', caps), (KeyChoice{us.keycode("AE01"), false, false}));
}

// With two layouts the lookup follows the active group.
TEST(LayoutLookup, TheActiveGroupOfATwoLayoutKeymap) {
  const Layout& both = layout("us,de");
  EXPECT_EQ(find_key(both.snapshot, U'z', LockState{0, 0}), (KeyChoice{both.keycode("AB01"), false, false}));
  EXPECT_EQ(find_key(both.snapshot, U'z', LockState{1, 0}), (KeyChoice{both.keycode("AD06"), false, false}));
  EXPECT_EQ(find_key(both.snapshot, U'ü', LockState{0, 0}), std::nullopt);
  EXPECT_EQ(find_key(both.snapshot, U'ü', LockState{1, 0}), (KeyChoice{both.keycode("AD11"), false, false}));
}

TEST(LayoutLookup, SkippedKeysAreNotUsed) {
  const Layout& us = layout("us");
  const int a = us.keycode("AC01");
  EXPECT_EQ(find_key(us.snapshot, U'a', LockState{}, {a}), std::nullopt);
}

// A chord's keys go to the key that gives their keysym on its first level: in the current group, or
// with a non-Latin group locked, in the first group that has it. Locks do not move them.
TEST(LayoutLookup, ChordKeysAreFoundByKeysym) {
  struct Case {
    const char* layout;
    LockState locks;
    KeySymbol keysym;
    const char* key;
  };
  constexpr ModMask kCaps = 0x02;
  constexpr ModMask kNum = 0x10;
  const Case cases[] = {
      {"us", {}, 'v', "AB04"},
      {"us", {0, kCaps}, 'v', "AB04"},
      {"us", {}, 0xff63, "INS"},   // Insert
      {"us", {}, 0xffe3, "LCTL"},  // Control_L
      {"us", {}, 0xffe1, "LFSH"},  // Shift_L
      // Dvorak: v is where a US keyboard has the full stop; the US V position gives k.
      {"us:dvorak", {}, 'v', "AB09"},
      {"us:dvorak", {0, static_cast<ModMask>(kCaps | kNum)}, 'v', "AB09"},
      {"us:dvorak", {}, 'k', "AB04"},
      {"us:dvorak", {}, 0xff63, "INS"},
      // A Russian group locked: v from the Latin group, the keys that are in both as they are.
      {"us,ru", {1, 0}, 'v', "AB04"},
      {"us,ru", {1, kCaps}, 'v', "AB04"},
      {"us,ru", {1, 0}, 0xffe3, "LCTL"},
      {"us,ru", {1, 0}, 0xff63, "INS"},
      {"ru,us", {0, 0}, 'v', "AB04"},
      {"us:dvorak,ru", {1, 0}, 'v', "AB09"},
      // A letter of the current group goes first even when another group has it elsewhere.
      {"us,us:dvorak", {1, 0}, 'v', "AB09"},
      {"us,us:dvorak", {0, 0}, 'v', "AB04"},
  };
  for (const auto& c : cases) {
    const Layout& l = layout(c.layout);
    const auto found = find_chord_key(l.snapshot, c.keysym, c.locks);
    EXPECT_EQ(found, std::optional<int>(l.keycode(c.key)))
        << c.layout << " group " << c.locks.group << " locked " << int(c.locks.locked) << " keysym 0x" << std::hex
        << c.keysym;
  }
  EXPECT_EQ(find_chord_key(layout("us").snapshot, 0x6cd, LockState{}), std::nullopt);  // Cyrillic_em
  EXPECT_EQ(find_chord_key(layout("us").snapshot, 'v', LockState{}, {layout("us").keycode("AB04")}), std::nullopt);
}

// With Caps Lock on, characters are looked up as if it were off (it is let go around their keys);
// Num Lock stays in the lookup. Around a borrowed key a locked Shift (caps:shiftlock) goes too:
// it would select the second level's character of a two-level borrowed code.
TEST(LayoutLookup, TheLockPlanLetsCapsLockGoAndKeepsNumLock) {
  struct Case {
    LockState locks;
    LockPlan plan;
  };
  const Case cases[] = {
      {{0, 0x00}, {0x00, {0, 0x00}, 0x00}},
      {{0, 0x02}, {0x02, {0, 0x00}, 0x02}},
      {{0, 0x10}, {0x00, {0, 0x10}, 0x00}},
      {{1, 0x12}, {0x02, {1, 0x10}, 0x02}},
      {{0, 0x01}, {0x00, {0, 0x01}, 0x01}},  // Shift Lock
      {{0, 0x13}, {0x02, {0, 0x11}, 0x03}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_plan(c.locks), c.plan) << "group " << c.locks.group << " locked " << int(c.locks.locked);
  }
}

TEST(LayoutLookup, UnderCapsLockTheCacheFindsCharactersAsWithoutIt) {
  struct Case {
    const char* layout;
    ModMask locked;
    char32_t c;
    const char* key;
    Mods mods;
  };
  const Case cases[] = {
      {"us", 0x02, U'a', "AC01", None},
      {"us", 0x02, U'A', "AC01", Shift},
      {"us", 0x12, U'1', "AE01", None},
      {"fr", 0x02, U'é', "AE02", None},  // a key whose type ignores Lock
      {"fr", 0x02, U'è', "AE07", None},
      {"fr", 0x02, U'ç', "AE09", None},
      {"fr", 0x02, U'à', "AE10", None},
      {"fr", 0x02, U'1', "AE01", Shift},
      {"fr", 0x02, U'ü', nullptr, Missing},
  };
  for (const auto& c : cases) {
    const Layout& l = layout(c.layout);
    LayoutCache cache;
    cache.load(l.snapshot, {});
    cache.set_locks(LockState{0, c.locked});
    EXPECT_EQ(cache.lock_plan().unlock, c.locked & 0x02);
    const auto found = cache.key_for(c.c);
    const std::string what = std::string(c.layout) + " '" + fake::utf8(c.c) + "'";
    if (c.mods == Missing) {
      EXPECT_FALSE(found) << what;
      continue;
    }
    EXPECT_EQ(found, (KeyChoice{l.keycode(c.key), c.mods == Shift, false})) << what;
  }
}

// A borrowed key's type takes Shift and Lock in, so that neither changes its symbol.
TEST(LayoutLookup, TheLentKeyTypeTakesShiftAndLockIn) {
  const KeyType one{0, {}};
  const KeyType two{0x01, {{0x01, 1}}};
  const KeyType alphabetic{0x03, {{0x01, 1}, {0x02, 1}}};
  const KeyType four_alphabetic{0x83, {{0x01, 1}, {0x02, 1}, {0x80, 2}, {0x81, 3}, {0x82, 3}}};
  struct Case {
    std::vector<KeyType> types;
    LentType expected;
  };
  const Case cases[] = {
      {{one, two, alphabetic, four_alphabetic}, {2, 2}},
      {{one, two, four_alphabetic, alphabetic}, {3, 2}},
      {{one, two, four_alphabetic}, {2, 4}},
      {{one, two}, {0, 1}},
      {{}, {0, 1}},
  };
  for (const auto& c : cases) {
    KeymapSnapshot keymap;
    keymap.types = c.types;
    EXPECT_EQ(lent_key_type(keymap), c.expected) << c.types.size() << " types";
  }
}

TEST(LayoutLookup, KeysymsOfACharacter) {
  struct KeysymCase {
    char32_t c;
    std::vector<KeySymbol> keysyms;
  };
  const KeysymCase cases[] = {
      {U'a', {0x61, 0x1000061}},
      {U'é', {0xe9, 0x10000e9}},
      {U'—', {0x1002014, 0xaa9}},  // emdash
      {U'€', {0x10020ac, 0x20ac}},  // EuroSign
      {U'你', {0x1004f60}},
      {U'😀', {0x101f600}},
      {U'\t', {0xff09}},
      {U'\r', {0xff0d}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysyms_for(c.c), c.keysyms) << fake::utf8(c.c);
  }
}

}  // namespace
}  // namespace velloquent::platform::x11
