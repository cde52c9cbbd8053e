// The executable inside a verified update package: the package is either the executable itself (an
// ELF file) or a gzip-compressed tar archive holding it at its top level under its own file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::updater {

// The executable's bytes. file_name is the running executable's name, looked for in an archive;
// max_bytes bounds what an archive may unpack to.
std::expected<std::vector<std::uint8_t>, std::string> executable_from_package(std::span<const std::uint8_t> package,
                                                                              std::string_view file_name,
                                                                              std::size_t max_bytes);

// Whether an executable is built for the machine this process runs on: same ELF class, byte order
// and machine as the running executable's own header.
std::expected<void, std::string> check_runs_here(std::span<const std::uint8_t> executable);

}  // namespace velloquent::updater
