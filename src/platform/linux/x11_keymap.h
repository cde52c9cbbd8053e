// Physical key positions: macOS ANSI key codes and the X key codes of the same keys (evdev numbering,
// as every current X server uses), in both directions.
#pragma once

#include <cstdint>
#include <optional>

namespace velloquent::platform::x11 {

// The X key code of the key at a macOS key code's position, or nullopt for keys without one.
std::optional<int> x_keycode_for_mac(std::uint16_t mac_key_code);
// The macOS key code of an X key code's position, or nullopt.
std::optional<std::uint16_t> mac_code_for_x_keycode(int x_keycode);

}  // namespace velloquent::platform::x11
