/*
 * Runs the application on GTK's main loop and hands main-thread work to it through idle sources
 * carrying a heap-boxed closure. GtkAppImpl keeps the windows, trays and event handlers under
 * mutex_, copies what it needs under the lock and calls out after releasing it. run_gtk_app wires
 * startup, command-line and activate to a RunState, runs the loop, and afterwards raises
 * ExitRequested if no quit did, drops the signal watch and destroys the runtime. start_toolkit
 * must run, in startup, before any window can be built, since it makes the web context.
 */
#include "shell/gtk/gtk_app.h"

#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <utility>

#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/gtk/quit_signals.h"
#include "shell/gtk/selection_wait_gtk.h"
#include "shell/launch_at_login.h"
#include "shell/quit_request.h"

namespace velloquent::shell::gtk {

namespace {

// One queued piece of main-thread work.
struct MainWork {
  // Boxed on the heap so it can travel as the gpointer of an idle source; free_main_work deletes
  // it.
  std::function<void()> fn;
};

// Runs the work once: G_SOURCE_REMOVE removes the source, and GLib then calls free_main_work on
// the box.
gboolean run_main_work(gpointer data) {
  auto* work = static_cast<MainWork*>(data);
  work->fn();
  return G_SOURCE_REMOVE;
}

void free_main_work(gpointer data) { delete static_cast<MainWork*>(data); }

// Falls back to the bare name "velloquent" when /proc/self/exe cannot be read; the result is the
// program LaunchAtLogin is given.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("velloquent") : path;
}

}  // namespace

// main_id_ is the constructing thread, so on_main_thread is only right if the app is built on the
// thread that later runs the GTK loop, as run_gtk_app does.
GtkAppImpl::GtkAppImpl(AssetTable pages, bool automation)
    : main_id_(std::this_thread::get_id()),
      runtime_(std::make_unique<Runtime>()),
      pages_(pages),
      automation_(automation),
      clipboard_(make_gtk_clipboard(*this)),
      opener_(make_gtk_opener(*this)),
      shortcuts_(make_x11_shortcuts(*this)) {
  state().manage(std::make_shared<LaunchAtLogin>(LaunchAtLogin::default_autostart_dir(), own_executable()));
}

GtkAppImpl::~GtkAppImpl() { shutdown(); }

// Safe to call twice: runtime_ is moved out, so the later call from the destructor stops at the
// null check.
void GtkAppImpl::shutdown() {
  if (!runtime_) return;
  // Runtime threads may be waiting in run_on_main: keep serving the main context until they are gone.
  auto runtime = std::move(runtime_);
  // The runtime is destroyed on another thread while this one keeps iterating the main context,
  // waking at least every millisecond, so runtime threads blocked on main-thread work can finish
  // and the reset can return.
  auto done = std::async(std::launch::async, [r = std::move(runtime)]() mutable { r.reset(); });
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    done.wait_for(std::chrono::milliseconds(1));
  }
}

// GLib owns the box from here: run_main_work runs it on a later main loop iteration, then
// free_main_work deletes it.
void GtkAppImpl::post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_work, new MainWork{std::move(work)}, free_main_work);
}

bool GtkAppImpl::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// done is asked first, so a met condition returns true even with a zero timeout. Only on the main
// thread are pending events drained each round, letting the work done waits for run; elsewhere it
// just sleeps one millisecond between checks.
bool GtkAppImpl::wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // How often done is asked again while nothing arrives for the main context.
  constexpr auto kRecheck = std::chrono::milliseconds(1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (on_main_thread()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    std::this_thread::sleep_for(kRecheck);
  }
  return true;
}

// A payload that is not JSON is dropped before anything is queued. Delivery snapshots the windows
// under the lock and delivers after releasing it.
void GtkAppImpl::emit(std::string_view event, std::string payload_json) {
  auto payload = event_payload(payload_json);
  if (!payload) {
    base::logger(base::kTargetLib)->debug("Event {} dropped: payload is not JSON", event);
    return;
  }
  BridgeDelivery delivery{.event = std::string(event), .payload = std::move(*payload)};
  post_to_main([this, delivery = std::move(delivery)] {
    std::vector<std::shared_ptr<GtkWindowHandle>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, w] : windows_) targets.push_back(w);
    }
    for (const auto& w : targets) w->deliver_event(delivery);
  });
}

