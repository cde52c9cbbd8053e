// The commands over the desktop's facilities: keyboard simulation, accessibility trust, the
// microphone and launch at login.
#include <future>
#include <memory>

#include "commands/bodies.h"
#include "paste/enigo_state.h"
#include "paste/paste.h"
#include "platform/platform.h"

namespace velloquent::commands {

namespace {

// Null when no platform is managed; every caller tests it before use.
std::shared_ptr<platform::Platform> platform_or_null(shell::App& app) { return app.state().get<platform::Platform>(); }

// The trust query is a main-thread facility.
bool is_trusted(shell::App& app) {
  const auto platform = platform_or_null(app);
  if (!platform || !platform->accessibility) return false;
  // Without a platform or its accessibility facility the answer is false; otherwise the query runs
  // on the main thread and its answer comes back here.
  return shell::run_on_main(app, [&] { return platform->accessibility->is_process_trusted(); });
}

}  // namespace

std::expected<void, std::string> initialize_enigo(shell::App& app) {
  // The trust check comes first: it is true only with a platform present, so platform_or_null
  // below is not null.
  if (!is_trusted(app)) return std::unexpected(std::string("Accessibility not granted"));
  // An already managed keyboard state answers success, so repeated calls create no second one.
  if (app.state().get<paste::EnigoState>()) return {};
  auto created = paste::EnigoState::create(platform_or_null(app)->make_keyboard);
  if (!created) return std::unexpected(created.error());
  app.state().manage(std::move(*created));
  return {};
}

bool check_accessibility(shell::App& app) { return is_trusted(app); }

bool request_accessibility(shell::App& app) {
  const auto platform = platform_or_null(app);
  if (!platform || !platform->accessibility) return false;
  // The prompt runs on the main thread; without the facility nothing is asked and the answer is
  // false.
  return shell::run_on_main(app, [&] { return paste::request_accessibility_with_prompt(app); });
}

bool check_microphone(shell::App& app) {
  const auto platform = platform_or_null(app);
  if (!platform || !platform->microphone) return false;
  // Only Authorized counts; every other status answers false.
  return platform->microphone->authorization_status() == platform::MicrophoneStatus::Authorized;
}

bool request_microphone(shell::App& app) {
  const auto platform = platform_or_null(app);
  if (!platform || !platform->microphone) return false;
  auto& microphone = *platform->microphone;
  const auto status = microphone.authorization_status();
  // Only an undetermined status asks; a decided one answers at once, true only when Authorized.
  if (status != platform::MicrophoneStatus::NotDetermined) return status == platform::MicrophoneStatus::Authorized;
  auto answer = std::make_shared<std::promise<bool>>();
  auto granted = answer->get_future();
  auto once = std::make_shared<std::once_flag>();
  // The promise is shared with the handler, and the once flag keeps a handler called twice from
  // setting the value a second time.
  microphone.request_access([answer, once](bool ok) { std::call_once(*once, [&] { answer->set_value(ok); }); });
  if (granted.wait_for(MICROPHONE_REQUEST_WAIT) == std::future_status::ready) {
    try {
      return granted.get();
    } catch (const std::future_error&) {
      // The facility dropped the handler unanswered: the status decides.
    }
  }
  // After a timeout or a dropped handler the status is read again: a request still unanswered
  // stays NotDetermined and gives false.
  return microphone.authorization_status() == platform::MicrophoneStatus::Authorized;
}

std::expected<bool, std::string> request_autostart(const shell::LaunchAtLogin& manager) {
  // The desktop has no login-items pane to show; the entry itself is the setting.
  if (auto enabled = manager.enable(); !enabled) return std::unexpected(enabled.error());
  auto current = settings::get_settings();
  current.launch_at_login = true;
  settings::save_settings_file(current);
  return true;
}

std::expected<bool, std::string> get_launch_at_login(const shell::LaunchAtLogin& manager) {
  return manager.is_enabled();
}

std::expected<void, std::string> set_launch_at_login(const shell::LaunchAtLogin& manager, bool enabled) {
  auto changed = enabled ? manager.enable() : manager.disable();
  // The stored flag follows the system entry: it is saved only when enabling or disabling
  // succeeded, and a failure is returned unchanged.
  if (!changed) return changed;
  auto current = settings::get_settings();
  current.launch_at_login = enabled;
  settings::save_settings_file(current);
  return {};
}

}  // namespace velloquent::commands
