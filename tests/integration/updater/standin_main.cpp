// A program that stands in for the application in restart tests. Every start prints its role and
// arguments. The "current" build, given --update, checks for a release, then asks for the restart to
// the update, saying when the clipboard is stored for the exit; the "next" build only reports and
// exits. The test hands the current build its release address and key through
// UPDATER_STANDIN_ENDPOINT and UPDATER_STANDIN_PUBKEY, which it places as the updater's
// configuration; without them it checks with the configuration it was built with.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/recorder.h"
#include "base/log.h"
#include "platform/fake/audio_fake.h"
#include "shell/headless/headless_app.h"
#include "updater/config.h"
#include "updater/updater.h"

namespace {

constexpr auto kCheckDeadline = std::chrono::seconds(60);
constexpr int kRestartFailed = 3;
constexpr int kCheckFailed = 4;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velloquent;
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
  say(std::string("standin ") + STANDIN_ROLE + " args: " + args);
  if (std::string(STANDIN_ROLE) != "current" || argc < 2 || std::string(argv[1]) != "--update") {
    return 0;
  }
  base::set_log_stdout(false);
  shell::headless::HeadlessApp app;
  audio::AudioRecorder recorder(std::make_shared<platform::fake::FakeAudioHost>());
  const char* endpoint = std::getenv("UPDATER_STANDIN_ENDPOINT");
  const char* key = std::getenv("UPDATER_STANDIN_PUBKEY");
  if (endpoint != nullptr && key != nullptr) {
    auto config = updater::built_updater_config();
    config.endpoint = endpoint;
    config.public_key = key;
    app.state().manage(std::make_shared<updater::UpdaterConfig>(std::move(config)));
  }
  app.on_clipboard_store([] { say("clipboard stored"); });
  auto future = boost::asio::co_spawn(app.runtime(), updater::check_for_update(app), boost::asio::use_future);
  if (future.wait_for(kCheckDeadline) != std::future_status::ready) {
    say("check: no answer");
    return kCheckFailed;
  }
  const auto checked = future.get();
  if (!checked) {
    say("check failed: " + checked.error());
    return kCheckFailed;
  }
  say("checked: " + checked->value_or("none"));
  const auto restarted = updater::restart_to_update(app, recorder);
  say(restarted ? std::string("restart: nothing to install") : "restart failed: " + restarted.error());
  return kRestartFailed;
}
