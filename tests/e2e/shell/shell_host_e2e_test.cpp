// The GTK framework in a small host program: a page served from the app scheme calls commands and
// receives an event through the bridge, and a global shortcut fires for real X key events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/app/desktop_tools.h"
#include "support/process.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

constexpr auto kLineDeadline = std::chrono::seconds(30);

class ShellHostE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  std::map<std::string, std::string> env() const {
    auto e = session_->environment();
    e["HOME"] = home_.path().string();
    e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    // No desktop handlers: an address handed to the system browser goes nowhere.
    e["XDG_DATA_DIRS"] = (home_.path() / "no-handlers").string();
    e["XDG_DATA_HOME"] = (home_.path() / "no-handlers").string();
    return e;
  }

  Child start(const std::string& shortcut) {
    const char* host = std::getenv("VELLOQUENT_SHELL_HOST");
    EXPECT_NE(host, nullptr);
    Child::Options options;
    options.env = env();
    options.pipe_stdout = true;
    options.stderr_file = home_.path() / "stderr.log";
    // An application id of its own, so that no other run takes this one for a second instance.
    return Child::spawn({host, "com.velloquent.test.host" + std::to_string(::getpid()) + std::to_string(runs_++), shortcut},
                        options);
  }

  // The next line that starts with prefix (or, with anywhere set, holds it), skipping others.
  std::optional<std::string> next_line(Child& child, const std::string& prefix, bool anywhere = false) {
    const auto deadline = std::chrono::steady_clock::now() + kLineDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_stdout_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (anywhere ? line->find(prefix) != std::string::npos : line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  bool seen_line_starting(const std::string& prefix) const {
    for (const auto& line : seen_) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }

  std::vector<std::string> seen_;

  static inline XSession* session_ = nullptr;
  TempDir home_;
  int runs_ = 0;
};

TEST_F(ShellHostE2E, APageOfTheAppSchemeInvokesCommandsAndReceivesEvents) {
  Child host = start("Ctrl+Shift+J");
  const auto line = next_line(host, "REPORT ");
  ASSERT_TRUE(line.has_value()) << read_file(home_.path() / "stderr.log");
  const auto report = nlohmann::json::parse(line->substr(7));
  EXPECT_EQ(report["echo"], nlohmann::json::parse(R"({"a":1,"s":"x"})"));
  EXPECT_EQ(report["unknown"], "Command no_such not found");
  EXPECT_EQ(report["fails"], "it failed");
  EXPECT_EQ(report["index_status"], 200);
  EXPECT_EQ(report["missing_status"], 404);
  EXPECT_EQ(report["clipboard"], "ok");
  EXPECT_EQ(report["module"], "module loaded");  // module scripts, as the built frontend uses
  EXPECT_EQ(report["scale"], 1);
  EXPECT_TRUE(report["position"].is_object()) << report.dump();
  EXPECT_EQ(report["event"], nlohmann::json::parse(R"({"n":42})"));
  // Our pages run only scripts of our own origin.
  EXPECT_EQ(report["inline_script_ran"], false);
  // Events emitted before the page loaded reach its first listener, in order.
  EXPECT_EQ(report["early"], nlohmann::json::parse("[1,2]"));

  // The first document's reply, answered after it was gone, settles nothing in the second one.
  const auto second = next_line(host, "SECOND ");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(nlohmann::json::parse(second->substr(7))["settled"], "from the second document");

  // A script's navigation to another origin is refused and not handed to the system browser.
  EXPECT_TRUE(
      next_line(host, "Navigation to https://example.invalid/elsewhere refused: not started by the user", true)
          .has_value());
  EXPECT_TRUE(next_line(host, "STILL_HERE").has_value());

  // A click on a link to another origin is the user's: that one goes to the system browser.
  const auto window_ids = visible_windows(host.pid(), "^shell host$", env());
  ASSERT_EQ(window_ids.size(), 1u);
  ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", window_ids[0], "100", "100", "click", "1"}, env()).status, 0);
  EXPECT_TRUE(next_line(host, "Could not open https://example.invalid/clicked in the system browser", true).has_value());
  EXPECT_FALSE(seen_line_starting("INLINE_RAN"));
  EXPECT_FALSE(seen_line_starting("STALE_SETTLED"));
  for (const auto& seen : seen_) EXPECT_EQ(seen.find("Could not open https://example.invalid/elsewhere"), std::string::npos);

  // The window's own page hears that it moved, with its outer position.
  ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", window_ids[0], "200", "150"}, env()).status, 0);
  const auto moved = next_line(host, "MOVED ");
  ASSERT_TRUE(moved.has_value());
  const auto position = nlohmann::json::parse(moved->substr(6));
  EXPECT_TRUE(position["x"].is_number() && position["y"].is_number()) << *moved;
}

TEST_F(ShellHostE2E, AGlobalShortcutFiresOncePerPressAndRelease) {
  Child host = start("CmdOrCtrl+Shift+K");
  ASSERT_TRUE(next_line(host, "READY").has_value()) << read_file(home_.path() / "stderr.log");

  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+shift+k"}, env()).status, 0);
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT pressed"));
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT released"));

  // With NumLock on the grab still takes the combination; a held key gives one press.
  ASSERT_EQ(run_tool({"xdotool", "key", "Num_Lock"}, env()).status, 0);
  ASSERT_EQ(run_tool({"xdotool", "keydown", "ctrl+shift+k"}, env()).status, 0);
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT pressed"));
  ASSERT_EQ(run_tool({"xdotool", "keyup", "ctrl+shift+k"}, env()).status, 0);
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT released"));
  run_tool({"xdotool", "key", "Num_Lock"}, env());

  // And with CapsLock on.
  ASSERT_EQ(run_tool({"xdotool", "key", "Caps_Lock"}, env()).status, 0);
  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+shift+k"}, env()).status, 0);
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT pressed"));
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT released"));
  run_tool({"xdotool", "key", "Caps_Lock"}, env());

  // Another combination on the same key is not ours.
  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+k", "ctrl+shift+k"}, env()).status, 0);
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT pressed"));
  EXPECT_EQ(next_line(host, "SHORTCUT"), std::optional<std::string>("SHORTCUT released"));
}

}  // namespace
}  // namespace velloquent::testing
