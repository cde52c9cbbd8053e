// Reads the X server's key state for the tests, away from headers that clash with Xlib's macros.
#pragma once

#include <string>
#include <vector>

namespace velloquent::testing {

// X key codes the server reports down on display.
std::vector<int> held_keys(const std::string& display);
// How many key codes carry no keysym at all.
int unmapped_keycodes(const std::string& display);

}  // namespace velloquent::testing
