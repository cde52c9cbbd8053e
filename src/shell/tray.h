// The tray icon: built once with an id, a PNG image, a menu and a menu-event callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/menu.h"
#include "shell/window.h"

namespace velloquent::shell {

struct TrayConfig {
  std::string id;
  std::vector<unsigned char> icon_png;
  Menu menu;
  bool show_menu_on_left_click = true;
  // Called on the main thread with the id of the chosen entry.
  std::function<void(const std::string& id)> on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Outcome set_icon(const std::vector<unsigned char>& png) = 0;
  // Template images are recoloured by the desktop; ours are shown in their own colours.
  virtual Outcome set_icon_as_template(bool is_template) = 0;
};

}  // namespace velloquent::shell
