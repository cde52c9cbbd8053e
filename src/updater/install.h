// Replaces an executable on disk in one step: the new bytes go into a temporary file in the same
// folder, made executable and synced, then renamed over the old file. Any failure leaves the old file
// as it was and removes the temporary one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velloquent::updater {

// The file the running process was started from.
std::expected<std::filesystem::path, std::string> running_executable();

// Writes bytes over target atomically (see above). A folder we may not write into is reported as an
// installation the user cannot update in place.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace velloquent::updater
