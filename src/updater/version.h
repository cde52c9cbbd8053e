// Semantic Versioning 2.0 version texts: parsing and precedence. Build metadata is kept for display
// but takes no part in the order; a pre-release orders below its release.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // after "+", ignored by the order
};

// Parses "MAJOR.MINOR.PATCH[-pre.release][+build]" strictly (no leading zeros, no "v" prefix).
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: less, equal or greater. Versions that differ only in build metadata are equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velloquent::updater
