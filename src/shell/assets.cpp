/*
 * Serves built-in web assets: find_asset normalizes a request path and looks it up by exact match
 * in a table, and mime_for_path picks a content type from the file suffix.
 */
#include "shell/assets.h"

#include <array>
#include <string>
#include <utility>

namespace velloquent::shell {

std::optional<Asset> find_asset(AssetTable table, std::string_view request_path) {
  // The query and fragment are ignored, so "app.js?v=2" looks up "/app.js".
  if (const auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos) {
    request_path = request_path.substr(0, cut);
  }
  std::string path(request_path.empty() ? "/" : request_path);
  if (path.front() != '/') {
    path.insert(path.begin(), '/');
  }
  // A directory path maps to its index page, and an empty path becomes "/index.html".
  if (path.back() == '/') {
    path += "index.html";
  }
  for (const auto& asset : table) {
    if (asset.path == path) {
      return asset;
    }
  }
  return std::nullopt;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  // The first matching suffix wins and case matters, so "A.HTML" falls through to the generic
  // type.
  for (const auto& [ext, mime] : kTypes) {
    if (path.ends_with(ext)) {
      return mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace velloquent::shell
