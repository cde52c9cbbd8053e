// Tray menu entries: items, check items and submenus with string ids. Handles are shared between the
// menu on screen and whoever keeps them (the tray state), so a text or check change through a handle
// changes the visible menu.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velloquent::shell {

class MenuEntry {
 public:
  enum class Kind { Item, Check, Submenu };

  static std::shared_ptr<MenuEntry> item(std::string id, std::string text);
  static std::shared_ptr<MenuEntry> check(std::string id, std::string text, bool checked);
  static std::shared_ptr<MenuEntry> submenu(std::string id, std::string text,
                                            std::vector<std::shared_ptr<MenuEntry>> children);

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<MenuEntry>>& children() const { return children_; }

  std::string text() const;
  bool checked() const;
  void set_text(std::string text);
  void set_checked(bool checked);

  // The shell's view of this entry; called after every change, from the changing thread. The view
  // must carry the change out on its own thread.
  void set_observer(std::function<void(const MenuEntry&)> observer);

 private:
  MenuEntry(Kind kind, std::string id, std::string text, bool checked,
            std::vector<std::shared_ptr<MenuEntry>> children);
  void notify();

  const Kind kind_;
  const std::string id_;
  const std::vector<std::shared_ptr<MenuEntry>> children_;
  mutable std::mutex mutex_;
  std::string text_;
  bool checked_ = false;
  std::function<void(const MenuEntry&)> observer_;
};

using Menu = std::vector<std::shared_ptr<MenuEntry>>;

}  // namespace velloquent::shell
