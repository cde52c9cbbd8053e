// The .env loader of start-up: the first ".env" found from a folder upward fills in the environment
// variables that are not already set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloquent::base {

// KEY=VALUE pairs of a .env text: blank lines and # comments skipped, an optional "export " prefix,
// values in single quotes taken as they stand, in double quotes with \n \t \" \\ escapes, bare values
// trimmed and cut at " #". Lines that are not assignments are skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Looks for ".env" in start and each parent up to the root, loads the first found without replacing
// variables already set, and returns its path. Any read error is ignored.
std::optional<std::filesystem::path> load_dotenv_upward(const std::filesystem::path& start);

}  // namespace velloquent::base