// The whole build runs on the main thread; it fails if the label is taken or start_toolkit has not
// yet made the context.
std::expected<std::shared_ptr<Window>, std::string> GtkAppImpl::build_window(const WindowConfig& config) {
  return run_on_main(*this, [&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(config.label)) {
        return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
      }
    }
    if (!context_.get()) {
      return std::unexpected(std::string("the toolkit is not running"));
    }
    // The first window found that has a webview is passed to create as the related view; null for
    // the first window.
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, w] : windows_) {
        if (w->webview()) {
          related = w->webview();
          break;
        }
      }
    }
    auto window = std::make_shared<GtkWindowHandle>(*this, config);
    if (auto made = window->create(context_.get(), accessory_.load(), related); !made) {
      return std::unexpected(made.error());
    }
    // application_ is null until startup, so windows built earlier are not added to the
    // GtkApplication.
    if (application_)
      gtk_application_add_window(application_, GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->webview()))));
    std::lock_guard lock(mutex_);
    windows_[config.label] = window;
    return window;
  });
}

std::shared_ptr<Window> GtkAppImpl::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkAppImpl::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void GtkAppImpl::forget_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void GtkAppImpl::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void GtkAppImpl::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  run_handler_ = std::move(handler);
}

// The handler is copied under the lock and called after releasing it, so the handler may itself
// replace handlers or use other locked methods.
void GtkAppImpl::window_event(GtkWindowHandle& window, WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) handler(*this, window, event);
}

void GtkAppImpl::raise_run_event(RunEvent event) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = run_handler_;
  }
  if (handler) handler(*this, event);
}

// config.id is copied first because config is moved into make_indicator_tray.
std::expected<std::shared_ptr<TrayIcon>, std::string> GtkAppImpl::build_tray(TrayConfig config) {
  return run_on_main(*this, [&]() -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    {
      std::lock_guard lock(mutex_);
      if (trays_.contains(config.id)) return std::unexpected(fmt::format("tray `{}` already exists", config.id));
    }
    const std::string id = config.id;
    auto tray = make_indicator_tray(*this, std::move(config));
    if (!tray) return tray;
    std::lock_guard lock(mutex_);
    trays_[id] = *tray;
    return tray;
  });
}

std::shared_ptr<TrayIcon> GtkAppImpl::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// accessory_ is set before the main-thread pass, so windows built later read it in build_window
// while existing ones get the skip-taskbar hint now.
void GtkAppImpl::set_accessory_policy() {
  accessory_ = true;
  run_on_main(*this, [this] {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_) {
      if (w->webview()) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(w->webview()))), TRUE);
      }
    }
  });
}

// Without a primary monitor, monitor 0 is used. Geometry is scaled: an area of 1280x720 at (100,
// 0) with scale 2 gives 2560x1440 at (200, 0).
std::optional<Monitor> GtkAppImpl::primary_monitor() {
  return run_on_main(*this, []() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{{area.x * scale, area.y * scale}, area.width * scale, area.height * scale, scale};
  });
}

// The status is kept for run_gtk_app, which returns it when g_application_run itself returns 0.
void GtkAppImpl::exit(int status) {
  exit_status_ = status;
  request_quit();  // main-thread work in progress (typing) stops at its next step
  post_to_main([this] { quit_loop(); });
}

void GtkAppImpl::quit_loop() {
  // Inside a selection read (a take's clipboard backup from an owner slow to answer) the quit waits
  // until the read has returned: run within it, the quit would wait for the take's threads, which
  // wait for that very read.
  if (inside_selection_read()) {
    after_selection_reads([this] { quit_loop(); });
    return;
  }
  if (exit_raised_.exchange(true)) return;  // a second quit while the first is under way
  // Raised while the loop still runs: its handler may wait on work that needs the main context (and
  // serves it meanwhile), and the toolkit is still whole for what it hands on before the exit.
  raise_run_event(RunEvent::ExitRequested);
  // Quitting ends the loop despite the hold taken in on_startup.
  if (application_) g_application_quit(G_APPLICATION(application_));
}

