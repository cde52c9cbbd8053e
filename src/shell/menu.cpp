/*
 * Builds menu entries through three factory functions and guards each entry's changeable text,
 * check state and observer with its own mutex, while kind, id and children stay fixed once built.
 * Each setter changes its value under the lock, releases the lock, then calls notify. notify
 * copies the observer under the lock and calls it outside the lock, so an observer may call text()
 * or checked() on the same entry without deadlocking.
 */
#include "shell/menu.h"

#include <utility>

namespace velloquent::shell {

MenuEntry::MenuEntry(Kind kind, std::string id, std::string text, bool checked,
                     std::vector<std::shared_ptr<MenuEntry>> children)
    : kind_(kind), id_(std::move(id)), children_(std::move(children)), text_(std::move(text)), checked_(checked) {}

std::shared_ptr<MenuEntry> MenuEntry::item(std::string id, std::string text) {
  // The constructor is private and std::make_shared cannot reach it, so the entry is built with
  // new and handed straight to a shared_ptr.
  return std::shared_ptr<MenuEntry>(new MenuEntry(Kind::Item, std::move(id), std::move(text), false, {}));
}

std::shared_ptr<MenuEntry> MenuEntry::check(std::string id, std::string text, bool checked) {
  return std::shared_ptr<MenuEntry>(new MenuEntry(Kind::Check, std::move(id), std::move(text), checked, {}));
}

std::shared_ptr<MenuEntry> MenuEntry::submenu(std::string id, std::string text,
                                              std::vector<std::shared_ptr<MenuEntry>> children) {
  return std::shared_ptr<MenuEntry>(
      new MenuEntry(Kind::Submenu, std::move(id), std::move(text), false, std::move(children)));
}

std::string MenuEntry::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuEntry::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

void MenuEntry::set_text(std::string text) {
  {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  notify();
}

void MenuEntry::set_checked(bool checked) {
  {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  // Notified even when unchanged: a click on a check item may already have flipped the one on screen.
  notify();
}

void MenuEntry::set_observer(std::function<void(const MenuEntry&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void MenuEntry::notify() {
  std::function<void(const MenuEntry&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) {
    observer(*this);
  }
}

}  // namespace velloquent::shell
