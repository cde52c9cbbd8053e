// Placeholder until the updater lands: no check ever finds an update.
#include "updater/updater.h"

namespace velloquent::updater {

void init_updater(shell::App&) {}

boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> check_for_update(shell::App&) {
  co_return std::optional<std::string>{};
}

std::expected<void, std::string> restart_to_update(shell::App&, audio::AudioRecorder&) { return {}; }

}  // namespace velloquent::updater