// Shares exit_raised_ with quit_loop, so ExitRequested is raised at most once however the loop
// ended.
void GtkAppImpl::raise_exit_once() {
  if (!exit_raised_.exchange(true)) raise_run_event(RunEvent::ExitRequested);
}

// Automation is allowed only when the app was built with the flag; the options passed here carry
// the rest.
void GtkAppImpl::start_toolkit(GtkApplication* application, const AutomationOptions& automation) {
  application_ = application;
  context_ = make_web_context(pages_);
  if (automation_) allow_automation(context_.get(), *this, automation);
}

// ---------------------------------------------------------------- run

namespace {

// Lives on run_gtk_app's stack and is the user data of all three signal handlers; it outlives them
// because g_application_run returns before it goes out of scope.
struct RunState {
  GtkAppOptions options;
  std::unique_ptr<GtkAppImpl> app;
  bool primary_seen = false;
};

// Order: hold, toolkit, handlers, setup, then Ready. A failing setup without on_setup_error prints
// the message and ends the process with _Exit(1), running no destructors.
void on_startup(GApplication* application, gpointer data) {
  auto* run = static_cast<RunState*>(data);
  // The process lives in the tray; having no window open must not end it.
  g_application_hold(application);
  run->app->start_toolkit(GTK_APPLICATION(application), run->options.automation);
  if (run->options.on_window_event) run->app->set_window_event_handler(run->options.on_window_event);
  if (run->options.on_run_event) run->app->set_run_event_handler(run->options.on_run_event);
  if (run->options.setup) {
    if (auto done = run->options.setup(*run->app); !done) {
      const std::string message = fmt::format("error encountered during setup hook: {}", done.error());
      if (run->options.on_setup_error) {
        run->options.on_setup_error(message);
      } else {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(1);
      }
    }
  }
  run->app->raise_run_event(RunEvent::Ready);
}

// Every command line after the first comes from another instance; its arguments and working
// directory go to on_second_instance, and a missing cwd becomes an empty string.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* run = static_cast<RunState*>(data);
  if (!run->primary_seen) {
    // The first command line is this process's own start.
    run->primary_seen = true;
    return 0;
  }
  std::vector<std::string> args;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (run->options.on_second_instance) {
    run->options.on_second_instance(*run->app, std::move(args), cwd ? cwd : "");
  }
  return 0;
}

// Activation without a command line (a launcher or D-Bus activation of the running application) is a
// reopen request.
void on_activate(GApplication*, gpointer data) { static_cast<RunState*>(data)->app->raise_run_event(RunEvent::Reopen); }

}  // namespace

int run_gtk_app(GtkAppOptions options, int argc, char** argv) {
  RunState run;
  run.app = std::make_unique<GtkAppImpl>(options.pages, options.automation.allowed);
  run.options = std::move(options);
  GObjectPtr<GtkApplication> application(
      gtk_application_new(run.options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(application.get(), "startup", G_CALLBACK(on_startup), &run);
  g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), &run);
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &run);
  // A logout, a kill or a closed terminal ends the process the way the tray's quit does.
  auto signals = std::make_unique<QuitSignals>([app = run.app.get()] { app->exit(0); });
  const int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
  // A nonzero status from g_application_run takes precedence over the one given to exit().
  const int exit_status = status != 0 ? status : run.app->exit_status();
  run.app->raise_exit_once();  // when the loop ended by some other way than exit()
  // The signal watch goes before shutdown, so a late signal cannot call exit on an app being torn
  // down.
  signals.reset();
  // Shut down explicitly while the main context can still be iterated; the destructor's later call
  // returns at once.
  run.app->shutdown();
  return exit_status;
}

}  // namespace velloquent::shell::gtk
