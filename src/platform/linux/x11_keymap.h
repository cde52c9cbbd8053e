// Physical key positions: macOS ANSI key codes and the X key codes of the same keys (evdev numbering,
// as every current X server uses), in both directions, and the keysym each gives on the US layout.
#pragma once

#include <cstdint>
#include <optional>

namespace velloquent::platform::x11 {

// The X key code of the key at a macOS key code's position, or nullopt for keys without one.
std::optional<int> x_keycode_for_mac(std::uint16_t mac_key_code);
// The keysym the key at a macOS key code's position gives unshifted on the US layout: what a chord
// of that key code means, found by keysym under the layout in force.
std::optional<std::uint32_t> us_keysym_for_mac(std::uint16_t mac_key_code);
// The macOS key code of an X key code's position, or nullopt.
std::optional<std::uint16_t> mac_code_for_x_keycode(int x_keycode);

}  // namespace velloquent::platform::x11
