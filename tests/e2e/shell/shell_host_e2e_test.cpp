// The GTK framework in a small host program: a page served from the app scheme calls commands and
// receives an event through the bridge, and a global shortcut fires for real X key events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e_tools.h"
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

  // The next line that starts with prefix, skipping others.
  static std::optional<std::string> next_line(Child& child, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kLineDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_stdout_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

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

  // A navigation to another origin is handed to the system browser and the page stays.
  const auto handed = next_line(host, "[");
  ASSERT_TRUE(handed.has_value());
  EXPECT_NE(handed->find("Could not open https://example.invalid/elsewhere in the system browser"), std::string::npos)
      << *handed;
  EXPECT_TRUE(next_line(host, "STILL_HERE").has_value());

  // The window's own page hears that it moved, with its outer position.
  const auto windows = visible_windows(host.pid(), "^shell host$", env());
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_EQ(run_tool({"xdotool", "windowmove", "--sync", windows[0], "200", "150"}, env()).status, 0);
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
