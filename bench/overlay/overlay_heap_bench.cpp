// The heap that each take's overlay leaves behind, on a private Xvfb session, in this process.
//
// Each take builds the overlay window with its webview and page through the real GTK framework, sends
// it a take's events and closes it, as the dictation does. After a warm-up, the growth of the heap in
// use (glibc's count over every arena) over 100 takes is divided by the takes and printed in bytes
// and as a ratio to the goal of 2 kB per take. The anchor, in the same process after that: a bare
// WebKitGTK window with a one-line page, opened and closed the same way, sharing a hidden webview's
// web process as the overlay shares the main window's.
// The heap is counted whole and as it stands: GLib's slice allocator keeps freed blocks in caches it
// trims on a timer, and WebKit's own allocator keeps its memory out of glibc's count. Both hand their
// work to glibc's malloc when told so from the start of the process, so the benchmark starts itself
// again with that set.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "shell/app.h"
#include "support/gtk/overlay_host.h"
#include "support/process.h"
#include "support/x_session.h"

namespace vt = velloquent::testing;
namespace shell = velloquent::shell;

namespace {

constexpr int kTakes = 100;
// The first takes fill caches that grow once (one of about 68 kB near the 13th take): the warm-up
// leaves them behind so that they do not count as growth per take.
constexpr int kWarmTakes = 30;
constexpr double kGoalBytes = 2048;
constexpr auto kFinalizeWait = std::chrono::seconds(2);
constexpr auto kLoadDeadline = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr int kAnchorWidth = 320;
constexpr int kAnchorHeight = 48;
constexpr std::array<std::pair<const char*, const char*>, 2> kWholeHeapEnvironment = {{
    {"G_SLICE", "always-malloc"},
    {"Malloc", "1"},
}};
constexpr const char* kAnchorPage = "<!doctype html><html><body><p>one line</p></body></html>";

// The anchor's windows: a hidden webview lends its web process to one bare window per take.
class BareWindows {
 public:
  explicit BareWindows(shell::App& app) : app_(app) {
    shell::run_on_main(app_, [this] {
      base_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
      g_object_ref_sink(base_);
      webkit_web_view_load_html(base_, kAnchorPage, "about:blank");
    });
  }
  ~BareWindows() {
    shell::run_on_main(app_, [this] { g_object_unref(base_); });
  }
  BareWindows(const BareWindows&) = delete;
  BareWindows& operator=(const BareWindows&) = delete;

  // One window from its creation to its close; whether it was finalized.
  bool take() {
    std::atomic<bool> window_finalized{false};
    std::atomic<bool> view_finalized{false};
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    shell::run_on_main(app_, [&] {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), kAnchorWidth, kAnchorHeight);
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(base_));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      webkit_web_view_load_html(view, kAnchorPage, "about:blank");
      gtk_widget_show_all(window);
      vt::watch_finalize(window, window_finalized);
      vt::watch_finalize(view, view_finalized);
    });
    vt::wait_until(
        [&] {
          return shell::run_on_main(app_, [&] {
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
          });
        },
        kLoadDeadline, kPoll);
    shell::run_on_main(app_, [&] { gtk_widget_destroy(window); });
    vt::wait_until([&] { return window_finalized.load() && view_finalized.load(); }, kFinalizeWait, kPoll);
    return shell::run_on_main(app_, [&] {
      if (!window_finalized.load()) vt::unwatch_finalize(window);
      if (!view_finalized.load()) vt::unwatch_finalize(view);
      return window_finalized.load() && view_finalized.load();
    });
  }

 private:
  shell::App& app_;
  WebKitWebView* base_ = nullptr;
};

struct Growth {
  double bytes_per_take = 0;
  int not_finalized = 0;
};

// The heap's growth per take over kTakes takes after kWarmTakes; take answers whether what it opened
// was finalized.
std::expected<Growth, std::string> measure(vt::OverlayHost& host,
                                           const std::function<std::expected<bool, std::string>()>& take) {
  for (int i = 0; i < kWarmTakes; ++i) {
    if (auto t = take(); !t) return std::unexpected(t.error());
  }
  Growth g;
  const auto before = static_cast<double>(host.heap_in_use());
  for (int i = 0; i < kTakes; ++i) {
    auto t = take();
    if (!t) return std::unexpected(t.error());
    if (!*t) ++g.not_finalized;
  }
  const auto after = static_cast<double>(host.heap_in_use());
  g.bytes_per_take = (after - before) / kTakes;
  return g;
}

}  // namespace

int main(int, char** argv) {
  bool whole_heap = true;
  for (const auto& [name, value] : kWholeHeapEnvironment) {
    const char* set = std::getenv(name);
    if (!set || std::strcmp(set, value) != 0) {
      ::setenv(name, value, 1);
      whole_heap = false;
    }
  }
  if (!whole_heap) {
    ::execv("/proc/self/exe", argv);
    std::perror("overlay heap benchmark: execv");
    return 1;
  }
  Growth overlay;
  Growth bare;
  try {
    const vt::XSession session;
    session.export_to_environment();
    const auto ran = vt::run_overlay_host([&](vt::OverlayHost& host) -> std::expected<void, std::string> {
      auto o = measure(host, [&]() -> std::expected<bool, std::string> {
        auto outcome = host.run_take(kFinalizeWait);
        if (!outcome) return std::unexpected(outcome.error());
        return outcome->window_finalized && outcome->webview_finalized && outcome->widgets_alive.empty();
      });
      if (!o) return std::unexpected(o.error());
      overlay = *o;
      BareWindows windows(host.app());
      auto b = measure(host, [&]() -> std::expected<bool, std::string> { return windows.take(); });
      if (!b) return std::unexpected(b.error());
      bare = *b;
      return {};
    });
    if (!ran) throw std::runtime_error(ran.error());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "overlay heap benchmark failed: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", fmt::format("heap growth per take once the overlay is closed, over {} takes after {} warm-up "
                                  "takes: velloquent {:.0f} bytes, ratio {:.2f} to the goal of {:.0f} bytes (goal "
                                  "under 1); bare webview window {:.0f} bytes; overlays not finalized {}, bare "
                                  "windows not finalized {}",
                                  kTakes, kWarmTakes, overlay.bytes_per_take, overlay.bytes_per_take / kGoalBytes,
                                  kGoalBytes, bare.bytes_per_take, overlay.not_finalized, bare.not_finalized)
                          .c_str());
  return 0;
}
