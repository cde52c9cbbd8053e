/*
 * Turns XKB keymaps into text that can be compared key by key. read_keyboard_maps fetches each
 * requested device's full map and key type names under one server grab, and stores each key code
 * as one description string, prefixed "(empty) " when it holds no keysym. The comparing functions
 * look only at those strings, so two reads differ exactly where some described field differs, and
 * empty or lent codes are found by the prefix alone. AtomNames caches names for one connection, so
 * each atom is asked of the server once per read. keyboard_device supplies XInput 2 slave keyboard
 * ids to pass as devices.
 */
#include "keyboard_maps.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace velloquent::testing {

namespace {

// Deleters for unique_ptr, so every early return still closes the connection or frees the
// description.
struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct KeyboardFree {
  // True frees every component and the record itself.
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

// Lowercase hex with a 0x prefix, for example 255 gives "0xff".
std::string hex(unsigned long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", value);
  return buf;
}

// A keysym with no name shows as its value in hex.
std::string keysym_name(KeySym sym) {
  if (sym == NoSymbol) return "NoSymbol";
  const char* name = XKeysymToString(sym);
  return name != nullptr ? name : hex(sym);
}

class AtomNames {
 public:
  explicit AtomNames(Display* d) : display_(d) {}
  // A failed lookup's hex text is cached as well, so it is not asked for again.
  std::string operator()(Atom atom) {
    if (atom == None) return "None";
    if (const auto it = names_.find(atom); it != names_.end()) return it->second;
    char* name = XGetAtomName(display_, atom);
    std::string out = name != nullptr ? name : hex(atom);
    if (name != nullptr) XFree(name);
    return names_[atom] = out;
  }

 private:
  Display* display_;
  std::map<Atom, std::string> names_;
};

// Shift alone, with no virtual modifiers, reads "0x1/0x1/0x0".
std::string mods_of(const XkbModsRec& mods) {
  return hex(mods.mask) + "/" + hex(mods.real_mods) + "/" + hex(mods.vmods);
}

// One line per type: index, name, modifiers and level count, then each map entry as its active
// flag and modifiers leading to a level; preserve is indexed in step with map, so each entry shows
// what it keeps.
std::string types_of(XkbDescPtr desc, AtomNames& names) {
  std::ostringstream out;
  for (int t = 0; t < desc->map->num_types; ++t) {
    const XkbKeyTypeRec& type = desc->map->types[t];
    out << t << " " << names(type.name) << " mods " << mods_of(type.mods) << " levels " << int{type.num_levels};
    for (int e = 0; e < type.map_count; ++e) {
      const XkbKTMapEntryRec& entry = type.map[e];
      out << " {" << int{entry.active} << " " << mods_of(entry.mods) << " -> " << int{entry.level};
      if (type.preserve != nullptr) out << " keeps " << mods_of(type.preserve[e]);
      out << "}";
    }
    out << "\n";
  }
  return out.str();
}

// A key with no keysyms, or with only NoSymbol, counts as empty.
bool has_symbols(XkbDescPtr desc, int kc) {
  const int n = XkbKeyNumSyms(desc, kc);
  const KeySym* syms = XkbKeySymsPtr(desc, kc);
  return std::any_of(syms, syms + n, [](KeySym s) { return s != NoSymbol; });
}

std::string key_of(XkbDescPtr desc, int kc, AtomNames& names) {
  std::ostringstream out;
  const int groups = XkbKeyNumGroups(desc, kc);
  // Group info in hex also carries how out-of-range groups are handled, so a change there shows
  // too.
  out << "groups " << groups << " info " << hex(XkbKeyGroupInfo(desc, kc));
  for (int g = 0; g < groups; ++g) {
    const XkbKeyTypePtr type = XkbKeyKeyType(desc, kc, g);
    out << " [" << names(type->name) << ":";
    // Every keysym the key stores, also past its type's levels where groups differ in width.
    for (int level = 0; level < XkbKeyGroupsWidth(desc, kc); ++level) {
      out << " " << keysym_name(XkbKeySymEntry(desc, kc, level, g));
    }
    out << "]";
  }
  out << " mods " << hex(desc->map->modmap[kc]);
  // The server part is only described when it was fetched.
  if (desc->server != nullptr) {
    out << " vmods " << hex(desc->server->vmodmap[kc]) << " explicit " << hex(desc->server->c_explicit[kc])
        << " behaviour " << int{desc->server->behaviors[kc].type} << "/" << int{desc->server->behaviors[kc].data};
    if (XkbKeyHasActions(desc, kc)) {
      out << " actions";
      // Actions follow the same group then level order as the keysyms, each as its type and then
      // every data byte.
      for (int g = 0; g < groups; ++g) {
        for (int level = 0; level < XkbKeyGroupsWidth(desc, kc); ++level) {
          const XkbAction* action = XkbKeyActionEntry(desc, kc, level, g);
          out << " " << int{action->any.type};
          for (const unsigned char byte : action->any.data) out << "." << int{byte};
        }
      }
    }
  }
  return out.str();
}

}  // namespace

std::expected<std::vector<KeyboardMap>, std::string> read_keyboard_maps(const std::string& display,
                                                                        const std::vector<int>& devices) {
  int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
  std::unique_ptr<Display, DisplayClose> d(
      XkbOpenDisplay(const_cast<char*>(display.c_str()), nullptr, nullptr, &major, &minor, &reason));
  // reason is the status XkbOpenDisplay reports, for example a version mismatch.
  if (!d) return std::unexpected("no XKB connection to " + display + " (" + std::to_string(reason) + ")");
  AtomNames names(d.get());
  std::vector<KeyboardMap> out;
  // The grab keeps other clients from changing any map between two devices' reads; every path out
  // releases it.
  XGrabServer(d.get());
  for (const int device : devices) {
    std::unique_ptr<XkbDescRec, KeyboardFree> desc(
        XkbGetMap(d.get(), XkbAllMapComponentsMask, static_cast<unsigned>(device)));
    if (!desc || desc->map == nullptr) {
      XUngrabServer(d.get());
      return std::unexpected("XkbGetMap failed for device " + std::to_string(device));
    }
    // The key types' names come with the names, not with the map.
    XkbGetNames(d.get(), XkbKeyTypeNamesMask, desc.get());
    KeyboardMap map;
    for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
      // The prefix marks keys that empty_codes and lent_codes pick out.
      map.keys[kc] = (has_symbols(desc.get(), kc) ? "" : "(empty) ") + key_of(desc.get(), kc, names);
    }
    map.types = types_of(desc.get(), names);
    out.push_back(std::move(map));
  }
  XUngrabServer(d.get());
  // Sends the ungrab and waits for it before the connection closes.
  XSync(d.get(), False);
  return out;
}

