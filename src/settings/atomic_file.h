// Whole-file replacement that never leaves a half-written file behind: the new content goes to a
// temporary file beside the target, is flushed to disk, and is then renamed over the target.
// Internal to the settings module.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velloquent::settings::detail {

// Replaces the content of path (following a symbolic link at path to its target). A new file gets
// permission bits 0666 before the umask; an existing file keeps its permission bits. On failure the
// old file is untouched and the error is the system's description.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path, std::string_view content);

}  // namespace velloquent::settings::detail
