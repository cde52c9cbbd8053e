// The real velloquent on a private X session (Xvfb + openbox + a D-Bus session bus), each test with a
// HOME of its own.
//
// WebKitGTK under Xvfb: the tests set WEBKIT_DISABLE_COMPOSITING_MODE=1, because Xvfb offers no GL
// acceleration and the accelerated compositor then leaves the page area blank in screenshots. Running
// as root needs nothing more with this WebKitGTK (its web process sandbox is not used for this
// application's own pages).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "settings/settings.h"
#include "support/app/desktop_tools.h"
#include "support/process.h"
#include "support/x_session.h"
#include "tray/tray_label.h"

namespace velloquent::testing {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kWindowDeadline = std::chrono::seconds(15);
// More distinct colours than a blank or solid window has.
constexpr int kDrawnColours = 2;

class VelloquentE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    const char* exe = std::getenv("VELLOQUENT_EXE");
    ASSERT_NE(exe, nullptr);
    exe_ = exe;
    std::filesystem::create_directories(work_dir());
  }

  std::filesystem::path work_dir() const { return root_.path() / "work" / "sub"; }
  std::filesystem::path home() const { return root_.path() / "home"; }

  std::map<std::string, std::string> env() const {
    auto e = session_->environment();
    e["HOME"] = home().string();
    e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    return e;
  }

  Child start(std::map<std::string, std::string> extra = {}) {
    Child::Options options;
    options.env = env();
    for (auto& [k, v] : extra) options.env[k] = v;
    options.cwd = work_dir();
    options.stdout_file = root_.path() / ("stdout-" + std::to_string(starts_++) + ".log");
    options.stderr_file = root_.path() / ("stderr-" + std::to_string(starts_) + ".log");
    return Child::spawn({exe_}, options);
  }

  // The start line reaches the day's log file in the data directory.
  bool started() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home() / ".velloquent" / "logs", ec)) {
      if (read_file(entry.path()).find("Velloquent started. Shortcut: ") != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> main_windows(pid_t pid) const { return visible_windows(pid, "^Velloquent$", env()); }

  static inline XSession* session_ = nullptr;
  TempDir root_;
  std::string exe_;
  int starts_ = 0;
};

TEST_F(VelloquentE2E, StartsHiddenWithTheTrayExportedAndTheDotenvLoaded) {
  // .env one folder above the working directory; a variable set in the environment keeps its value.
  write_file(root_.path() / "work" / ".env", "VELLOQUENT_E2E_FROM_FILE=from-file\nVELLOQUENT_E2E_KEEP=from-file\n");
  Child app = start({{"VELLOQUENT_E2E_KEEP", "from-env"}});
  ASSERT_TRUE(wait_until([&] { return started(); }, kStartDeadline)) << read_file(root_.path() / "stderr-1.log");
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(main_windows(app.pid()).empty());

  // The tray: a StatusNotifierItem with its menu on the session bus.
  std::optional<std::string> bus;
  ASSERT_TRUE(wait_until([&] { return (bus = bus_name_of(app.pid(), env())).has_value(); }, kWindowDeadline));
  const auto item = run_tool({"gdbus", "introspect", "--session", "--dest", *bus, "--object-path",
                              "/org/ayatana/NotificationItem/main"},
                             env());
  EXPECT_NE(item.out.find("interface org.kde.StatusNotifierItem"), std::string::npos) << item.out;
  const auto layout = run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path",
                                "/org/ayatana/NotificationItem/main/Menu", "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                               env());
  const std::string ui = settings::default_ui_language();
  for (const char* key : {"history", "asr_lang_menu", "ui_lang_menu", "settings", "about", "quit"}) {
    EXPECT_NE(layout.out.find("'" + tray::tray_label(key, ui) + "'"), std::string::npos) << key << layout.out;
  }
  EXPECT_NE(layout.out.find("'toggle-type': <'checkmark'>"), std::string::npos);

  // The environment the process passed on to its web process.
  std::map<std::string, std::string> child_env;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const pid_t child : children_of(app.pid())) {
          auto e = environment_of(child);
          if (e.contains("VELLOQUENT_E2E_FROM_FILE")) {
            child_env = e;
            return true;
          }
        }
        return false;
      },
      kWindowDeadline));
  EXPECT_EQ(child_env["VELLOQUENT_E2E_FROM_FILE"], "from-file");
  EXPECT_EQ(child_env["VELLOQUENT_E2E_KEEP"], "from-env");
  app.stop();
}

