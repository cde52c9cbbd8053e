// Pieces of the GTK framework shared between its files. Included only inside shell/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/runtime.h"

namespace velloquent::shell::gtk {

class GtkAppImpl;
struct AutomationOptions;

// g_object_unref on scope exit.
template <class T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* object) : p(object) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
};

using BridgeDelivery = PageDelivery;

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkAppImpl& app, const WindowConfig& config);
  ~GtkWindowHandle() override;
  // Creates the widgets; on the main thread. A related webview (another window's) lends the new
  // one its web process.
  Outcome create(WebKitWebContext* context, bool skip_taskbar, WebKitWebView* related);

  const std::string& label() const override { return label_; }
  Outcome show() override;
  Outcome hide() override;
  Outcome set_focus() override;
  Outcome unminimize() override;
  Outcome close() override;
  Outcome set_always_on_top(bool on_top) override;
  std::expected<bool, std::string> is_visible() override;
  std::expected<Position, std::string> outer_position() override;
  std::expected<double, std::string> scale_factor() override;
  Outcome set_webview_bounds(Position position, double width, double height) override;
  Outcome start_dragging() override;
  Outcome apply_collection_behavior() override;

  // On the main thread: hands the page's bridge a reply now, or an event once the current document
  // has loaded.
  void deliver(const BridgeDelivery& call);
  void deliver_event(BridgeDelivery event);
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* webview() const { return webview_; }

 private:
  template <class F>
  auto on_main(F&& fn);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self);
  static gboolean on_show_deadline(gpointer self);
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer name);
  void show_when_loaded();
  void cancel_pending_show();

  // Events held for a document that has not finished loading.
  static constexpr std::size_t kMaxHeldEvents = 256;

  GtkAppImpl& app_;
  const std::string label_;
  const WindowConfig config_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list; null once destroyed
  GtkWidget* fixed_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  Position last_position_{-1e9, -1e9};
  bool document_ready_ = false;
  std::deque<BridgeDelivery> held_events_;
  // A window sharing another's web process is shown once its page has loaded (see create()).
  bool show_pending_ = false;
  guint show_deadline_ = 0;
};

// The webview context: the app scheme serving the pages, 404 for anything else.
GObjectPtr<WebKitWebContext> make_web_context(AssetTable pages);

std::unique_ptr<Clipboard> make_gtk_clipboard(App& app);
std::unique_ptr<Opener> make_gtk_opener(App& app);
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(App& app);

std::expected<std::shared_ptr<TrayIcon>, std::string> make_indicator_tray(App& app, TrayConfig config);

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(AssetTable pages, bool automation);
  ~GtkAppImpl() override;

  void post_to_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  bool wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  void emit(std::string_view event, std::string payload_json) override;
  boost::asio::io_context& runtime() override { return runtime_->io(); }
  boost::asio::thread_pool& blocking_pool() override { return runtime_->blocking(); }
  std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowConfig& config) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_run_event_handler(RunEventHandler handler) override;
  std::expected<std::shared_ptr<TrayIcon>, std::string> build_tray(TrayConfig config) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  void set_accessory_policy() override;
  std::optional<Monitor> primary_monitor() override;
  Clipboard& clipboard() override { return *clipboard_; }
  Opener& opener() override { return *opener_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  void exit(int status) override;

  // Main-thread helpers for the windows.
  void window_event(GtkWindowHandle& window, WindowEvent& event);
  void forget_window(const std::string& label);
  void raise_run_event(RunEvent event);
  // Creates what needs the toolkit (the webview context, allowed to be automated when asked); on the
  // main thread once GTK is up.
  void start_toolkit(GtkApplication* application, const AutomationOptions& automation);
  // Whether webviews are created controlled by automation (the automation mode is on).
  bool automation() const { return automation_; }
  // Stops the runtime while serving the main context, so that threads waiting on the main thread
  // are answered.
  void shutdown();
  int exit_status() const { return exit_status_; }
  // Raises ExitRequested unless the quit has already done so.
  void raise_exit_once();

 private:
  // The exit itself, on the main thread: ExitRequested with the loop still running, then its end.
  void quit_loop();

  std::thread::id main_id_;
  std::unique_ptr<Runtime> runtime_;
  AssetTable pages_;
  const bool automation_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  GtkApplication* application_ = nullptr;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> exit_raised_{false};
  std::atomic<bool> accessory_{false};

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;
  WindowEventHandler window_handler_;
  RunEventHandler run_handler_;
};

}  // namespace velloquent::shell::gtk
