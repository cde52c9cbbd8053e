// Events and command replies as the window hands them to a page in the real webview: a payload
// arrives as it was sent whatever it holds (quotes, line and paragraph separators, a full history
// list), a reply settles its call as a success or a failure, and a delivery to a page that has gone
// away leaves a warning that names the event or the command, never the payload.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/gtk/gtk_app.h"
#include "support/process.h"
#include "support/x_session.h"

namespace velloquent::shell {
AssetTable bridge_test_pages();
}

namespace velloquent::testing {
namespace {

using nlohmann::json;

// A page of ours loads, and a message goes there and back, well under a second on an idle machine.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr std::string_view kLogStem = "bridge";
// The main page's history list at its longest, each entry's text a long dictation.
constexpr int kHistoryEntries = 500;
constexpr std::size_t kEntryTextBytes = 2000;

// What the page has handed back, filled by its commands on the main thread.
struct PageRecord {
  std::mutex mutex;
  int ready = 0;
  std::vector<json> heard;    // the payload of each "probe"
  std::vector<json> settled;  // {ok, value} of each call the page was asked to make
  shell::CommandResult answer = std::string("null");
  shell::Reply held;

  template <class F>
  auto locked(F&& fn) {
    std::lock_guard lock(mutex);
    return fn();
  }
};

void register_page_commands(shell::App& app, PageRecord& record) {
  using shell::CommandCall;
  using shell::CommandResult;
  using shell::CommandRun;
  app.commands().add("ready", CommandRun::Sync, [&record](const CommandCall&) -> CommandResult {
    record.locked([&] { ++record.ready; });
    return std::string("null");
  });
  app.commands().add("heard", CommandRun::Sync, [&record](const CommandCall& call) -> CommandResult {
    record.locked([&] { record.heard.push_back(json::parse(call.args_json).at("payload")); });
    return std::string("null");
  });
  app.commands().add("settled", CommandRun::Sync, [&record](const CommandCall& call) -> CommandResult {
    record.locked([&] { record.settled.push_back(json::parse(call.args_json)); });
    return std::string("null");
  });
  app.commands().add("answer", CommandRun::Sync, [&record](const CommandCall&) -> CommandResult {
    return record.locked([&] { return record.answer; });
  });
  app.commands().add_replying("held", [&record](const CommandCall&, shell::Reply reply) {
    record.locked([&] { record.held = std::move(reply); });
  });
}

shell::WindowConfig page_window(const std::string& label) {
  shell::WindowConfig config;
  config.label = label;
  config.url = "/bridge.html";
  config.title = label;
  config.width = 300;
  config.height = 200;
  return config;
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

// On the main thread: ends the web process of the window titled title, as a crash would.
bool end_web_process(const std::string& title) {
  bool ended = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    const gchar* name = gtk_window_get_title(GTK_WINDOW(t->data));
    WebKitWebView* view = find_view(GTK_WIDGET(t->data));
    if (view && name && title == name) {
      webkit_web_view_terminate_web_process(view);
      ended = true;
    }
  }
  g_list_free(toplevels);
  return ended;
}

json history_list() {
  json entries = json::array();
  for (int i = 0; i < kHistoryEntries; ++i) {
    std::string text = "Entry " + std::to_string(i) + " said \"it's done\" \u2028then\u2029 ";
    while (text.size() < kEntryTextBytes) text += "and a few words more, ";
    entries.push_back({{"id", i},
                       {"text", text},
                       {"model", "official-asr"},
                       {"duration_ms", 1000},
                       {"created_at", "2026-12-17T10:00:00Z"},
                       {"audio_path", nullptr}});
  }
  return entries;
}

// The framework in this process, with the test pages and the page commands, running body on a thread
// of its own once the window named main has its page listening; the app exits once body returns.
void run_host(PageRecord& record, const std::function<void(shell::App&)>& body) {
  std::thread driver;
  std::string setup_error;
  shell::gtk::GtkAppOptions options;
  options.application_id = "com.velloquent.test.bridge" + std::to_string(::getpid());
  options.pages = shell::bridge_test_pages();
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    register_page_commands(app, record);
    if (auto main = app.build_window(page_window("main")); !main) return std::unexpected(main.error());
    driver = std::thread([&app, &body] {
      body(app);
      app.exit(0);
    });
    return {};
  };
  options.on_setup_error = [&](const std::string& message) {
    setup_error = message;
    g_application_quit(g_application_get_default());
  };
  char name[] = "bridge_gtk_tests";
  char* argv[] = {name, nullptr};
  shell::gtk::run_gtk_app(std::move(options), 1, argv);
  if (driver.joinable()) driver.join();
  EXPECT_EQ(setup_error, "");
}

class BridgeDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.export_to_environment();
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    base::set_log_stdout(false);
    ASSERT_TRUE(base::init_log_file(home_.path(), std::string(kLogStem)));
  }
  void TearDown() override { base::close_log_file(); }

  std::string log_text() const { return read_file(home_.path() / (std::string(kLogStem) + ".log")); }
  bool log_holds(const std::string& text) const {
    return wait_until([&] { return log_text().find(text) != std::string::npos; }, kDeadline);
  }
  bool wait_count(const std::function<std::size_t()>& count, std::size_t n) {
    return wait_until([&] { return record_.locked(count) >= n; }, kDeadline);
  }
  std::size_t heard() {
    return record_.locked([&] { return record_.heard.size(); });
  }
  std::size_t settled() {
    return record_.locked([&] { return record_.settled.size(); });
  }

  XSession session_;
  TempDir home_;
  PageRecord record_;
};

