// Restarts the process as the executable now on disk, with the arguments it was started with. The
// process is replaced (execv) rather than spawned anew: a second process would hand its start to this
// one, which still holds the single-instance name, and then nothing would run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velloquent::updater {

// The arguments this process was started with, argv[0] included.
std::expected<std::vector<std::string>, std::string> own_arguments();

// Replaces the process with executable and args. Returns only on failure, with its cause.
std::string replace_process(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace velloquent::updater
