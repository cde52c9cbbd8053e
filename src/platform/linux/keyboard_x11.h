// Keyboard synthesis through XTest. Named keys and the keys of a chord go to the keys that give their
// keysyms in the layout in force (the V of Ctrl+V is the key of v, in the first group that has it
// when a non-Latin group is locked); a macOS key code means what its key gives on the US layout. A
// character goes to the key and level (Shift, AltGr) that give it in the layout in force, read
// through XKB; one the layout lacks goes to a spare key code borrowed from a small pool (a code
// carries one on each of its first two levels), lent in batches of one mapping change each and
// pressed only once applications have had time to read the change; borrowed codes go back in one
// change a while after the text is done, and at the latest when the keyboard is destroyed. Caps
// Lock is let go around each character's key and locked again right after it. The keymap is read
// again whenever the server reports a keyboard or key-map change (a layout switch). Whatever
// modifiers the user holds are released around each key operation and pressed again afterwards if
// still held, so that synthesized keys carry only the modifiers this keyboard pressed; the shared
// ledger lets the key monitor ignore that clearing.
#pragma once

#include <memory>

#include "platform/keyboard.h"
#include "platform/linux/x11_input_ledger.h"

namespace velloquent::platform::x11 {

// Connects to $DISPLAY; fails when there is no server or it lacks XTEST.
std::expected<std::unique_ptr<Keyboard>, std::string> make_xtest_keyboard(std::shared_ptr<InputLedger> ledger);

}  // namespace velloquent::platform::x11
