/*
 * Parses version text by peeling off the parts from the right and compares versions by precedence.
 * parse_semver first splits off the build metadata at '+', then the pre-release at the first '-',
 * then requires exactly three numeric core fields. compare_precedence orders by the core numbers,
 * then ranks a release above a pre-release. Only then does it compare pre-release identifiers one
 * by one through compare_identifier.
 */
#include "updater/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace velloquent::updater {

namespace {

bool all_digits(std::string_view s) {
  // The empty string counts as non-numeric, so an empty part is never read as a number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept: "1..2" gives "1", "" and "2", which the identifier and digit checks then
// reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

std::expected<std::uint64_t, std::string> numeric_part(std::string_view part, std::string_view text) {
  // A leading zero is rejected ("01"), but a lone "0" is accepted.
  if (!all_digits(part) || (part.size() > 1 && part.front() == '0')) {
    return std::unexpected(fmt::format("not a semantic version: \"{}\"", text));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // More digits than a 64-bit value holds (for example 21 nines) makes from_chars report out of
  // range, and the text is rejected.
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected(fmt::format("not a semantic version: \"{}\"", text));
  }
  return value;
}

// Identifiers of a pre-release: numeric ones compare as numbers and below alphanumeric ones.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) {
      return a.size() <=> b.size();  // no leading zeros: the longer one is larger
    }
    // Equal lengths and no leading zeros make string order match numeric order: "12" is less than
    // "19".
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) {
    return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto bad = [&] { return std::unexpected(fmt::format("not a semantic version: \"{}\"", text)); };
  std::string_view rest = text;
  SemVer out;
  // The build part is split off first, so a '-' inside it is not taken as a pre-release:
  // "1.0.0+build-5" keeps "build-5" as build metadata.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (const auto id : split_dots(build)) {
      if (!identifier_chars(id)) {
        return bad();
      }
    }
    out.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Splits at the first '-' only, so later hyphens stay inside identifiers: "1.0.0-rc-1.2" gives
  // "rc-1" and "2".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto id : split_dots(rest.substr(dash + 1))) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id.front() == '0')) {
        return bad();
      }
      out.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) {
    return bad();
  }
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = numeric_part(core[i], text);
    if (!value) {
      return std::unexpected(value.error());
    }
    *fields[i] = *value;
  }
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  // Lexicographic tuple order: 1.10.0 is greater than 1.9.5 because the minor fields decide (10
  // against 9).
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) {
    return c;
  }
  // A release outranks every pre-release of the same version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release against a pre-release compares true against false, so 1.0.0 is greater than
    // 1.0.0-alpha.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list wins: "alpha" is less than "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velloquent::updater
