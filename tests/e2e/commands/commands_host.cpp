// A host program for the command layer's end-to-end test: the real dispatcher, bodies, history store
// and Linux platform on the GTK framework, with one window showing a test page of our scheme. What
// happens is printed to standard output, one line each.
//   commands_host <application id>
#include <cstdio>
#include <string>

#include "app/setup_app.h"
#include "base/data_dir.h"
#include "commands/dispatcher.h"
#include "commands/web_window.h"
#include "dictation/platform_binding.h"
#include "history/history.h"
#include "platform/linux/x11_platform.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/gtk/gtk_app.h"
#include "support/host_output.h"

namespace velloquent::shell {
AssetTable commands_test_pages();
}

namespace {

using namespace velloquent;
using namespace velloquent::shell;

using velloquent::testing::say;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commands_host <application id>\n");
    return 2;
  }
  gtk::GtkAppOptions options;
  options.application_id = argv[1];
  options.pages = commands_test_pages();
  options.setup = [](App& app) -> std::expected<void, std::string> {
    app.state().manage(platform::x11::make_linux_platform());
    auto history = history::HistoryManager::open(base::data_dir());
    if (!history) return std::unexpected(history.error());
    app.state().manage(*history);
    app.state().manage(std::make_shared<commands::WebWindowState>());
    app.state().manage(dictation::make_services(app));
    commands::register_commands(app, app::command_services());
    app.commands().add("report", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("REPORT " + call.args_json);
      return std::string("null");
    });
    app.commands().add("report_progress", CommandRun::Sync, [](const CommandCall& call) -> CommandResult {
      say("PROGRESS " + call.args_json);
      return std::string("null");
    });
    // Only a call that got through the bridge from the subframe would reach this.
    app.commands().add("frame_reached", CommandRun::Sync, [](const CommandCall&) -> CommandResult {
      say("FRAME_REACHED");
      return std::string("null");
    });
    WindowConfig config;
    config.label = "main";
    config.url = "/commands.html";
    config.title = "commands host";
    config.width = 400;
    config.height = 300;
    if (auto window = app.build_window(config); !window) return std::unexpected(window.error());
    say("READY");
    return {};
  };
  return gtk::run_gtk_app(std::move(options), 1, argv);
}
