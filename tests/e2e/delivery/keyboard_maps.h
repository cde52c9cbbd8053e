// The keymaps of a test's X server as XKB holds them, key by key: for each key code its groups, each
// group's key type and the keysyms of all its levels, its modifiers, virtual modifiers, explicit
// components, behaviour and actions; and the key types themselves. Read for the core keyboard or for
// one input device, several in one server grab so that they show one moment. Kept away from the
// tests' headers, which clash with Xlib's macros.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velloquent::testing {

// The device id that names the core keyboard (XkbUseCoreKbd).
inline constexpr int kCoreKeyboard = 0x100;

struct KeyboardMap {
  std::map<int, std::string> keys;  // key code -> its description
  std::string types;                // the key types, one description
  bool operator==(const KeyboardMap&) const = default;
};

// The keymaps of devices, read in one server grab, in the order given.
std::expected<std::vector<KeyboardMap>, std::string> read_keyboard_maps(const std::string& display,
                                                                        const std::vector<int>& devices);
inline std::expected<KeyboardMap, std::string> read_keyboard_map(const std::string& display,
                                                                 int device = kCoreKeyboard) {
  auto maps = read_keyboard_maps(display, {device});
  if (!maps) return std::unexpected(maps.error());
  return maps->front();
}

// The id of the slave keyboard device called name (XInput 2), if there is one.
std::optional<int> keyboard_device(const std::string& display, const std::string& name);

// Codes that carry no keysym in map.
std::vector<int> empty_codes(const KeyboardMap& map);
// Codes whose description differs between the two maps (or that only one of them has).
std::vector<int> changed_codes(const KeyboardMap& before, const KeyboardMap& after);
// Codes empty in before that carry keysyms in after: the codes lent since.
std::vector<int> lent_codes(const KeyboardMap& before, const KeyboardMap& after);
// How the maps differ: the number of changed codes, and up to `shown` of them as before -> after.
std::string differences(const KeyboardMap& before, const KeyboardMap& after, std::size_t shown = 6);

}  // namespace velloquent::testing
