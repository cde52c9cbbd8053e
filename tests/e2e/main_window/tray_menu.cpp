/*
 * Builds a TrayMenu for a process by polling until the pid holds a session-bus name, then polling
 * the dbusmenu GetLayout call until the printed layout has a label, and keeping that first layout.
 * id_of searches only that stored text, never a fresh read, and click_id sends an Event call.
 * Every gdbus call uses the same bus name and environment.
 */
#include "tray_menu.h"

#include "support/app/desktop_tools.h"
#include "support/process.h"

namespace velloquent::testing {

namespace {

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";
constexpr auto kBusDeadline = std::chrono::seconds(15);

}  // namespace

std::expected<TrayMenu, std::string> TrayMenu::of_process(pid_t pid, const std::map<std::string, std::string>& env) {
  std::optional<std::string> bus;
  // The assignment inside the lambda keeps the last result, so *bus is set once the wait succeeds.
  if (!wait_until([&] { return (bus = bus_name_of(pid, env)).has_value(); }, kBusDeadline)) {
    return std::unexpected("process " + std::to_string(pid) + " holds no name on the session bus");
  }
  TrayMenu menu(*bus, env);
  // A layout without any 'label' means the menu has no items yet. The last output goes into the
  // error.
  if (!wait_until([&] { return (menu.first_layout_ = menu.layout()).find("'label'") != std::string::npos; },
                  kBusDeadline)) {
    return std::unexpected("no tray menu on " + *bus + ": " + menu.first_layout_);
  }
  return menu;
}

std::string TrayMenu::layout() const {
  // GetLayout takes parent id 0 (the root), depth -1 (all levels) and an empty property list (all
  // properties).
  return run_tool({"gdbus", "call", "--session", "--dest", bus_, "--object-path", kMenuPath, "--method",
                   "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                  env_)
      .out;
}

std::string TrayMenu::id_of(const std::string& label) const {
  // Each child item prints as <(id, {..., 'label': <'text'>, ...}, [...])>.
  const auto at = first_layout_.find("'label': <'" + label + "'>");
  if (at == std::string::npos) return "";
  // The nearest "<(" before the label opens the item that holds it. In "<(5, {'label': <'Quit'>"
  // the id is the "5" between "<(" and the first comma.
  const auto open = first_layout_.rfind("<(", at);
  if (open == std::string::npos) return "";
  const auto comma = first_layout_.find(',', open);
  return first_layout_.substr(open + 2, comma - open - 2);
}

bool TrayMenu::click_id(const std::string& id) const {
  // id_of gives an empty id for an unknown label, so click fails without calling gdbus.
  if (id.empty()) return false;
  // Event takes the id, the event name, a variant payload and a timestamp. Success here means only
  // that gdbus exited with status 0.
  return run_tool({"gdbus", "call", "--session", "--dest", bus_, "--object-path", kMenuPath, "--method",
                   "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"},
                  env_)
             .status == 0;
}

}  // namespace velloquent::testing