TEST_F(VelloquentE2E, ASecondStartOrAReopenShowsTheMainWindowClosingHidesItAndTheTrayQuits) {
  Child app = start();
  ASSERT_TRUE(wait_until([&] { return started(); }, kStartDeadline));

  Child second = start();
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_TRUE(app.running());
  std::vector<std::string> windows;
  ASSERT_TRUE(wait_until([&] { return !(windows = main_windows(app.pid())).empty(); }, kWindowDeadline));
  ASSERT_EQ(windows.size(), 1u);

  // The page is drawn: the screenshot holds more colours than a blank window (one line of
  // antialiased text is enough).
  const auto shot = root_.path() / "main.png";
  ASSERT_TRUE(wait_until(
      [&] {
        run_tool({"import", "-window", windows[0], shot.string()}, env());
        const auto colours = run_tool({"convert", shot.string(), "-format", "%k", "info:"}, env());
        return colours.status == 0 && std::atoi(colours.out.c_str()) > kDrawnColours;
      },
      kWindowDeadline));

  // Closing through the window manager only hides it.
  ASSERT_TRUE(request_window_close(session_->display(), windows[0]));
  ASSERT_TRUE(wait_until([&] { return main_windows(app.pid()).empty(); }, kWindowDeadline));
  EXPECT_TRUE(app.running());

  // Activating the running application (as a launcher does) is a reopen: it shows the window again.
  const auto activated = run_tool({"gdbus", "call", "--session", "--dest", "com.velloquent.app", "--object-path",
                                   "/com/velloquent/app", "--method", "org.freedesktop.Application.Activate", "{}"},
                                  env());
  EXPECT_EQ(activated.status, 0);
  ASSERT_TRUE(wait_until([&] { return !(windows = main_windows(app.pid())).empty(); }, kWindowDeadline));
  ASSERT_TRUE(request_window_close(session_->display(), windows[0]));
  ASSERT_TRUE(wait_until([&] { return main_windows(app.pid()).empty(); }, kWindowDeadline));

  // The tray's settings item shows it again; its quit item ends the process with status 0.
  std::optional<std::string> bus;
  ASSERT_TRUE(wait_until([&] { return (bus = bus_name_of(app.pid(), env())).has_value(); }, kWindowDeadline));
  const auto layout = run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path",
                                "/org/ayatana/NotificationItem/main/Menu", "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                               env());
  const auto id_of = [&](const std::string& label) -> std::string {
    const auto at = layout.out.find("'label': <'" + label + "'>");
    if (at == std::string::npos) return "";
    const auto open = layout.out.rfind("<(", at);
    return layout.out.substr(open + 2, layout.out.find(',', open) - open - 2);
  };
  const std::string ui = settings::default_ui_language();
  const auto click = [&](const std::string& id) {
    return run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path",
                     "/org/ayatana/NotificationItem/main/Menu", "--method", "com.canonical.dbusmenu.Event", "--", id,
                     "clicked", "<0>", "0"},
                    env());
  };
  const std::string settings_id = id_of(tray::tray_label("settings", ui));
  ASSERT_FALSE(settings_id.empty()) << layout.out;
  EXPECT_EQ(click(settings_id).status, 0);
  ASSERT_TRUE(wait_until([&] { return !main_windows(app.pid()).empty(); }, kWindowDeadline));

  // The interface-language item "English" stores the code and relabels the menu in place.
  const std::string english_id = id_of(tray::tray_label("ui-lang:en", ui));
  ASSERT_FALSE(english_id.empty());
  EXPECT_EQ(click(english_id).status, 0);
  ASSERT_TRUE(wait_until(
      [&] {
        return read_file(home() / ".velloquent" / "settings.json").find("\"ui_language\": \"en\"") != std::string::npos;
      },
      kWindowDeadline))
      << read_file(home() / ".velloquent" / "settings.json");
  ASSERT_TRUE(wait_until(
      [&] {
        const auto relabelled = run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path",
                                          "/org/ayatana/NotificationItem/main/Menu", "--method",
                                          "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                                         env());
        return relabelled.out.find("'label': <'Input History'>") != std::string::npos;
      },
      kWindowDeadline));

  const std::string quit_id = id_of(tray::tray_label("quit", ui));
  ASSERT_FALSE(quit_id.empty());
  click(quit_id);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), std::optional<int>(0));
}

TEST_F(VelloquentE2E, AHistoryDatabaseThatCannotBeOpenedEndsTheStart) {
  std::filesystem::create_directories(home() / ".velloquent" / "history.db" / "in-the-way");
  Child app = start();
  EXPECT_EQ(app.wait(kStartDeadline), std::optional<int>(101));
  const std::string err = read_file(root_.path() / "stderr-1.log");
  EXPECT_NE(err.find("error encountered during setup hook: Failed to init history DB: "), std::string::npos) << err;
  EXPECT_FALSE(started());
}

}  // namespace
}  // namespace velloquent::testing
