/*
 * Turns release-manifest JSON into a Release for one platform and gives this build's platform key.
 * parse_manifest checks that the document is an object, then reads three text fields. It then
 * finds the platform's entry and reads its two text fields through text_field. The first problem
 * found is returned as an error text.
 */
#include "updater/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velloquent::updater {

namespace {

using nlohmann::json;

// Upper-cases an ASCII first letter, so "the release manifest lacks ..." begins with "The"; the
// text built from where starts in lower case.
std::string capitalized(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return text;
}

std::expected<std::string, std::string> text_field(const json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return std::unexpected(capitalized(fmt::format("{} lacks the field \"{}\"", where, key)));
  }
  if (!it->is_string()) {
    return std::unexpected(fmt::format("The field \"{}\" of {} is not a string", key, where));
  }
  return it->get<std::string>();
}

}  // namespace

std::string_view current_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  // Other targets get an empty key, which parse_manifest rejects as naming no package.
  return "";
#endif
}

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  // A null callback and false turn off exceptions, so bad input yields a discarded value instead
  // of a throw.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return std::unexpected(std::string("The release manifest is not JSON"));
  }
  if (!doc.is_object()) {
    return std::unexpected(std::string("The release manifest is not a JSON object"));
  }
  constexpr std::string_view kManifest = "the release manifest";
  Release out;
  // Each pair points at a member of out, and the members are filled in order; the first missing or
  // non-string field ends the parse.
  for (auto [key, field] : {std::pair{"version", &out.version}, {"notes", &out.notes}, {"pub_date", &out.pub_date}}) {
    auto value = text_field(doc, key, kManifest);
    if (!value) {
      return std::unexpected(value.error());
    }
    *field = std::move(*value);
  }
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end()) {
    return std::unexpected(capitalized(fmt::format("{} lacks the field \"platforms\"", kManifest)));
  }
  if (!platforms->is_object()) {
    return std::unexpected(fmt::format("The field \"platforms\" of {} is not an object", kManifest));
  }
  const auto entry = platforms->find(std::string(platform));
  // An empty platform is refused even if the manifest has an empty key.
  if (platform.empty() || entry == platforms->end()) {
    return std::unexpected(fmt::format("The release manifest names no package for the platform \"{}\"", platform));
  }
  if (!entry->is_object()) {
    return std::unexpected(fmt::format("The package entry for \"{}\" of the release manifest is not an object", platform));
  }
  const std::string where = fmt::format("the package entry for \"{}\"", platform);
  for (auto [key, field] : {std::pair{"url", &out.url}, {"signature", &out.signature}}) {
    auto value = text_field(*entry, key, where);
    if (!value) {
      return std::unexpected(value.error());
    }
    *field = std::move(*value);
  }
  return out;
}

}  // namespace velloquent::updater
