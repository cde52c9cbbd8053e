#include <thread>

#include "base/log.h"
#include "paste/paste.h"

namespace velloquent::paste {

std::expected<void, std::string> simulate_paste(shell::App& app) {
  using platform::KeyAction;
  using platform::NamedKey;
  auto locked = obtain_keyboard(app, /*log_auto_init=*/true);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  auto& keyboard = locked->keyboard();
  if (auto r = keyboard.key(NamedKey::Command, KeyAction::Press); !r) {
    return std::unexpected("Failed to press modifier: " + r.error());
  }
  std::this_thread::sleep_for(PASTE_KEY_PAUSE);
  if (auto r = keyboard.raw(KEY_V, KeyAction::Click); !r) {
    // A pressed modifier is never left down, whatever failed after it.
    (void)keyboard.key(NamedKey::Command, KeyAction::Release);
    return std::unexpected("Failed to click V: " + r.error());
  }
  std::this_thread::sleep_for(PASTE_KEY_PAUSE);
  if (auto r = keyboard.key(NamedKey::Command, KeyAction::Release); !r) {
    return std::unexpected("Failed to release modifier: " + r.error());
  }
  base::logger(base::kTargetPaste)->info("Paste simulated");
  return {};
}

}  // namespace velloquent::paste
