// What the command bodies need from the layers above them (the global shortcuts and the screen
// under the pointer belong to the dictation flow): start-up fills these and places them in managed
// state with register_commands.
#pragma once

#include <functional>
#include <string>

#include "settings/settings.h"
#include "shell/app.h"

namespace velloquent::commands {

// The bounds of a screen in points, origin at the top-left of the primary screen, y downwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CommandServices {
  // The recording shortcut: unregister the previous text, derive the native key's pause flag from the
  // new settings and register the new one when set.
  std::function<void(shell::App&, const std::string& previous, const settings::AppSettings&)> re_register_shortcut;
  // The web-address shortcut: unregister the previous text and register the new one.
  std::function<void(shell::App&, const std::string& previous, const settings::AppSettings&)>
      re_register_web_window_shortcut;
  // Register each shortcut when its text is set.
  std::function<void(shell::App&, const settings::AppSettings&)> register_shortcut;
  std::function<void(shell::App&, const settings::AppSettings&)> register_web_window_shortcut;
  // The screen under the mouse pointer (a fallback screen when none is found).
  std::function<ScreenRect(shell::App&)> cursor_screen_bounds;
};

}  // namespace velloquent::commands
