/*
 * Implements the updater's entry points on top of the check task and the client. init_updater puts
 * the configuration and state in place and starts the detached background check. check_for_update
 * runs one guarded check and then reports the version held in the shared state. restart_to_update
 * installs the held package under the state mutex and then hands the process over to the new
 * executable.
 */
#include "updater/updater.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <exception>
#include <filesystem>

#include "audio/recorder.h"
#include "base/log.h"
#include "shell/app.h"
#include "updater/restart.h"
#include "updater/update_check.h"
#include "updater/update_client.h"

namespace velloquent::updater {

namespace asio = boost::asio;

void init_updater(shell::App& app) {
  (void)config_of(app);
  (void)state_of(app);
  // Detached: nothing observes the task's result, and the task itself runs forever.
  asio::co_spawn(app.runtime(), run_update_check(app), asio::detached);
  base::logger(base::kTargetUpdater)->info("Updater: initialized");
}

asio::awaitable<std::expected<std::optional<std::string>, std::string>> check_for_update(shell::App& app) {
  if (auto done = co_await check_and_download(app); !done) {
    co_return std::unexpected(done.error());
  }
  const auto state = state_of(app);
  std::optional<std::string> version;
  {
    std::lock_guard lock(state->mutex);
    // Read under the lock; if this check found nothing new, a package held from an earlier check
    // is still reported.
    if (state->pending) version = state->pending->release.version;
  }
  co_return version;
}

std::expected<void, std::string> restart_to_update(shell::App& app, audio::AudioRecorder& recorder) {
  if (recorder.is_recording()) {
    return std::unexpected(std::string("Recording in progress"));
  }
  const auto state = state_of(app);
  // Held from the pending test through the install, so a concurrent check cannot replace the
  // package while it is being written.
  std::unique_lock lock(state->mutex);
  if (!state->pending) {
    // Nothing held: succeeds without doing anything.
    return {};
  }
  auto client = UpdateClient::build(*config_of(app));
  if (!client) {
    return std::unexpected(client.error());
  }
  auto args = own_arguments();
  if (!args) {
    return std::unexpected(fmt::format("Failed to restart: {}", args.error()));
  }
  // Installed while holding the lock; a failure keeps the update for another try.
  std::expected<std::filesystem::path, std::string> installed;
  try {
    installed = client->install(state->pending->bytes);
  } catch (const std::exception& e) {
    installed = std::unexpected(fmt::format("Failed to install the update: {}", e.what()));
  }
  if (!installed) {
    return std::unexpected(installed.error());
  }
  // Cleared only once the install has succeeded; every earlier failure keeps the package for
  // another try.
  state->pending.reset();
  lock.unlock();
  // The user's clipboard, if we hold it, goes to the clipboard manager before this process is gone.
  app.clipboard().store_for_exit();
  // replace_process returns only when it fails, and its text becomes the error.
  return std::unexpected(fmt::format("Failed to restart: {}", replace_process(*installed, *args)));
}

}  // namespace velloquent::updater
