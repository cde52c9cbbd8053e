// The keyboard's locked modifiers on a test's X server (XKB), away from the tests' headers that
// clash with Xlib's macros.
#pragma once

#include <string>

namespace velloquent::testing {

unsigned locked_modifiers(const std::string& display);
// Locks or unlocks the modifiers of mask as values says.
void lock_modifiers(const std::string& display, unsigned mask, unsigned values);

}  // namespace velloquent::testing
