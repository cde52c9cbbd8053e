#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "app/context.h"
#include "app/main_window.h"
#include "app/setup_app.h"
#include "app/start_flags.h"
#include "base/data_dir.h"
#include "base/dotenv.h"
#include "base/log.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/x11_platform.h"
#include "shell/gtk/gtk_app.h"
#include "shell/pages/embedded_pages.h"

namespace velloquent::app {

namespace {

// The status of a process ended by a fatal start-up error.
constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  base::logger(base::kTargetLib)->error("{}", message);
  base::logger(base::kTargetLib)->flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace

int run(int argc, char** argv) {
  // 1. Environment from the first .env upward; variables already set keep their values.
  std::error_code ec;
  base::load_dotenv_upward(std::filesystem::current_path(ec));

  // 2-3. Logs folder and the day's log file; a failure leaves the log on standard output.
  const auto logs = base::data_dir() / "logs";
  std::filesystem::create_directories(logs, ec);
  base::init_log_file(logs, base::log_file_stem_for_today());

  // 4-5. Plug-ins (clipboard, opener, global shortcuts, single instance, launch at login) come with
  //      the framework; the handlers and the setup step are registered with it.
  shell::gtk::GtkAppOptions options;
  options.application_id = "com.velloquent.app";
  // The Linux platform facilities go into managed state before the setup step, which uses them.
  options.setup = [](shell::App& app) {
    app.state().manage(platform::x11::make_linux_platform());
    app.state().manage(platform::linux_impl::make_pulse_audio_host());
    return setup_app(app);
  };
  options.on_window_event = on_main_window_event;
  options.on_run_event = on_run_event;
  options.on_second_instance = on_second_instance;
  options.on_setup_error = [](const std::string& message) { fatal(message); };

  // 6. The context on its own thread with an 8 MiB stack.
  std::optional<std::expected<AppContext, std::string>> context;
  if (!run_on_sized_thread(kContextThreadStack, [&] { context = build_context(shell::embedded_pages()); })) {
    fatal("failed to spawn the context thread with an 8 MiB stack");
  }
  if (!context || !*context) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 context ? (*context).error().c_str() : "no result");
    std::_Exit(kFatalExitStatus);
  }
  options.pages = (*context)->pages;
  // Automation only under its flag: a WebDriver session can then drive every page.
  options.automation.allowed = parse_start_flags(std::span<char* const>(argv, static_cast<std::size_t>(argc))).automation;
  options.automation.name = (*context)->product_name;
  options.automation.version = (*context)->version;

  // 7-8. Build (the setup step runs there) and the event loop on this thread.
  return shell::gtk::run_gtk_app(std::move(options), argc, argv);
}

}  // namespace velloquent::app
