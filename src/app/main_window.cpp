#include "app/main_window.h"

#include <chrono>
#include <cstdlib>

#include "base/log.h"
#include "commands/dispatcher.h"
#include "commands/lane.h"
#include "dictation/take_quit.h"
#include "paste/paste.h"

namespace velloquent::app {

shell::WindowConfig main_window_config() {
  shell::WindowConfig config;
  config.label = std::string(kMainWindowLabel);
  config.url = "/";
  config.title = "Velloquent";
  config.width = 420;
  config.height = 680;
  config.min_width = 380;
  config.min_height = 400;
  config.resizable = true;
  config.maximizable = false;
  config.visible = false;
  return config;
}

void show_main_window(shell::App& app) {
  if (auto window = app.get_window(kMainWindowLabel)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::CloseRequested && window.label() == kMainWindowLabel) {
    (void)window.hide();
    event.prevent_close();
  }
  // A page reloaded in the middle of a shortcut capture never sends its resume: the new page holds
  // no capture, so the shortcuts come back, once the calls the old page sent have run (its pause may
  // still wait on the lane behind a slow command).
  if (event.kind == shell::WindowEvent::Kind::PageLoaded && window.label() == kMainWindowLabel) {
    commands::resume_shortcuts_after_page_calls(app);
  }
}

namespace {

void give_back_input_method_for_exit(shell::App& app) {
  if (auto back = paste::give_back_input_method(app); !back) {
    base::logger(base::kTargetPaste)->error("Quit: input method engine not given back: {}", back.error());
  }
}

}  // namespace

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Reopen) {
    show_main_window(app);
    return;
  }
  if (event == shell::RunEvent::ExitRequested) {
    // Keys borrowed for typing go back before anything waits: a session manager that kills the
    // process during the waits below would otherwise leave them lent. Typing stops at its next
    // character once a quit is requested, so nothing borrows again. The same for an input-method
    // engine held off for the typing.
    paste::give_back_borrowed_keys(app);
    give_back_input_method_for_exit(app);
    // No command starts any more; one that is running (a settings save, a history deletion) is
    // waited for below, so that the exit never cuts it in half.
    auto lane = app.state().get<commands::CommandLane>();
    if (lane) lane->close();
    // Waits up to the quit's limit for the take's threads; one still running is logged there.
    (void)dictation::end_takes_for_quit(app);
    // A body may wait on main-thread work, which keeps being served meanwhile.
    if (lane && !app.wait_serving_main([&] { return lane->stopped(); }, commands::LANE_STOP_WAIT)) {
      base::logger(base::kTargetLib)
          ->warn("Quit: a command still running after {} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(commands::LANE_STOP_WAIT).count());
    }
    // What we own on the clipboard by now is the user's (given back after a paste): a clipboard
    // manager keeps it once we are gone.
    app.clipboard().store_for_exit();
    // Once more, for what a take's thread may have lent while the waits ran: nothing tears the
    // keyboard down after this.
    paste::give_back_borrowed_keys(app);
    give_back_input_method_for_exit(app);
    // No selection of ours outlives the process unanswered: each is given up and the display
    // connection closed, after the requests already queued are answered.
    app.clipboard().release_for_exit();
    // Nothing is left to save: settings and history are written at each change, and the clipboard
    // is with the manager. Tearing the app down would only race work that outlives the take's
    // threads (a streaming session finishing on the runtime, a pool thread) against the state it
    // uses, so the process ends here. The loop only ends through a quit (the tray's or a signal's),
    // whose status is 0.
    base::close_log_file();
    std::_Exit(kQuitStatus);
  }
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace velloquent::app
