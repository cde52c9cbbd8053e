#include "app/setup_app.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "app/main_window.h"
#include "audio/recorder.h"
#include "base/data_dir.h"
#include "base/log.h"
#include "commands/dispatcher.h"
#include "commands/web_window.h"
#include "dictation/context.h"
#include "dictation/platform_binding.h"
#include "dictation/screen_bounds.h"
#include "dictation/shortcuts.h"
#include "dictation/take_start.h"
#include "history/history.h"
#include "hotkey/hotkey.h"
#include "paste/enigo_state.h"
#include "platform/audio_device.h"
#include "settings/settings.h"
#include "transcribe/session.h"
#include "tray/tray.h"
#include "updater/updater.h"

namespace velloquent::app {

namespace {

// Whether the process may synthesize keys. Without a trust facility nothing can be typed.
bool accessibility_trusted(shell::App& app) {
  auto platform = app.state().get<platform::Platform>();
  return platform && platform->accessibility && platform->accessibility->is_process_trusted();
}

}  // namespace

commands::CommandServices command_services() {
  commands::CommandServices s;
  s.re_register_shortcut = dictation::re_register_shortcut;
  s.re_register_web_window_shortcut = dictation::re_register_web_window_shortcut;
  s.register_shortcut = dictation::register_shortcut;
  s.register_web_window_shortcut = dictation::register_web_window_shortcut;
  s.cursor_screen_bounds = [](shell::App& app) {
    const auto b = dictation::cursor_screen_bounds(app);
    return commands::ScreenRect{b.x, b.y, b.width, b.height};
  };
  return s;
}

std::expected<void, std::string> setup_app(shell::App& app) {
  // The command dispatcher answers the pages from the first page load on.
  commands::register_commands(app, command_services());

  // 1. The history store; without it the application cannot start.
  auto history = history::HistoryManager::open(base::data_dir());
  if (!history) {
    return std::unexpected(fmt::format("Failed to init history DB: {}", history.error()));
  }
  app.state().manage(*history);

  // 2. Audio recorder, created idle, on the audio host the framework's builder placed.
  if (auto host = app.state().get<platform::AudioHost>()) {
    app.state().manage(std::make_shared<audio::AudioRecorder>(host));
  }
  // 3. Keyboard simulation state when already trusted for accessibility; an error is dropped (the
  //    first paste or initialize_enigo tries again).
  if (accessibility_trusted(app)) {
    if (auto enigo = paste::EnigoState::create(paste::platform_of(app).make_keyboard)) {
      app.state().manage<paste::EnigoState>(std::move(*enigo));
    }
  }
  // 4. Empty web-window state.
  app.state().manage(std::make_shared<commands::WebWindowState>());

  // 5. No taskbar entry: the application lives in the tray.
  app.set_accessory_policy();

  // 6. The main window, hidden.
  if (auto window = app.build_window(main_window_config()); !window) {
    return std::unexpected(window.error());
  }

  // 7. Without accessibility the main window comes up focused with its warning.
  if (!accessibility_trusted(app)) {
    show_main_window(app);
    app.emit("show-accessibility-warning", "null");
  }
  // 8. The tray, from the current settings.
  if (auto tray = tray::build_tray(app); !tray) {
    return std::unexpected(tray.error());
  }

  // 9. The push-to-talk key; a recording shortcut replaces it.
  auto services = dictation::make_services(app);
  services->open_web_window = [&app] { commands::open_web_window(app); };
  if (auto managed = dictation::manage_dictation(app, services); !managed) {
    return std::unexpected(managed.error());
  }
  const auto ptt = settings::get_settings();
  hotkey::set_ptt_key(ptt.ptt_key);
  if (!ptt.shortcut.empty()) {
    hotkey::NATIVE_HOTKEY_PAUSED.exchange(true);
  }
  // 10. Its callbacks, each with the handle; this starts the key monitor.
  hotkey::set_ptt_callbacks(app, [&app] { dictation::on_ptt_press(app); }, [&app] { dictation::on_ptt_release(app); });
  // 11. Recording and web-address shortcuts.
  const auto current = settings::get_settings();
  dictation::register_shortcut(app, current);
  dictation::register_web_window_shortcut(app, current);
  // 12. Updater background task.
  updater::init_updater(app);
  // The TLS trust store is read once, off the main thread, so the first take connects at once.
  boost::asio::post(app.blocking_pool(), [] { transcribe::prepare_tls(); });
  // An input-method engine that a killed instance held off for its typing goes back, off the main
  // thread (the framework's answers are waited for).
  if (auto platform = app.state().get<platform::Platform>(); platform && platform->input_methods) {
    boost::asio::post(app.blocking_pool(), [methods = platform->input_methods] {
      if (const auto done = methods->give_back_left_over(); !done.empty()) {
        base::logger(base::kTargetPaste)->info("{}", done);
      }
    });
  }

  // 13. The start line carries the recording shortcut of step 11 (empty when none is set).
  const std::string shortcut = current.shortcut;
  base::logger(base::kTargetLib)->info("Velloquent started. Shortcut: {}", shortcut);
  return {};
}

}  // namespace velloquent::app
