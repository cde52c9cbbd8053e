// Showing the main window to its history list drawn, with 500 stored entries (the page draws the
// newest 100), against an anchor: the same window, in the same run, drawing the same 100 cards from
// static markup without React.
//
// One show: the window is on another view and hidden; the tray's history item is clicked over
// D-Bus (from this process, so no helper program's start is counted); the time runs until the
// frame after the history cards are in the document has been drawn. The anchor is a document of our
// own origin holding only the page's style sheets, whose "tray-menu" listener sets the markup the
// product page drew (captured from it first) and makes the page's drawn mark. Both are timed by the
// same observer, on the page's clock, corrected by its measured offset from this process's clock,
// and both must have made the drawn mark (data-history-drawn-at) anew. Median of 20 shows each, in
// two blocks of each page taken in turn.
#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "main_page.h"
#include "main_window_desktop.h"

namespace vt = velloquent::testing;
using nlohmann::json;

namespace {

constexpr int kShows = 20;
constexpr int kBlocks = 2;        // of kShows / kBlocks shows of each page
constexpr int kWarmUpShows = 2;   // per block, after the page is (re)loaded
constexpr int kStoredEntries = 500;
constexpr int kDrawnCards = 100;
constexpr int kClockSamples = 7;
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr double kGoal = 1.3;
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/main/Menu";
// A path of our scheme that serves no page: an empty document of our own origin for the anchor.
constexpr const char* kProductAddress = "velloquent://localhost/";
constexpr const char* kAnchorAddress = "velloquent://localhost/main-window-anchor";

// Waits until the history's cards are in the shown history view (the page keeps them in the
// document while another view is open, so only the view's hook tells that they are shown; React
// commits them at once; the anchor sets them at once), then for the frame after that to be drawn
// (the task after the animation frame), and keeps that moment on the page's clock. The page's own drawn mark is checked afterwards.
constexpr const char* kWatchDrawn = R"JS(
  window.__benchDrawn = null;
  const cards = arguments[0];
  const watch = new MutationObserver(() => {
    if (document.querySelectorAll('[data-testid="history-view"] [data-testid="history-entry"]').length !== cards) return;
    watch.disconnect();
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => { window.__benchDrawn = performance.timeOrigin + performance.now(); };
      after.port2.postMessage(null);
    });
  });
  watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-testid', 'hidden'] });
  window.__benchMarkBefore = document.documentElement.dataset.historyDrawnAt;
  return true;)JS";
constexpr const char* kPageClock = "return performance.timeOrigin + performance.now();";
// What the product page drew: the history view and, for the other view, the about view.
constexpr const char* kRootMarkup = "return document.getElementById('root').innerHTML;";
constexpr const char* kStyleSheets =
    "return Array.from(document.querySelectorAll('link[rel=\"stylesheet\"]')).map((l) => l.getAttribute('href'));";
// The anchor document: the page's style sheets and an empty root, drawing the captured markup on
// the same events.
constexpr const char* kBuildAnchor = R"JS(
  const [sheets, historyMarkup, aboutMarkup, done] = arguments;
  document.documentElement.innerHTML = '<head><meta charset="utf-8"><title>Velloquent</title></head>' +
                                       '<body><div id="root"></div></body>';
  const loads = sheets.map((href) => new Promise((ok) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet'; link.href = href; link.onload = ok; link.onerror = ok;
    document.head.appendChild(link);
  }));
  const root = document.getElementById('root');
  window.__VELLOQUENT__.listen('tray-menu', (e) => {
    if (e.payload === 'history') {
      root.innerHTML = historyMarkup;
      const marks = document.documentElement.dataset;
      marks.historyDrawn = String(root.querySelectorAll('[data-testid="history-entry"]').length);
      marks.historyDrawnAt = String(performance.now());
    } else if (e.payload === 'about') {
      root.innerHTML = aboutMarkup;
    }
  }).then(() => Promise.all(loads)).then(() => done(true), (e) => done(String(e)));)JS";

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
void require(const std::expected<void, std::string>& r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error());
}
json require(const vt::WebDriverResult& r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error());
  return *r;
}

// The tray's menu, clicked over one D-Bus connection of this process.
class TrayClicker {
 public:
  TrayClicker(const std::string& address, std::string bus) : bus_(std::move(bus)) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      const std::string message = error ? error->message : "no connection";
      if (error) g_error_free(error);
      throw std::runtime_error("session bus: " + message);
    }
  }
  ~TrayClicker() { g_object_unref(connection_); }
  TrayClicker(const TrayClicker&) = delete;
  TrayClicker& operator=(const TrayClicker&) = delete;

  void click(int id) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, bus_.c_str(), kMenuPath, "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
      const std::string message = error ? error->message : "no reply";
      if (error) g_error_free(error);
      throw std::runtime_error("tray click: " + message);
    }
    g_variant_unref(reply);
  }

 private:
  std::string bus_;
  GDBusConnection* connection_ = nullptr;
};

class Bench {
 public:
  explicit Bench(vt::MainWindowDesktop& desktop)
      : desktop_(desktop),
        page_(desktop.app()),
        tray_(desktop.environment().at("DBUS_SESSION_BUS_ADDRESS"), desktop.tray().bus()),
        history_id_(std::stoi(desktop.tray_item_id("history"))),
        about_id_(std::stoi(desktop.tray_item_id("about"))) {}

  // How far the page's clock runs ahead of this process's, from round trips.
  double page_clock_offset() {
    std::vector<double> offsets;
    for (int i = 0; i < kClockSamples; ++i) {
      const double before = epoch_ms();
      const double page = require(desktop_.session().execute(kPageClock), "page clock").get<double>();
      const double after = epoch_ms();
      offsets.push_back(page - (before + after) / 2);
    }
    return median(offsets);
  }

