// The pages built into the executable: a table of (path, MIME type, bytes) generated at build time,
// looked up by the path of an app URL. Nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velloquent::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  std::string_view mime;
  std::span<const unsigned char> data;
};

using AssetTable = std::span<const Asset>;

// The asset for a request path: "/" and folder paths ending in "/" take their "index.html"; a query
// or fragment is ignored. nullopt answers 404.
std::optional<Asset> find_asset(AssetTable table, std::string_view request_path);

// The MIME type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view mime_for_path(std::string_view path);

}  // namespace velloquent::shell
