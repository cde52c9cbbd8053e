// The self-updater: a background check of the release manifest (10 s after start, then every four
// hours), a verified download held in memory until the user asks to install, and the install and
// restart. The two command bodies below are what the pages reach through the command table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

namespace velloquent::shell {
class App;
}
namespace velloquent::audio {
class AudioRecorder;
}

namespace velloquent::updater {

// Places the updater state in managed state and starts the background check on the runtime.
void init_updater(shell::App& app);

// `check_for_update`: runs one check now; the pending update's version, or nothing.
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> check_for_update(shell::App& app);

// `restart_to_update`: "Recording in progress" while recording; otherwise installs the held update
// and restarts (does not return on success). Without a held update it answers nothing.
std::expected<void, std::string> restart_to_update(shell::App& app, audio::AudioRecorder& recorder);

}  // namespace velloquent::updater
