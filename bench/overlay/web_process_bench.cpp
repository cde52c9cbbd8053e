// The web process's memory over many takes, on a private Xvfb session, in this process.
//
// Each take runs as a take through the app does (take_shape.h): the overlay window is built with its
// webview and page through the real GTK framework, shown, and while it draws its level bars it hears
// the recorder's "audio-level" events at the recorder's rate and the session's interim texts for as
// long as the key is held; then "transcribing", the final text, the history entry, the close, and
// "history-updated", which has the hidden main page read the whole history again; the take ends once
// the main page shows the take's text. The overlay joins the main window's web process. Before the
// first take the history is filled to the most entries its read returns, so that every take's read
// returns a list of the same length: what the page holds for a longer list is the list it shows, not
// something a take leaves behind. That cost is read first and printed on its own.
//
// The resident and anonymous memory of that process (/proc/<pid>/status) is read after take 10, 150
// and 300: the warm-up (10 to 150) and the flat part (150 to 300) are printed apart. At each of those
// takes the bench first checks that the overlay it just ran was in the process it reads: a script
// that keeps the overlay page's thread busy must show as that process's CPU time. An overlay in a
// process of its own would leave the figures looking fine while measuring nothing, so the row fails.
//
// The anchor, alongside each take in the same run: a bare WebKitGTK program's hidden webview (with the
// app's cache model) showing the main page, whose related webview in a window of the overlay's size
// loads the same overlay page (served from the same embedded table through a scheme of its own) with
// the page bridge's script, hears the same events through the same function body while it is open
// for as long, and is destroyed, once per take, in a web process of its own.
// Goal: at most 5 MB of growth over the flat part, and the warm-up and the flat part each within the
// anchor's.
//
// `web_process_bench --smoke` reads after takes 2, 4 and 6 instead: a check that the bench runs, not a
// measurement.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/context.h"
#include "dictation/platform_binding.h"
#include "dictation/screen_bounds.h"
#include "dictation/services.h"
#include "history/history.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/pages/embedded_pages.h"
#include "support/gtk/overlay_host.h"
#include "support/process.h"
#include "support/x_session.h"
#include "take_shape.h"

namespace vt = velloquent::testing;
namespace vb = velloquent::bench;
namespace shell = velloquent::shell;
namespace dictation = velloquent::dictation;

