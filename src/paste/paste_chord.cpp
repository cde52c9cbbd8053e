#include "paste/paste_chord.h"

#include <array>
#include <cctype>
#include <utility>

namespace velloquent::paste {

namespace {

// WM_CLASS names (instance or class, lower case) of the terminal emulators and editors whose paste
// key is not Ctrl+V, with their paste chord.
constexpr std::array<std::pair<std::string_view, PasteChord>, 28> kNamedChords = {{
    // VTE-based terminals.
    {"xfce4-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal-server", PasteChord::CtrlShiftV},
    {"lxterminal", PasteChord::CtrlShiftV},
    {"terminator", PasteChord::CtrlShiftV},
    {"tilix", PasteChord::CtrlShiftV},
    {"com.gexperts.tilix", PasteChord::CtrlShiftV},
    {"mate-terminal", PasteChord::CtrlShiftV},
    {"sakura", PasteChord::CtrlShiftV},
    {"guake", PasteChord::CtrlShiftV},
    {"tilda", PasteChord::CtrlShiftV},
    {"roxterm", PasteChord::CtrlShiftV},
    {"kgx", PasteChord::CtrlShiftV},
    {"org.gnome.console", PasteChord::CtrlShiftV},
    {"deepin-terminal", PasteChord::CtrlShiftV},
    // Others that bind Ctrl+Shift+V to the clipboard.
    {"konsole", PasteChord::CtrlShiftV},
    {"org.kde.konsole", PasteChord::CtrlShiftV},
    {"qterminal", PasteChord::CtrlShiftV},
    {"kitty", PasteChord::CtrlShiftV},
    {"alacritty", PasteChord::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    {"terminology", PasteChord::CtrlShiftV},
    {"st-256color", PasteChord::CtrlShiftV},
    // No clipboard chord out of the box: Shift+Insert pastes PRIMARY.
    {"xterm", PasteChord::ShiftInsert},
    {"uxterm", PasteChord::ShiftInsert},
    {"urxvt", PasteChord::ShiftInsert},
    {"rxvt", PasteChord::ShiftInsert},
    // Editors: Ctrl+V scrolls in Emacs; Shift+Insert yanks, and yank takes the clipboard.
    {"emacs", PasteChord::ShiftInsertClipboard},
}};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

PasteChord paste_chord_for(std::string_view instance, std::string_view wm_class) {
  for (const auto& [name, chord] : kNamedChords) {
    if ((!instance.empty() && same_name(instance, name)) || (!wm_class.empty() && same_name(wm_class, name))) {
      return chord;
    }
  }
  return PasteChord::CtrlV;
}

const char* to_string(PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV: return "Ctrl+V";
    case PasteChord::CtrlShiftV: return "Ctrl+Shift+V";
    case PasteChord::ShiftInsert: return "Shift+Insert";
    case PasteChord::ShiftInsertClipboard: return "Shift+Insert (clipboard)";
  }
  return "?";
}

}  // namespace velloquent::paste
