// A small program on the real GTK framework for the end-to-end tests: one window showing a test page
// that calls commands and listens to an event, and a global shortcut given on the command line. What
// happens is printed to standard output, one line each.
//   shell_host <application id> <shortcut>
#include <cstdio>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/gtk/gtk_app.h"
#include "support/host_output.h"

namespace velloquent::shell {
AssetTable host_test_pages();
}

namespace {

using namespace velloquent::shell;

using velloquent::testing::say;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shell_host <application id> <shortcut>\n");
    return 2;
  }
  const std::string shortcut_text = argv[2];
  gtk::GtkAppOptions options;
  options.application_id = argv[1];
  options.pages = host_test_pages();
  options.setup = [shortcut_text](App& app) -> std::expected<void, std::string> {
    app.commands().add("echo", CommandRun::Sync, [](const CommandCall& call) -> CommandResult { return call.args_json; });
    app.commands().add("fails", CommandRun::Async,
                       [](const CommandCall&) -> CommandResult { return std::unexpected(std::string("it failed")); });
    app.commands().add("emit_pong", CommandRun::Async, [](const CommandCall& call) -> CommandResult {
      call.app.emit("pong", R"({"n":42})");
      return std::string("null");
    });
    app.commands().add("report", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("REPORT " + call.args_json);
      return std::string("null");
    });
    app.commands().add("moved", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("MOVED " + call.args_json);
      return std::string("null");
    });
    app.commands().add("still_here", CommandRun::Sync, [](const CommandCall&) -> CommandResult {
      say("STILL_HERE");
      return std::string("null");
    });
    app.commands().add("inline_ran", CommandRun::Sync, [](const CommandCall&) -> CommandResult {
      say("INLINE_RAN");
      return std::string("null");
    });
    app.commands().add("stale_settled", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("STALE_SETTLED " + call.args_json);
      return std::string("null");
    });
    app.commands().add("second", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("SECOND " + call.args_json);
      return std::string("null");
    });
    // The first document's call is held; when the second document calls, the held reply goes out
    // first (to a document that is gone), then the second document's own.
    auto held = std::make_shared<Reply>();
    app.commands().add_replying("held", [held](const CommandCall&, Reply reply) { *held = std::move(reply); });
    app.commands().add_replying("held2", [held](const CommandCall&, Reply reply) {
      if (*held) (*held)(std::string("\"from the first document\""));
      reply(std::string("\"from the second document\""));
    });
    WindowConfig config;
    config.label = "main";
    config.url = "/test.html";
    config.title = "shell host";
    config.width = 400;
    config.height = 300;
    if (auto window = app.build_window(config); !window) return std::unexpected(window.error());
    // Before the page has loaded: held for it until it listens.
    app.emit("early", "1");
    app.emit("early", "2");

    auto shortcut = app.global_shortcuts().parse(shortcut_text);
    if (!shortcut) return std::unexpected(shortcut.error());
    auto registered = app.global_shortcuts().register_shortcut(*shortcut, [](const Shortcut&, ShortcutState state) {
      say(state == ShortcutState::Pressed ? "SHORTCUT pressed" : "SHORTCUT released");
    });
    if (!registered) return std::unexpected(registered.error());
    say("READY");
    return {};
  };
  return gtk::run_gtk_app(std::move(options), 1, argv);
}