namespace {

using Clock = std::chrono::steady_clock;

struct Marks {
  int first;
  int middle;
  int last;
};
constexpr Marks kMarks{10, 150, 300};
constexpr Marks kSmokeMarks{2, 4, 6};
constexpr double kFlatGoalMb = 5;
// The most entries the history read returns.
constexpr std::size_t kHistoryCap = 500;
// Each reading is the least of the figures sampled over a few seconds after the take, alike for both
// processes: the script heap's collections come on timers of their own, and a single sample reads
// more or less of what the next collection frees depending on when it falls.
constexpr auto kSettle = std::chrono::seconds(6);
constexpr auto kSample = std::chrono::milliseconds(250);
constexpr auto kFinalizeWait = std::chrono::seconds(2);
constexpr auto kLoadDeadline = std::chrono::seconds(20);
constexpr auto kProcessDeadline = std::chrono::seconds(20);
constexpr auto kScriptDeadline = std::chrono::seconds(20);
constexpr auto kHistoryDeadline = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kHistoryPoll = std::chrono::milliseconds(20);
// The process check (check_runs_in): a script on the overlay page's thread runs this many turns of a
// loop (a few hundred milliseconds of CPU on a desktop; its CPU time, unlike its duration, does not
// depend on what else the machine runs). The process it runs in must spend at least kBusyLeastMs more
// than it did just before over as long, and kBusyMargin times what any other web process spends more.
constexpr double kBusyTurns = 2e8;
constexpr double kBusyLeastMs = 50;
constexpr double kBusyMargin = 2;
// How long the CPU time of each process is read for before the script, to know what it spends anyway.
constexpr auto kIdleTime = std::chrono::milliseconds(500);
constexpr const char* kWebProcessName = "WebKitWebProcess";
constexpr const char* kScheme = "anchor";
constexpr const char* kMainPage = "anchor://localhost/index.html";
constexpr const char* kOverlayPage = "anchor://localhost/src/overlay/index.html";
constexpr std::string_view kOverlayPath = "/src/overlay/index.html";
constexpr int kOverlayPlace = 100;
constexpr const char* kTakeModel = "official-asr";
constexpr std::int64_t kTakeDurationMs = 1800;

// The function body the window delivers every event through, and the bench's own scripts, each one
// fixed text with its values as arguments, so that the web process compiles each once.
constexpr const char* kEventBody =
    "if (window.__VELLOQUENT__) window.__VELLOQUENT__.__event(event, JSON.parse(payload));";
constexpr const char* kBusyBody =
    "let x = 0; for (let i = 0; i < n; ++i) x = (x + i * 7) % 1000003; return x;";
// Counts the page's animation frames from now on; read with kFramesBody (-1 without the level bars'
// canvas).
constexpr const char* kCountFramesBody =
    "window.__benchFrames = 0; const tick = () => { window.__benchFrames += 1; requestAnimationFrame(tick); }; "
    "requestAnimationFrame(tick); return 0;";
constexpr const char* kFramesBody =
    "return document.querySelector('canvas') === null || window.__benchFrames === undefined ? -1 : "
    "window.__benchFrames;";
constexpr const char* kNewestEntryBody =
    "const e = document.querySelector('[data-testid=\"history-text\"]'); "
    "return e !== null && e.textContent.includes(text) ? 1 : 0;";

struct Memory {
  long rss_kb = 0;
  long anon_kb = 0;
};

long status_kb(pid_t pid, const std::string& label) { return vt::process_tree_kb(pid, "status", label); }

Memory memory_of(pid_t pid) {
  // Only the process itself: a web process starts no children.
  return {status_kb(pid, "VmRSS:"), status_kb(pid, "RssAnon:")};
}

// The least resident and anonymous figures of each process over kSettle.
std::pair<Memory, Memory> settled_memory_of(pid_t a, pid_t b) {
  std::pair<Memory, Memory> least{memory_of(a), memory_of(b)};
  const auto low = [](Memory& m, const Memory& now) {
    m.rss_kb = std::min(m.rss_kb, now.rss_kb);
    m.anon_kb = std::min(m.anon_kb, now.anon_kb);
  };
  const auto end = Clock::now() + kSettle;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kSample);
    low(least.first, memory_of(a));
    low(least.second, memory_of(b));
  }
  return least;
}

bool is_web_process(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename() == kWebProcessName;
}

std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (const pid_t child : vt::children_of(::getpid())) {
    if (is_web_process(child)) out.insert(child);
  }
  return out;
}

// The one web process among ours that is not in known, once it is there.
std::optional<pid_t> new_web_process(const std::set<pid_t>& known) {
  std::optional<pid_t> found;
  vt::wait_until(
      [&] {
        for (const pid_t pid : web_processes()) {
          if (!known.contains(pid)) found = pid;
        }
        return found.has_value();
      },
      kProcessDeadline, kPoll);
  return found;
}

// User and system CPU time of a process, in milliseconds (0 once it has gone).
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name, in parentheses, may hold spaces: the fields are counted after its end.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // utime and stime are fields 14 and 15 of the line; the state (field 3) comes first here.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<pid_t, double> cpu_of_web_processes() {
  std::map<pid_t, double> out;
  for (const pid_t pid : web_processes()) out[pid] = cpu_ms(pid);
  return out;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const auto asset = shell::find_asset(shell::embedded_pages(), path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  const std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->data.size()), mime.c_str());
  g_object_unref(stream);
}

bool loaded(WebKitWebView* view) {
  return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
}

