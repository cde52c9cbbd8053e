// The chord that pastes in the target window, chosen by its WM_CLASS: terminal emulators read Ctrl+V
// as a control character, so those that bind Ctrl+Shift+V get it, and those with no clipboard chord
// (xterm, rxvt) paste PRIMARY with Shift+Insert. Editors whose Ctrl+V does something else (Emacs
// scrolls) get the key that pastes the clipboard there: Shift+Insert, which Emacs binds to yank, and
// yank takes the clipboard. Every other application gets Ctrl+V.
#pragma once

#include <string_view>

namespace velloquent::paste {

enum class PasteChord {
  CtrlV,        // Command+V of the paste (Command is Control here)
  CtrlShiftV,   // the clipboard chord of most terminal emulators
  ShiftInsert,  // pastes PRIMARY (xterm's default translations): the text must be there too
  ShiftInsertClipboard,  // Shift+Insert where it pastes CLIPBOARD (Emacs)
};

// The chord for a window whose WM_CLASS holds `instance` and `wm_class` (either may be empty);
// case is ignored.
PasteChord paste_chord_for(std::string_view instance, std::string_view wm_class);

// Whether the chord pastes PRIMARY rather than CLIPBOARD.
constexpr bool pastes_primary(PasteChord chord) { return chord == PasteChord::ShiftInsert; }
// The keys of the chord: Control and Shift held around a click of V or of Insert.
constexpr bool holds_control(PasteChord chord) {
  return chord == PasteChord::CtrlV || chord == PasteChord::CtrlShiftV;
}
constexpr bool holds_shift(PasteChord chord) { return chord != PasteChord::CtrlV; }
constexpr bool clicks_insert(PasteChord chord) {
  return chord == PasteChord::ShiftInsert || chord == PasteChord::ShiftInsertClipboard;
}

const char* to_string(PasteChord chord);

}  // namespace velloquent::paste
