// The per-user data directory (~/.velloquent) and the one-time move of the legacy ~/.quorbin.
#pragma once

#include <filesystem>

namespace velloquent::base {

// The base directory under which the data directory lives: $HOME, else the password database's home,
// else the relative path ".velloquent".
std::filesystem::path home_base_dir();

// The data directory. Never fails and never creates it; moves ~/.quorbin into place when only the
// legacy directory exists.
std::filesystem::path data_dir();

}  // namespace velloquent::base