  // One show from hidden on the about view; milliseconds to the drawn list.
  double show(const std::string& other_view_ready) {
    tray_.click(about_id_);
    require(desktop_.app().wait_for(other_view_ready), "the about view of " + desktop_.session().url()->dump());
    require(desktop_.hide_main_window(), "hiding the main window");
    require(desktop_.session().execute(kWatchDrawn, json::array({kDrawnCards})), "watching the list");
    const double offset = page_clock_offset();
    const double start = epoch_ms();
    tray_.click(history_id_);
    json drawn;
    require(vt::wait_until(
                [&] {
                  drawn = require(desktop_.session().execute("return window.__benchDrawn;"), "reading the mark");
                  return drawn.is_number();
                },
                kDeadline, kPoll),
            "the list was not drawn");
    const auto marks = require(desktop_.session().execute(
                                   "const d = document.documentElement.dataset;"
                                   "return { drawn: d.historyDrawn, again: d.historyDrawnAt !== window.__benchMarkBefore };"),
                               "the drawn mark");
    require(marks == json{{"drawn", std::to_string(kDrawnCards)}, {"again", true}}, "drawn mark: " + marks.dump());
    return drawn.get<double>() - offset - start;
  }

  std::vector<double> shows(const std::string& other_view_ready) {
    for (int i = 0; i < kWarmUpShows; ++i) show(other_view_ready);
    std::vector<double> out;
    for (int i = 0; i < kShows / kBlocks; ++i) out.push_back(show(other_view_ready));
    return out;
  }

 private:
  vt::MainWindowDesktop& desktop_;
  vt::MainPage page_;
  TrayClicker tray_;
  int history_id_;
  int about_id_;
};

void store_entries(vt::MainWindowDesktop& desktop) {
  auto store = desktop.history_store();
  for (int i = 0; i < kStoredEntries; ++i) {
    std::string text = fmt::format("Entry {} of the stored history, dictated on an ordinary day.", i);
    if (i % 3 == 0) text += " It goes on a little longer than the others, so that its card shows only a preview of it.";
    const std::int64_t duration = 1000 + (i % 90) * 1000;
    auto added = store->add_entry(text, "official-asr", duration, std::nullopt);
    if (!added) throw std::runtime_error("history.db: " + added.error());
  }
}

}  // namespace

int main() {
  double product = 0;
  double anchor = 0;
  try {
    vt::MainWindowDesktop desktop(VELLOQUENT_EXE, json{{"rules", json::array()}});
    desktop.change_settings([](auto& s) { s.ui_language = "en"; });
    store_entries(desktop);
    require(desktop.start_app(vt::kLightScheme), "start");
    require(desktop.click_tray_item("history"), "the tray's history item");
    vt::MainPage page(desktop.app());
    require(page.wait_present(vt::hook("history-view")), "the history view");
    require(desktop.app().wait_for("return document.documentElement.dataset.historyDrawn === '" +
                                   std::to_string(kDrawnCards) + "';"),
            "the drawn list");
    Bench bench(desktop);
    const std::string about_shown = "return document.querySelector('[data-testid=\"about-view\"]') !== null;";

    // What the product page draws, for the anchor: the history view and the about view.
    const auto history_markup = require(desktop.session().execute(kRootMarkup), "history markup");
    const auto sheets = require(desktop.session().execute(kStyleSheets), "style sheets");
    require(desktop.click_tray_item("about"), "the tray's about item");
    require(page.wait_present(vt::hook("about-view")), "the about view");
    const auto about_markup = require(desktop.session().execute(kRootMarkup), "about markup");

    // Blocks of shows, product and anchor in turn, so that a change of the machine's load meets both.
    std::vector<double> product_ms;
    std::vector<double> anchor_ms;
    for (int block = 0; block < kBlocks; ++block) {
      if (block > 0) {
        require(desktop.session().execute("location.href = " + json(kProductAddress).dump() + "; return true;"),
                "navigating to the page");
        require(desktop.app().wait_for("return location.href === " + json(kProductAddress).dump() +
                                       " && document.documentElement.dataset.historyDrawn === '" +
                                       std::to_string(kDrawnCards) + "';"),
                "the page again");
      }
      for (double ms : bench.shows(about_shown)) product_ms.push_back(ms);

      require(desktop.session().execute("location.href = " + json(kAnchorAddress).dump() + "; return true;"),
              "navigating to the anchor");
      require(desktop.app().wait_for("return location.href === " + json(kAnchorAddress).dump() +
                                     " && document.readyState === 'complete' && !!window.__VELLOQUENT__;"),
              "the anchor document");
      const auto built = require(
          desktop.session().execute_async(kBuildAnchor, json::array({sheets, history_markup, about_markup})),
          "building the anchor");
      require(built == json(true), "building the anchor: " + built.dump());
      for (double ms : bench.shows(about_shown)) anchor_ms.push_back(ms);
    }
    product = median(product_ms);
    anchor = median(anchor_ms);
    if (std::getenv("MAIN_WINDOW_BENCH_SAMPLES")) {
      for (const auto* v : {&product_ms, &anchor_ms}) {
        for (double ms : *v) std::fprintf(stderr, "%.0f ", ms);
        std::fprintf(stderr, "\n");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main window benchmark failed: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", fmt::format("main window shown to {} history cards drawn ({} stored), median of {}: "
                                  "velloquent {:.1f} ms, static-markup anchor {:.1f} ms, ratio {:.2f} (goal under {})",
                                  kDrawnCards, kStoredEntries, kShows, product, anchor, product / anchor, kGoal)
                          .c_str());
  return 0;
}
