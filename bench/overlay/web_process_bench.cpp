// The web process's memory over many takes, on a private Xvfb session, in this process.
//
// Each take builds the overlay window with its webview and page through the real GTK framework, sends
// it a take's events and closes it, then ends as a delivered take does: its text joins the history
// and "history-updated" has the main page read the list again. The overlay joins the hidden main
// window's web process. Before the first take the history is filled to the most entries its read
// returns, so that every take's read returns a list of the same length: what the page holds for a
// longer list is the list it shows, not something a take leaves behind. That cost is read first and
// printed on its own: the web process once the main page shows the full list, against its size with
// the list empty.
//
// The resident and anonymous memory of that process (/proc/<pid>/status) after 300 takes is
// compared with its size after 10. The anchor, in turns with those takes in the same run: a bare
// WebKitGTK program's hidden webview showing the main page, whose related webview in a window of the
// overlay's size loads the same overlay page (served from the same embedded table through a scheme
// of its own) and is destroyed, once per take, in a web process of its own.
// Goal: at most 20 MB of growth from the 10th take to the 300th, and no more than the anchor's.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/pages/embedded_pages.h"
#include "support/gtk/overlay_host.h"
#include "support/process.h"
#include "support/x_session.h"

namespace vt = velloquent::testing;
namespace shell = velloquent::shell;

namespace {

constexpr int kFirstMark = 10;
constexpr int kTakes = 300;
constexpr double kGoalMb = 20;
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
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr const char* kWebProcessName = "WebKitWebProcess";
constexpr const char* kScheme = "anchor";
constexpr const char* kMainPage = "anchor://localhost/index.html";
constexpr const char* kOverlayPage = "anchor://localhost/src/overlay/index.html";
constexpr int kOverlayWidth = 320;
constexpr int kOverlayHeight = 48;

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
  const auto end = std::chrono::steady_clock::now() + kSettle;
  while (std::chrono::steady_clock::now() < end) {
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
  return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
}

// The anchor: a context of its own (so a web process of its own) with a hidden webview on the main
// page, and one bare window per take whose related webview shows the overlay page.
class BareOverlays {
 public:
  explicit BareOverlays(shell::App& app) : app_(app) {
    shell::run_on_main(app_, [this] {
      context_ = webkit_web_context_new();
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
      g_object_unref(base_);
      g_object_unref(context_);
    });
  }
  BareOverlays(const BareOverlays&) = delete;
  BareOverlays& operator=(const BareOverlays&) = delete;

  // One window from its creation to its destruction; whether its webview was finalized.
  std::expected<bool, std::string> take() {
    std::atomic<bool> finalized{false};
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    shell::run_on_main(app_, [&] {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), kOverlayWidth, kOverlayHeight);
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(base_));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      webkit_web_view_load_uri(view, kOverlayPage);
      gtk_widget_show_all(window);
      vt::watch_finalize(view, finalized);
    });
    const bool ok =
        vt::wait_until([&] { return shell::run_on_main(app_, [&] { return loaded(view); }); }, kLoadDeadline, kPoll);
    shell::run_on_main(app_, [&] { gtk_widget_destroy(window); });
    vt::wait_until([&] { return finalized.load(); }, kFinalizeWait, kPoll);
    shell::run_on_main(app_, [&] {
      if (!finalized.load()) vt::unwatch_finalize(view);
    });
    if (!ok) return std::unexpected(std::string("the anchor's overlay page did not load"));
    return finalized.load();
  }

 private:
  shell::App& app_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* base_ = nullptr;
};

