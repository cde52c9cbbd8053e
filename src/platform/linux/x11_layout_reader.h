// Reads the keyboard layout in force from the X server into a KeymapSnapshot (through XKB, or the core
// keyboard mapping on a server without it), and the keyboard's locked group and modifiers.
#pragma once

#include <optional>

#include "platform/linux/x11_layout.h"

struct _XDisplay;
struct _XkbDesc;

namespace velloquent::platform::x11 {

// nullopt when the server answers nothing usable.
std::optional<KeymapSnapshot> read_layout(_XDisplay* display);
LockState read_lock_state(_XDisplay* display);
// The key types of a keyboard description read with its key types.
std::vector<KeyType> key_types_of(const _XkbDesc* desc);
// The reader's road on a server without XKB: the core mapping's groups of two levels, Shift
// choosing the second.
std::optional<KeymapSnapshot> read_core_layout(_XDisplay* display);

}  // namespace velloquent::platform::x11