// Arguments of a script, as GVariant dictionary entries.
struct ScriptArgs {
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::string, double>> numbers;
};

// On the main thread: args as a GVariant the caller holds (nullptr when there are none).
GVariant* to_variant(const ScriptArgs& args) {
  if (args.strings.empty() && args.numbers.empty()) return nullptr;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  for (const auto& [k, v] : args.strings) g_variant_dict_insert(&dict, k.c_str(), "s", v.c_str());
  for (const auto& [k, v] : args.numbers) g_variant_dict_insert(&dict, k.c_str(), "d", v);
  return g_variant_ref_sink(g_variant_dict_end(&dict));
}

// On the main thread: runs body in view, its result not awaited.
void post_script(WebKitWebView* view, const char* body, const ScriptArgs& args) {
  GVariant* values = to_variant(args);
  webkit_web_view_call_async_javascript_function(view, body, -1, values, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  if (values) g_variant_unref(values);
}

// From a thread other than the main one: runs body in the webview that view() returns on the main
// thread and waits for its number (a boolean as 0 or 1).
std::expected<double, std::string> run_script(shell::App& app, const std::function<WebKitWebView*()>& view,
                                              const char* body, const ScriptArgs& args = {}) {
  struct Answer {
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::atomic<double> value{0};
  };
  // Shared with the callback, which may run after this wait has given up on it.
  auto answer = std::make_shared<Answer>();
  const bool sent = shell::run_on_main(app, [&] {
    WebKitWebView* target = view();
    if (!target) return false;
    GVariant* values = to_variant(args);
    webkit_web_view_call_async_javascript_function(
        target, body, -1, values, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            if (jsc_value_is_number(value)) {
              (*held)->value = jsc_value_to_double(value);
              (*held)->ok = true;
            } else if (jsc_value_is_boolean(value)) {
              (*held)->value = jsc_value_to_boolean(value) ? 1.0 : 0.0;
              (*held)->ok = true;
            }
            g_object_unref(value);
          }
          (*held)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    if (values) g_variant_unref(values);
    return true;
  });
  if (!sent) return std::unexpected(std::string("the page to run a script in is gone"));
  if (!vt::wait_until([&] { return answer->done.load(); }, kScriptDeadline, kPoll)) {
    return std::unexpected(std::string("a script did not answer"));
  }
  if (!answer->ok.load()) return std::unexpected(std::string("a script failed or answered no number"));
  return answer->value.load();
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

struct Native {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// On the main thread: the app's toplevel whose webview shows the overlay page (overlay), or the one
// showing another page of ours (the main window). The anchor's windows show the anchor's scheme.
Native find_app_window(bool overlay) {
  Native found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t && !found.window; t = t->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(t->data));
    const gchar* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !shell::is_app_origin(uri)) continue;
    if ((std::string_view(uri).find(kOverlayPath) != std::string_view::npos) == overlay) {
      found = {GTK_WIDGET(t->data), view};
    }
  }
  g_list_free(toplevels);
  return found;
}

