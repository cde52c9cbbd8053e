/*
 * Sends the chord as key events on the keyboard obtained from the app: the chord's modifiers are
 * pressed in order, then after a pause V or Insert is clicked by raw key code, and after another
 * pause the modifiers are released in reverse order. Whatever step fails, the modifiers pressed up
 * to then are released before the error returns.
 */
#include <thread>
#include <vector>

#include "base/log.h"
#include "paste/paste.h"

namespace velloquent::paste {

std::expected<void, std::string> simulate_paste(shell::App& app, PasteChord chord) {
  using platform::KeyAction;
  using platform::NamedKey;
  auto locked = obtain_keyboard(app, /*log_auto_init=*/true);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  auto& keyboard = locked->keyboard();
  std::vector<NamedKey> modifiers;
  if (holds_control(chord)) modifiers.push_back(NamedKey::Command);
  if (holds_shift(chord)) modifiers.push_back(NamedKey::Shift);
  const bool insert = clicks_insert(chord);
  // A pressed modifier is never left down, whatever failed after it.
  const auto release_all = [&](std::size_t pressed) {
    while (pressed > 0) (void)keyboard.key(modifiers[--pressed], KeyAction::Release);
  };
  // At step i, modifiers 0 to i-1 are down: for Ctrl+Shift+V, a failed Shift press releases only
  // Command.
  for (std::size_t i = 0; i < modifiers.size(); ++i) {
    if (auto r = keyboard.key(modifiers[i], KeyAction::Press); !r) {
      release_all(i);
      return std::unexpected("Failed to press modifier: " + r.error());
    }
  }
  std::this_thread::sleep_for(PASTE_KEY_PAUSE);
  if (auto r = keyboard.raw(insert ? KEY_INSERT : KEY_V, KeyAction::Click); !r) {
    release_all(modifiers.size());
    return std::unexpected((insert ? "Failed to click Insert: " : "Failed to click V: ") + r.error());
  }
  std::this_thread::sleep_for(PASTE_KEY_PAUSE);
  for (std::size_t i = modifiers.size(); i > 0; --i) {
    if (auto r = keyboard.key(modifiers[i - 1], KeyAction::Release); !r) {
      // A failed release of modifier i-1 leaves 0 to i-2 down, which release_all(i - 1) lets go.
      release_all(i - 1);
      return std::unexpected("Failed to release modifier: " + r.error());
    }
  }
  base::logger(base::kTargetPaste)->info("Paste simulated");
  return {};
}

}  // namespace velloquent::paste