TEST_F(BridgeDelivery, EventsAndRepliesReachThePageAsSentAndFailuresAreLogged) {
  const json history = history_list();
  // Payloads that a script with the values written into it would have to escape just right.
  const std::vector<std::pair<std::string, json>> payloads = {
      {"quotes", json("a \"quoted\" 'word'\"); alert(1); (\"\\")},
      {"separators", json("line\u2028separator\u2029paragraph")},
      {"closing tag", json::parse(R"({"text":"</script><script>alert(1)</script>","n":-0.5})")},
      {"history list", history},
  };
  const std::string secret = "a secret transcription";
  run_host(record_, [&](shell::App& app) {
    ASSERT_TRUE(wait_until([&] { return record_.locked([&] { return record_.ready; }) >= 1; }, kDeadline));
    for (const auto& [name, payload] : payloads) {
      SCOPED_TRACE(name);
      const std::size_t before = heard();
      app.emit("probe", payload.dump());
      ASSERT_TRUE(wait_count([&] { return record_.heard.size(); }, before + 1));
      EXPECT_TRUE(record_.locked([&] { return record_.heard.back() == payload; }));

      // The same as a command's answer, then as its error text.
      record_.locked([&] { record_.answer = payload.dump(); });
      app.emit("ask", R"("answer")");
      ASSERT_TRUE(wait_count([&] { return record_.settled.size(); }, settled() + 1));
      EXPECT_TRUE(record_.locked([&] { return record_.settled.back() == json{{"ok", true}, {"value", payload}}; }));
      const std::string error = payload.is_string() ? payload.get<std::string>() : payload.dump();
      record_.locked([&] { record_.answer = std::unexpected(error); });
      app.emit("ask", R"("answer")");
      ASSERT_TRUE(wait_count([&] { return record_.settled.size(); }, settled() + 1));
      EXPECT_TRUE(record_.locked([&] { return record_.settled.back() == json{{"ok", false}, {"value", error}}; }));
    }
    EXPECT_EQ(log_text().find("Page delivery failed"), std::string::npos) << log_text();

    // A window closed while deliveries to it are underway: their completions come once the window,
    // its handle and its webview are gone, and the app carries on.
    ASSERT_TRUE(app.build_window(page_window("second")).has_value());
    ASSERT_TRUE(wait_until([&] { return record_.locked([&] { return record_.ready; }) >= 2; }, kDeadline));
    const std::size_t before_close = heard();
    shell::run_on_main(app, [&] {
      app.emit("probe", history.dump());
      app.post_to_main([&app] { (void)app.get_window("second")->close(); });
    });
    ASSERT_TRUE(wait_until([&] { return app.get_window("second") == nullptr; }, kDeadline));
    // The main window's page still hears.
    app.emit("probe", R"("after")");
    ASSERT_TRUE(wait_until(
        [&] {
          return record_.locked([&] { return record_.heard.size() > before_close && record_.heard.back() == "after"; });
        },
        kDeadline));

    // The page goes away while its call waits for a reply; the reply, and an event after it, fail.
    app.emit("ask", R"("held")");
    ASSERT_TRUE(wait_until([&] { return record_.locked([&] { return static_cast<bool>(record_.held); }); }, kDeadline));
    ASSERT_TRUE(shell::run_on_main(app, [] { return end_web_process("main"); }));
    record_.locked([&] { return record_.held; })(json(secret).dump());
    EXPECT_TRUE(log_holds("Page delivery failed (reply to held)")) << log_text();
    app.emit("probe", json(secret).dump());
    EXPECT_TRUE(log_holds("Page delivery failed (event probe)")) << log_text();
    EXPECT_EQ(log_text().find(secret), std::string::npos) << log_text();
  });
}

}  // namespace
}  // namespace velloquent::testing