// The anchor: a context of its own (so a web process of its own, with the app's cache model) with a
// hidden webview on the main page, and one bare window per take whose related webview shows the
// overlay page with the bridge's page script.
class BareOverlays {
 public:
  explicit BareOverlays(shell::App& app) : app_(app) {
    shell::run_on_main(app_, [this] {
      context_ = webkit_web_context_new();
      // The app's context keeps WebKit's caches to what one document needs: the anchor's does too, or
      // it would measure the caches of a browser.
      webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      webkit_web_context_register_uri_scheme(context_, kScheme, serve, nullptr, nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
      webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
      base_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
      g_object_ref_sink(base_);
      webkit_web_view_load_uri(base_, kMainPage);
    });
    vt::wait_until([&] { return shell::run_on_main(app_, [&] { return loaded(base_); }); }, kLoadDeadline, kPoll);
  }
  ~BareOverlays() {
    shell::run_on_main(app_, [this] {
      if (window_) gtk_widget_destroy(window_);
      g_object_unref(base_);
      g_object_unref(context_);
    });
  }
  BareOverlays(const BareOverlays&) = delete;
  BareOverlays& operator=(const BareOverlays&) = delete;

  // Builds this take's window and waits for its page.
  std::expected<void, std::string> open() {
    finalized_ = false;
    shell::run_on_main(app_, [&] {
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(dictation::OVERLAY_WIDTH),
                                  static_cast<int>(dictation::OVERLAY_HEIGHT));
      WebKitUserContentManager* content = webkit_user_content_manager_new();
      WebKitUserScript* script =
          webkit_user_script_new(std::string(shell::bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      view_ = WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", base_, "user-content-manager", content, nullptr));
      g_object_unref(content);
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
      webkit_web_view_load_uri(view_, kOverlayPage);
      gtk_widget_show_all(window_);
      vt::watch_finalize(view_, finalized_);
    });
    const bool ok = vt::wait_until(
        [&] { return shell::run_on_main(app_, [&] { return loaded(view_) && gtk_widget_get_mapped(window_); }); },
        kLoadDeadline, kPoll);
    if (!ok) return std::unexpected(std::string("the anchor's overlay page did not load"));
    return {};
  }

  // Sends both pages an event as the app's windows do (the main page has no bridge: the body finds
  // nothing to call there); returns at once.
  void deliver(const std::string& event, const std::string& payload) {
    app_.post_to_main([this, event, payload] {
      const ScriptArgs args{.strings = {{"event", event}, {"payload", payload}}, .numbers = {}};
      if (view_) post_script(view_, kEventBody, args);
      post_script(base_, kEventBody, args);
    });
  }

  std::function<WebKitWebView*()> view() {
    return [this] { return view_; };
  }

  // Destroys the window; whether its webview was finalized.
  bool close() {
    shell::run_on_main(app_, [&] {
      gtk_widget_destroy(window_);
      window_ = nullptr;
    });
    vt::wait_until([&] { return finalized_.load(); }, kFinalizeWait, kPoll);
    shell::run_on_main(app_, [&] {
      if (!finalized_.load()) vt::unwatch_finalize(view_);
      view_ = nullptr;
    });
    return finalized_.load();
  }

 private:
  shell::App& app_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* base_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> finalized_{false};
};

// The app's overlay of one take, built and closed as the take's start and end do.
class AppOverlay {
 public:
  explicit AppOverlay(shell::App& app) : app_(app), services_(dictation::make_services(app)) {}

  std::expected<void, std::string> open() {
    finalized_ = false;
    const dictation::OverlayRequest request{std::string(dictation::kOverlayLabel), std::string(kOverlayPath),
                                            dictation::OVERLAY_WIDTH,             dictation::OVERLAY_HEIGHT,
                                            kOverlayPlace,                        kOverlayPlace};
    if (auto built = services_->build_overlay(request); !built) return std::unexpected(built.error());
    app_.post_to_main([services = services_] { services->apply_collection_behavior(dictation::kOverlayLabel); });
    const bool ok = vt::wait_until(
        [&] {
          return shell::run_on_main(app_, [&] {
            const Native n = find_app_window(true);
            return loaded(n.view) && gtk_widget_get_mapped(n.window);
          });
        },
        kLoadDeadline, kPoll);
    if (!ok) return std::unexpected(std::string("the overlay page did not load or was not shown"));
    shell::run_on_main(app_, [&] {
      view_ = find_app_window(true).view;
      vt::watch_finalize(view_, finalized_);
    });
    return {};
  }

  std::function<WebKitWebView*()> view() {
    return [] { return find_app_window(true).view; };
  }

  // Closes the window; whether its webview was finalized.
  std::expected<bool, std::string> close() {
    if (auto closed = services_->close_window(dictation::kOverlayLabel); !closed) {
      return std::unexpected(closed.error());
    }
    vt::wait_until([&] { return finalized_.load(); }, kFinalizeWait, kPoll);
    shell::run_on_main(app_, [&] {
      if (!finalized_.load()) vt::unwatch_finalize(view_);
      view_ = nullptr;
    });
    if (app_.get_window(dictation::kOverlayLabel)) return std::unexpected(std::string("the overlay is still registered"));
    return finalized_.load();
  }

 private:
  shell::App& app_;
  std::shared_ptr<dictation::Services> services_;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> finalized_{false};
};

// CPU time each web process spent while work ran, and how long it ran.
std::pair<std::map<pid_t, double>, double> cpu_over(const std::function<void()>& work) {
  const auto before = cpu_of_web_processes();
  const auto start = Clock::now();
  work();
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::map<pid_t, double> spent;
  for (const auto& [pid, ms] : cpu_of_web_processes()) {
    const auto was = before.find(pid);
    spent[pid] = ms - (was == before.end() ? 0.0 : was->second);
  }
  return {spent, wall_ms};
}

// Which web process a page's script ran in: while a script keeps the page's thread busy, the process
// it runs in spends more CPU than it did just before over as long (both open overlays go on drawing
// meanwhile). That process must be the measured one, by at least kBusyLeastMs and
// kBusyMargin times what any other process spent more. Returns the measured process's extra CPU time.
std::expected<double, std::string> check_runs_in(shell::App& app, const std::function<WebKitWebView*()>& view,
                                                 pid_t measured, const std::string& whose) {
  const auto [idle, idle_ms] = cpu_over([] { std::this_thread::sleep_for(kIdleTime); });
  std::expected<double, std::string> busy = 0.0;
  const auto [spent, busy_ms] = cpu_over([&] {
    busy = run_script(app, view, kBusyBody, {.strings = {}, .numbers = {{"n", kBusyTurns}}});
  });
  if (!busy) return std::unexpected(fmt::format("{}: {}", whose, busy.error()));
  std::map<pid_t, double> extra;
  std::string listed;
  for (const auto& [pid, ms] : spent) {
    const auto was = idle.find(pid);
    const double rate = was == idle.end() ? 0.0 : was->second / idle_ms;
    extra[pid] = ms - rate * busy_ms;
    listed += fmt::format("{}{} {:+.0f} ms", listed.empty() ? "" : ", ", pid, extra[pid]);
  }
  const double mine = extra.contains(measured) ? extra[measured] : 0.0;
  double others = 0;
  for (const auto& [pid, ms] : extra) {
    if (pid != measured) others = std::max(others, ms);
  }
  if (mine < kBusyLeastMs || mine < kBusyMargin * others) {
    return std::unexpected(fmt::format(
        "{} did not run in the measured web process {}: a script keeping its page busy ({:.0f} ms) cost each web "
        "process this much CPU over what it spent just before: {} (the measured one needs at least {:.0f} ms and "
        "{:.0f} times any other's). The memory read there is not the overlay's",
        whose, measured, busy_ms, listed, kBusyLeastMs, kBusyMargin));
  }
  return mine;
}

struct Reading {
  Memory app;
  Memory bare;
};

struct TakeFigures {
  int app_not_finalized = 0;
  int bare_not_finalized = 0;
  std::vector<double> app_frames;
  std::vector<double> bare_frames;
  // The measured processes' extra CPU time while the overlay's page was kept busy, at each mark.
  std::vector<double> app_busy;
  std::vector<double> bare_busy;
};

std::string final_text(int take) { return fmt::format("{} (take {}).", vb::words(std::size(vb::kWords)), take); }

// One take through the app and, alongside it, one through the anchor. At a mark the overlays' frames
// are counted while the key is held and each overlay's process is checked before the close.
std::expected<void, std::string> run_take(vt::OverlayHost& host, BareOverlays& anchor, int take, bool mark,
                                          pid_t app_process, pid_t bare_process, TakeFigures& figures) {
  shell::App& app = host.app();
  AppOverlay overlay(app);
  if (auto opened = overlay.open(); !opened) return opened;
  if (auto opened = anchor.open(); !opened) return opened;
  if (mark) {
    if (auto counting = run_script(app, overlay.view(), kCountFramesBody); !counting) {
      return std::unexpected(counting.error());
    }
    if (auto counting = run_script(app, anchor.view(), kCountFramesBody); !counting) {
      return std::unexpected(counting.error());
    }
  }
  const std::string text = final_text(take);
  const auto start = Clock::now();
  for (const auto& step : vb::take_steps(text)) {
    if (mark && step.event == "transcribing") {
      auto app_frames = run_script(app, overlay.view(), kFramesBody);
      auto bare_frames = run_script(app, anchor.view(), kFramesBody);
      if (!app_frames || !bare_frames) return std::unexpected(std::string("the overlays' frames could not be read"));
      figures.app_frames.push_back(*app_frames);
      figures.bare_frames.push_back(*bare_frames);
    }
    std::this_thread::sleep_until(start + step.at);
    app.emit(step.event, step.payload);
    anchor.deliver(step.event, step.payload);
  }
  std::this_thread::sleep_until(start + vb::take_open_time());
  if (mark) {
    auto in_app = check_runs_in(app, overlay.view(), app_process, fmt::format("take {}'s overlay", take));
    if (!in_app) return std::unexpected(in_app.error());
    auto in_bare = check_runs_in(app, anchor.view(), bare_process, fmt::format("take {}'s anchor overlay", take));
    if (!in_bare) return std::unexpected(in_bare.error());
    figures.app_busy.push_back(*in_app);
    figures.bare_busy.push_back(*in_bare);
  }
  // The take's end: its text joins the history, the overlay closes and the windows hear of the history.
  auto history = app.state().get<velloquent::history::HistoryManager>();
  if (!history) return std::unexpected(std::string("no history store"));
  if (auto added = history->add_entry(text, kTakeModel, kTakeDurationMs, std::nullopt); !added) {
    return std::unexpected(added.error());
  }
  auto closed = overlay.close();
  if (!closed) return std::unexpected(closed.error());
  if (!*closed) ++figures.app_not_finalized;
  if (!anchor.close()) ++figures.bare_not_finalized;
  app.emit("history-updated", "null");
  // The main page has read the history again once its newest card shows this take's text.
  const auto main_view = [] { return find_app_window(false).view; };
  const bool reread = vt::wait_until(
      [&] {
        auto shown = run_script(app, main_view, kNewestEntryBody, {.strings = {{"text", text}}, .numbers = {}});
        return shown && *shown == 1;
      },
      kHistoryDeadline, kHistoryPoll);
  if (!reread) return std::unexpected(fmt::format("the main page did not show take {}'s text", take));
  return {};
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::string growth(const Memory& from, const Memory& to) {
  return fmt::format("resident {:.1f} -> {:.1f} MB ({:+.1f}), anonymous {:.1f} -> {:.1f} MB ({:+.1f})", mb(from.rss_kb),
                     mb(to.rss_kb), mb(to.rss_kb - from.rss_kb), mb(from.anon_kb), mb(to.anon_kb),
                     mb(to.anon_kb - from.anon_kb));
}

double worst_growth_mb(const Memory& from, const Memory& to) {
  return std::max(mb(to.rss_kb - from.rss_kb), mb(to.anon_kb - from.anon_kb));
}

std::string within(const Reading& from, const Reading& to) {
  const auto yes = [](long app, long bare) { return app <= bare ? "yes" : "no"; };
  return fmt::format("within the anchor's: resident {}, anonymous {}",
                     yes(to.app.rss_kb - from.app.rss_kb, to.bare.rss_kb - from.bare.rss_kb),
                     yes(to.app.anon_kb - from.app.anon_kb, to.bare.anon_kb - from.bare.anon_kb));
}

std::string frames(const std::vector<double>& counts) {
  std::string out;
  for (const double c : counts) out += fmt::format("{}{:.0f}", out.empty() ? "" : "/", c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const Marks marks = smoke ? kSmokeMarks : kMarks;
  Memory history_empty;
  Memory history_full;
  std::map<int, Reading> readings;
  TakeFigures figures;
  try {
    const vt::XSession session;
    session.export_to_environment();
    const auto ran = vt::run_overlay_host([&](vt::OverlayHost& host) -> std::expected<void, std::string> {
      const auto app_process = new_web_process({});
      if (!app_process) return std::unexpected(std::string("the main window's web process was not found"));
      BareOverlays anchor(host.app());
      const auto bare_process = new_web_process({*app_process});
      if (!bare_process) return std::unexpected(std::string("the anchor's web process was not found"));
      history_empty = settled_memory_of(*app_process, *bare_process).first;
      if (auto filled = host.add_history(kHistoryCap); !filled) return std::unexpected(filled.error());
      if (auto shown = host.wait_history_shown(); !shown) return std::unexpected(shown.error());
      history_full = settled_memory_of(*app_process, *bare_process).first;
      for (int take = 1; take <= marks.last; ++take) {
        const bool mark = take == marks.first || take == marks.middle || take == marks.last;
        if (auto done = run_take(host, anchor, take, mark, *app_process, *bare_process, figures); !done) {
          return std::unexpected(done.error());
        }
        if (!mark) continue;
        const auto [app_memory, bare_memory] = settled_memory_of(*app_process, *bare_process);
        if (web_processes() != std::set<pid_t>{*app_process, *bare_process}) {
          return std::unexpected(fmt::format("a web process was replaced or added by take {}", take));
        }
        readings[take] = {app_memory, bare_memory};
      }
      return {};
    }, {.delivered_takes = true});
    if (!ran) throw std::runtime_error(ran.error());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web process benchmark failed: %s\n", e.what());
    return 1;
  }
  const Reading& first = readings[marks.first];
  const Reading& middle = readings[marks.middle];
  const Reading& last = readings[marks.last];
  const double flat = worst_growth_mb(middle.app, last.app);
  std::printf("%s\n", fmt::format("web process with the main page's history list of {} entries against an empty one: "
                                  "{} (the list the page shows, not part of the growth below)",
                                  kHistoryCap, growth(history_empty, history_full))
                          .c_str());
  std::printf("%s\n",
              fmt::format("overlay in the measured web process at takes {}, {} and {}: a script keeping its page busy "
                          "cost that process {} ms of CPU more (anchor {}); animation frames while the key was held "
                          "({:.1f} s): velloquent {}, anchor {}",
                          marks.first, marks.middle, marks.last, frames(figures.app_busy),
                          frames(figures.bare_busy), vb::kHold.count() / 1000.0, frames(figures.app_frames),
                          frames(figures.bare_frames))
                  .c_str());
  std::printf("%s\n", fmt::format("warm-up, take {} to take {}: velloquent {}; anchor {}; {}", marks.first,
                                  marks.middle, growth(first.app, middle.app), growth(first.bare, middle.bare),
                                  within(first, middle))
                          .c_str());
  std::printf("%s\n", fmt::format("flat part, take {} to take {}: velloquent {}, ratio {:.2f} to the goal of {:.0f} MB "
                                  "(goal under 1); anchor {}; {}",
                                  marks.middle, marks.last, growth(middle.app, last.app), flat / kFlatGoalMb,
                                  kFlatGoalMb, growth(middle.bare, last.bare), within(middle, last))
                          .c_str());
  std::printf("%s\n", fmt::format("webviews not finalized: velloquent {}, anchor {}{}", figures.app_not_finalized,
                                  figures.bare_not_finalized, smoke ? " (smoke run: not a measurement)" : "")
                          .c_str());
  return 0;
}