struct Growth {
  Memory at_first_mark;
  Memory at_end;
  double rss_mb() const { return static_cast<double>(at_end.rss_kb - at_first_mark.rss_kb) / 1024.0; }
  double anon_mb() const { return static_cast<double>(at_end.anon_kb - at_first_mark.anon_kb) / 1024.0; }
};

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main() {
  Growth app;
  Growth bare;
  Growth history;
  int app_not_finalized = 0;
  int bare_not_finalized = 0;
  try {
    const vt::XSession session;
    session.export_to_environment();
    const auto ran = vt::run_overlay_host([&](vt::OverlayHost& host) -> std::expected<void, std::string> {
      const auto app_process = new_web_process({});
      if (!app_process) return std::unexpected(std::string("the main window's web process was not found"));
      BareOverlays anchor(host.app());
      const auto bare_process = new_web_process({*app_process});
      if (!bare_process) return std::unexpected(std::string("the anchor's web process was not found"));
      history.at_first_mark = settled_memory_of(*app_process, *bare_process).first;
      if (auto filled = host.add_history(kHistoryCap); !filled) return std::unexpected(filled.error());
      if (auto shown = host.wait_history_shown(); !shown) return std::unexpected(shown.error());
      history.at_end = settled_memory_of(*app_process, *bare_process).first;
      for (int take = 1; take <= kTakes; ++take) {
        auto outcome = host.run_take(kFinalizeWait);
        if (!outcome) return std::unexpected(outcome.error());
        auto a = anchor.take();
        if (!a) return std::unexpected(a.error());
        if (!*a) ++bare_not_finalized;
        if (!outcome->webview_finalized) ++app_not_finalized;
        if (take != kFirstMark && take != kTakes) continue;
        const auto [app_memory, bare_memory] = settled_memory_of(*app_process, *bare_process);
        if (web_processes() != std::set<pid_t>{*app_process, *bare_process}) {
          return std::unexpected(fmt::format("a web process was replaced by take {}", take));
        }
        (take == kFirstMark ? app.at_first_mark : app.at_end) = app_memory;
        (take == kFirstMark ? bare.at_first_mark : bare.at_end) = bare_memory;
      }
      return {};
    }, {.delivered_takes = true});
    if (!ran) throw std::runtime_error(ran.error());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web process benchmark failed: %s\n", e.what());
    return 1;
  }
  const double worst = std::max(app.rss_mb(), app.anon_mb());
  std::printf("%s\n", fmt::format("web process with the main page's history list of {} entries against an empty "
                                  "one: resident {:.1f} -> {:.1f} MB ({:+.1f}), anonymous {:.1f} -> {:.1f} MB ({:+.1f}) "
                                  "(the list the page shows, not part of the growth below)",
                                  kHistoryCap, mb(history.at_first_mark.rss_kb), mb(history.at_end.rss_kb),
                                  history.rss_mb(), mb(history.at_first_mark.anon_kb), mb(history.at_end.anon_kb),
                                  history.anon_mb())
                          .c_str());
  std::printf("%s\n",
              fmt::format("web process from take {} to take {} (history at {} entries throughout): velloquent resident {:.1f} -> {:.1f} MB ({:+.1f}), "
                          "anonymous {:.1f} -> {:.1f} MB ({:+.1f}), ratio {:.2f} to the goal of {:.0f} MB (goal "
                          "under 1); bare webview windows resident {:.1f} -> {:.1f} MB ({:+.1f}), anonymous {:.1f} -> "
                          "{:.1f} MB ({:+.1f}); growth within the anchor's: resident {}, anonymous {}; webviews not finalized: "
                          "velloquent {}, bare {}",
                          kFirstMark, kTakes, kHistoryCap, mb(app.at_first_mark.rss_kb), mb(app.at_end.rss_kb), app.rss_mb(),
                          mb(app.at_first_mark.anon_kb), mb(app.at_end.anon_kb), app.anon_mb(), worst / kGoalMb,
                          kGoalMb, mb(bare.at_first_mark.rss_kb), mb(bare.at_end.rss_kb), bare.rss_mb(),
                          mb(bare.at_first_mark.anon_kb), mb(bare.at_end.anon_kb), bare.anon_mb(),
                          app.rss_mb() <= bare.rss_mb() ? "yes" : "no", app.anon_mb() <= bare.anon_mb() ? "yes" : "no",
                          app_not_finalized, bare_not_finalized)
                  .c_str());
  return 0;
}
