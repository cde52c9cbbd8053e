// The release manifest: a JSON object with `version`, `notes`, `pub_date` and `platforms`, the last
// keyed by platform ("linux-x86_64", "linux-aarch64") with each package's `url` and `signature`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velloquent::updater {

// The platform key of this build, or empty where no package is published for it.
std::string_view current_platform();

// What the manifest says about one release for one platform.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package's https address
  std::string signature;  // base64 text of its minisign signature file
};

// Reads the manifest for the given platform. Every problem (not JSON, a missing or mistyped field,
// no package for the platform) is an error text.
std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace velloquent::updater
