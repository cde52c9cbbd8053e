// One guarded release check with its download (check_and_download) and the background task that runs
// it on the configured schedule (run_update_check). Both are coroutines on the app's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "updater/config.h"
#include "updater/update_state.h"

namespace velloquent::shell {
class App;
}

namespace velloquent::updater {

// The managed configuration and state, placed on first use when absent.
std::shared_ptr<UpdaterConfig> config_of(shell::App& app);
std::shared_ptr<UpdateState> state_of(shell::App& app);

// Runs one check unless another runs (then returns at once without error). A newer release is
// announced, downloaded, verified and held; every failure is returned and leaves the state as it was.
boost::asio::awaitable<std::expected<void, std::string>> check_and_download(shell::App& app);

// The background task: first check after the first delay, then one per interval; never ends.
boost::asio::awaitable<void> run_update_check(shell::App& app);

}  // namespace velloquent::updater
