#include "updater/update_check.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "base/log.h"
#include "shell/app.h"
#include "updater/blocking.h"
#include "updater/update_client.h"

namespace velloquent::updater {

namespace {

namespace asio = boost::asio;

auto log() { return base::logger(base::kTargetUpdater); }

// Clears CHECKING when the check ends, on every path, also when the task is torn down at quit.
struct CheckingReset {
  CheckingReset() = default;
  CheckingReset(const CheckingReset&) = delete;
  CheckingReset& operator=(const CheckingReset&) = delete;
  ~CheckingReset() { CHECKING.store(false); }
};

std::string version_payload(const std::string& version) { return nlohmann::json{{"version", version}}.dump(); }

std::string announced_total(std::optional<std::uint64_t> total) {
  return total ? fmt::format("Some({})", *total) : std::string("None");
}

// Blocking work whose exceptions (out of memory, a library's own) come back as error values.
template <class F>
auto guarded(F fn) {
  return [fn = std::move(fn)]() -> std::invoke_result_t<F&> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::shared_ptr<UpdaterConfig> config_of(shell::App& app) {
  if (auto config = app.state().get<UpdaterConfig>()) {
    return config;
  }
  app.state().manage(std::make_shared<UpdaterConfig>(built_updater_config()));
  return app.state().get<UpdaterConfig>();
}

std::shared_ptr<UpdateState> state_of(shell::App& app) {
  if (auto state = app.state().get<UpdateState>()) {
    return state;
  }
  app.state().manage(std::make_shared<UpdateState>());
  return app.state().get<UpdateState>();
}

asio::awaitable<std::expected<void, std::string>> check_and_download(shell::App& app) {
  // One check at a time.
  bool idle = false;
  if (!CHECKING.compare_exchange_strong(idle, true)) {
    log()->info("Updater: check already in progress, skipping");
    co_return std::expected<void, std::string>{};
  }
  const CheckingReset reset;
  log()->info("Updater: checking for updates...");

  const auto config = config_of(app);
  const auto state = state_of(app);
  asio::io_context& runtime = app.runtime();
  // Transfers end as soon as the runtime stops (the application quits).
  const CancelCheck quitting = [&runtime] { return runtime.stopped(); };

  // Build the updater and read the manifest.
  auto built = UpdateClient::build(*config);
  if (!built) {
    co_return std::unexpected(built.error());
  }
  const auto client = std::make_shared<const UpdateClient>(std::move(*built));
  // The work is a named value: GCC 12 mishandles temporaries with captures inside a co_await.
  auto read_manifest = guarded([client, quitting] { return client->check(quitting); });
  auto found = co_await on_blocking_pool(app.blocking_pool(), std::move(read_manifest));
  if (!found) {
    co_return std::unexpected(found.error());
  }
  // Up to date.
  if (!found->has_value()) {
    log()->info("Updater: already up to date");
    co_return std::expected<void, std::string>{};
  }
  // A newer release.
  const Release release = std::move(**found);
  const std::string& v = release.version;
  log()->info("Updater: new version available: {}", v);

  // The same version already held: nothing more to do.
  bool already_held = false;
  {
    std::lock_guard lock(state->mutex);
    already_held = state->pending && state->pending->release.version == v;
  }
  if (already_held) {
    log()->info("Updater: v{} already downloaded, skipping", v);
    co_return std::expected<void, std::string>{};
  }

  // Announce, then download; the bytes come back only once their signature has verified.
  app.emit("update-available", version_payload(v));
  const ChunkCallback on_chunk = [](std::size_t chunk, std::optional<std::uint64_t> total) {
    log()->debug("Updater: downloaded {} / {} bytes", chunk, announced_total(total));
  };
  // The transfer's end is logged as it happens, so a package whose signature then fails shows both.
  const std::function<void()> on_finished = [] { log()->info("Updater: download complete"); };
  auto fetch_package = guarded([client, release, on_chunk, on_finished, quitting] {
    return client->download(release, on_chunk, on_finished, quitting);
  });
  auto bytes = co_await on_blocking_pool(app.blocking_pool(), std::move(fetch_package));
  if (!bytes) {
    co_return std::unexpected(bytes.error());
  }

  // Hold it, replacing an older one.
  {
    std::lock_guard lock(state->mutex);
    state->pending = PendingUpdate{release, std::move(*bytes)};
  }
  app.emit("update-downloaded", version_payload(v));
  log()->info("Updater: v{} ready to install", v);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> run_update_check(shell::App& app) {
  const UpdaterTimings timings = config_of(app)->timings;
  co_await sleep_for(timings.first_check_delay);
  while (true) {
    if (auto done = co_await check_and_download(app); !done) {
      log()->warn("Update check failed: {}", done.error());
    }
    co_await sleep_for(timings.check_interval);
  }
}

}  // namespace velloquent::updater
