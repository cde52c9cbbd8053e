#include "paste/enigo_state.h"

#include <cstdlib>
#include <system_error>

#include "base/log.h"
#include "paste/paste.h"

namespace velloquent::paste {

std::expected<std::shared_ptr<EnigoState>, std::string> EnigoState::create(const platform::KeyboardFactory& factory) {
  if (!factory) {
    return std::unexpected(std::string("Failed to initialize keyboard simulator: no keyboard facility"));
  }
  auto keyboard = factory();
  if (!keyboard) {
    return std::unexpected("Failed to initialize keyboard simulator: " + keyboard.error());
  }
  return std::make_shared<EnigoState>(std::move(*keyboard));
}

platform::Platform& platform_of(shell::App& app) {
  auto p = app.state().get<platform::Platform>();
  if (!p) {
    base::logger(base::kTargetPaste)->critical("Platform layer missing from managed state");
    std::abort();
  }
  // Managed state lives as long as the application, so the reference stays valid.
  return *p;
}

std::expected<LockedKeyboard, std::string> obtain_keyboard(shell::App& app, bool log_auto_init) {
  auto state = app.state().get<EnigoState>();
  if (!state) {
    auto& p = platform_of(app);
    if (!p.accessibility || !p.accessibility->is_process_trusted()) {
      return std::unexpected(std::string("Accessibility not granted"));
    }
    auto created = EnigoState::create(p.make_keyboard);
    if (!created) {
      return std::unexpected(created.error());
    }
    // Two threads may both build one; the first placed stays in use.
    app.state().manage<EnigoState>(std::move(*created));
    if (log_auto_init) {
      base::logger(base::kTargetPaste)->info("EnigoState auto-initialized");
    }
    state = app.state().get<EnigoState>();
    if (!state) {
      return std::unexpected(std::string("Enigo not initialized"));
    }
  }
  try {
    std::unique_lock lock(state->mutex());
    return LockedKeyboard{std::move(state), std::move(lock)};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Failed to lock keyboard simulator: ") + e.what());
  }
}

void give_back_borrowed_keys(shell::App& app) {
  // Not under the simulator's mutex: a paste thread still holding it must not hold up the quit,
  // and the keyboard guards its own state.
  if (auto state = app.state().get<EnigoState>()) {
    state->keyboard().give_back_keys();
  }
}

std::expected<void, std::string> give_back_input_method(shell::App& app) {
  auto platform = app.state().get<platform::Platform>();
  if (!platform || !platform->input_methods) {
    return {};
  }
  return platform->input_methods->give_back();
}

}  // namespace velloquent::paste
