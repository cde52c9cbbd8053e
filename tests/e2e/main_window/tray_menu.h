// The application's tray menu as a desktop shell sees it: the dbusmenu object of its
// StatusNotifierItem on the session bus, read and clicked with gdbus.
#pragma once

#include <sys/types.h>

#include <expected>
#include <map>
#include <string>

namespace velloquent::testing {

class TrayMenu {
 public:
  // Finds the bus name that pid holds and reads the menu's layout once; item ids are stable for the
  // life of the menu, so later clicks need no new read even after the labels change.
  static std::expected<TrayMenu, std::string> of_process(pid_t pid, const std::map<std::string, std::string>& env);

  // The unique bus name of the menu's process.
  const std::string& bus() const { return bus_; }
  // The whole layout as gdbus prints it.
  std::string layout() const;
  // The dbusmenu id of the item labelled label in the layout read at start, or empty.
  std::string id_of(const std::string& label) const;
  // Sends the "clicked" event to the item with this id; whether gdbus succeeded.
  bool click_id(const std::string& id) const;
  bool click(const std::string& label) const { return click_id(id_of(label)); }

 private:
  TrayMenu(std::string bus, std::map<std::string, std::string> env) : bus_(std::move(bus)), env_(std::move(env)) {}
  std::string bus_;
  std::map<std::string, std::string> env_;
  std::string first_layout_;
};

}  // namespace velloquent::testing
