/*
 * Builds a KeymapSnapshot from the server. read_layout asks XKB for key types, symbols and the
 * modifier map, then copies each key's groups, per-group type index, level symbols and
 * out-of-range group action. When XKB yields nothing usable, it falls back to read_core_layout,
 * which builds up to two two-level groups per key from the core mapping under a single Shift type.
 * read_lock_state reads the locked group and modifiers. The XKB description is freed by the
 * unique_ptr deleter on every return path.
 */
#include "platform/linux/x11_layout_reader.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace velloquent::platform::x11 {

namespace {

struct KeyboardFree {
  // Frees every component and, through True, the description record itself.
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

// The real modifiers each key sets, from the core modifier map.
std::vector<ModMask> core_modifiers(Display* display, int min_keycode, int count) {
  // Zero-filled, so a failed modifier-map request leaves every key setting no modifier.
  std::vector<ModMask> out(static_cast<std::size_t>(count), 0);
  XModifierKeymap* modmap = XGetModifierMapping(display);
  if (modmap == nullptr) {
    return out;
  }
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < modmap->max_keypermod; ++k) {
      // The map holds 8 rows of max_keypermod codes, one row per modifier bit; for example, with 4
      // per modifier, Mod1 (bit 3) occupies entries 12 to 15.
      const int kc = modmap->modifiermap[mod * modmap->max_keypermod + k];
      if (kc >= min_keycode && kc < min_keycode + count) {
        out[static_cast<std::size_t>(kc - min_keycode)] |= static_cast<ModMask>(1u << mod);
      }
    }
  }
  XFreeModifiermap(modmap);
  return out;
}

}  // namespace

std::optional<KeymapSnapshot> read_core_layout(Display* display) {
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  const int count = max_keycode - min_keycode + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &per);
  if (syms == nullptr || per <= 0) {
    return std::nullopt;
  }
  KeymapSnapshot snapshot;
  snapshot.min_keycode = min_keycode;
  // One type serves every key: Shift selects level 1, and any other combination selects level 0.
  snapshot.types = {KeyType{kShiftMask, {{kShiftMask, 1}}}};
  const auto modifiers = core_modifiers(display, min_keycode, count);
  snapshot.keys.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& key = snapshot.keys[static_cast<std::size_t>(i)];
    key.modifiers = modifiers[static_cast<std::size_t>(i)];
    // The core mapping lays groups out as column pairs (0 and 1 for the first group, 2 and 3 for
    // the second), and at most two groups are read.
    for (int g = 0; g * 2 < per && g < 2; ++g) {
      const KeySymbol first = static_cast<KeySymbol>(syms[i * per + g * 2]);
      const KeySymbol second = g * 2 + 1 < per ? static_cast<KeySymbol>(syms[i * per + g * 2 + 1]) : 0;
      // An empty pair ends the key's groups, so any groups after it are dropped.
      if (first == 0 && second == 0) {
        break;
      }
      // A lone first symbol fills both levels, so (a, NoSymbol) becomes (a, a).
      key.groups.push_back(KeyGroup{0, {first, second == 0 ? first : second}});
    }
  }
  XFree(syms);
  return snapshot;
}

std::vector<KeyType> key_types_of(const _XkbDesc* desc) {
  std::vector<KeyType> out;
  if (desc == nullptr || desc->map == nullptr) {
    return out;
  }
  for (int t = 0; t < desc->map->num_types; ++t) {
    const XkbKeyTypeRec& type = desc->map->types[t];
    KeyType one;
    one.mask = static_cast<ModMask>(type.mods.mask);
    for (int e = 0; e < type.map_count; ++e) {
      // Only active map entries are kept.
      if (type.map[e].active) {
        one.levels.emplace_back(static_cast<ModMask>(type.map[e].mods.mask), type.map[e].level);
      }
    }
    out.push_back(std::move(one));
  }
  return out;
}

std::optional<KeymapSnapshot> read_layout(Display* display) {
  std::unique_ptr<XkbDescRec, KeyboardFree> desc(
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  // This also falls back when XkbGetMap returned nothing at all.
  if (!desc || desc->map == nullptr || desc->map->key_sym_map == nullptr) {
    return read_core_layout(display);
  }
  XkbClientMapPtr map = desc->map;
  KeymapSnapshot snapshot;
  snapshot.min_keycode = desc->min_key_code;
  snapshot.types = key_types_of(desc.get());
  const int count = desc->max_key_code - desc->min_key_code + 1;
  snapshot.keys.resize(static_cast<std::size_t>(count));
  for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
    auto& key = snapshot.keys[static_cast<std::size_t>(kc - desc->min_key_code)];
    key.modifiers = map->modmap != nullptr ? static_cast<ModMask>(map->modmap[kc]) : 0;
    const unsigned info = XkbKeyGroupInfo(desc.get(), kc);
    // Any action other than clamp or redirect is treated as wrap.
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        key.overflow = GroupOverflow::Clamp;
        break;
      case XkbRedirectIntoRange:
        key.overflow = GroupOverflow::Redirect;
        key.redirect = XkbOutOfRangeGroupNumber(info);
        break;
      default:
        key.overflow = GroupOverflow::Wrap;
        break;
    }
    const int groups = XkbKeyNumGroups(desc.get(), kc);
    // width is the stride between groups in syms, and a group's own width may be smaller: with
    // width 4, the second group starts at syms[4] whatever the first group's width.
    const int width = XkbKeyGroupsWidth(desc.get(), kc);
    const KeySym* syms = XkbKeySymsPtr(desc.get(), kc);
    for (int g = 0; g < groups; ++g) {
      KeyGroup group;
      group.type = XkbKeyKeyTypeIndex(desc.get(), kc, g);
      const int levels = XkbKeyGroupWidth(desc.get(), kc, g);
      for (int l = 0; l < levels; ++l) {
        group.symbols.push_back(static_cast<KeySymbol>(syms[g * width + l]));
      }
      key.groups.push_back(std::move(group));
    }
  }
  return snapshot;
}

LockState read_lock_state(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
    // A failed state request gives group 0 with nothing locked.
    return {};
  }
  return LockState{state.locked_group, static_cast<ModMask>(state.locked_mods)};
}

}  // namespace velloquent::platform::x11