std::optional<int> keyboard_device(const std::string& display, const std::string& name) {
  std::unique_ptr<Display, DisplayClose> d(XOpenDisplay(display.c_str()));
  if (!d) return std::nullopt;
  int opcode = 0, event = 0, error = 0;
  // XInput 2.0 is needed; a server without it gives no device.
  if (!XQueryExtension(d.get(), "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 0;
  if (XIQueryVersion(d.get(), &major, &minor) != Success) return std::nullopt;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d.get(), XIAllDevices, &count);
  std::optional<int> found;
  for (int i = 0; i < count; ++i) {
    // When several slave keyboards share the name, the last listed wins.
    if (info[i].use == XISlaveKeyboard && name == info[i].name) found = info[i].deviceid;
  }
  XIFreeDeviceInfo(info);
  return found;
}

std::vector<int> empty_codes(const KeyboardMap& map) {
  std::vector<int> out;
  for (const auto& [kc, key] : map.keys) {
    if (key.starts_with("(empty)")) out.push_back(kc);
  }
  return out;
}

std::vector<int> changed_codes(const KeyboardMap& before, const KeyboardMap& after) {
  // The set leaves each code once, in ascending order, whichever map it came from.
  std::set<int> codes;
  for (const auto& [kc, key] : before.keys) {
    const auto it = after.keys.find(kc);
    if (it == after.keys.end() || it->second != key) codes.insert(kc);
  }
  for (const auto& [kc, key] : after.keys) {
    if (!before.keys.contains(kc)) codes.insert(kc);
  }
  return {codes.begin(), codes.end()};
}

// Only codes present in after count: one dropped from after is not lent.
std::vector<int> lent_codes(const KeyboardMap& before, const KeyboardMap& after) {
  std::vector<int> out;
  for (const int kc : empty_codes(before)) {
    const auto it = after.keys.find(kc);
    if (it != after.keys.end() && !it->second.starts_with("(empty)")) out.push_back(kc);
  }
  return out;
}

std::string differences(const KeyboardMap& before, const KeyboardMap& after, std::size_t shown) {
  const auto codes = changed_codes(before, after);
  std::ostringstream out;
  out << codes.size() << " key codes changed";
  // The key types are reported whenever they differ, even with no key code changed.
  if (before.types != after.types) out << ", and the key types:\n" << before.types << "->\n" << after.types;
  std::size_t n = 0;
  for (const int kc : codes) {
    // With shown 6 and 8 codes changed, six are listed and then "..."; with exactly 6 no "..." is
    // written.
    if (n++ == shown) {
      out << "\n  ...";
      break;
    }
    const auto was = before.keys.find(kc);
    const auto now = after.keys.find(kc);
    out << "\n  " << kc << ": " << (was != before.keys.end() ? was->second : "(none)") << "\n   -> "
        << (now != after.keys.end() ? now->second : "(none)");
  }
  return out.str();
}

}  // namespace velloquent::testing
