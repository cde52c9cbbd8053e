/*
 * Checks asset lookup on a small three-entry table and on the built-in pages. A query or fragment
 * is dropped, and the root or a path ending in '/' resolves to that folder's index.html. Any other
 * path must match exactly, case included. Types come from the file extension.
 */
#include <gtest/gtest.h>

#include <array>

#include "shell/assets.h"
#include "shell/pages/embedded_pages.h"

namespace velloquent::shell {
namespace {

// The table contents are arbitrary; the tests look only at paths, types and non-empty data.
constexpr unsigned char kIndex[] = {'<', 'p', '>'};
constexpr unsigned char kOverlay[] = {'o'};
constexpr unsigned char kScript[] = {'j'};
const std::array<Asset, 3> kTable{{
    {"/index.html", "text/html", kIndex},
    {"/src/overlay/index.html", "text/html", kOverlay},
    {"/assets/app-1.js", "text/javascript", kScript},
}};

TEST(Assets, PathsResolveToTheirFilesAndFoldersToTheirIndex) {
  const std::pair<const char*, const char*> found[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/?lang=en", "/index.html"},
      {"/src/overlay/index.html", "/src/overlay/index.html"},
      {"/src/overlay/", "/src/overlay/index.html"},
      {"/assets/app-1.js#x", "/assets/app-1.js"},
  };
  for (const auto& [request, path] : found) {
    const auto asset = find_asset(kTable, request);
    ASSERT_TRUE(asset.has_value()) << request;
    EXPECT_EQ(asset->path, path);
  }
}

TEST(Assets, UnknownPathsAreNotFound) {
  // A folder without its trailing slash, a ".." segment, different case and a folder without an
  // index all fail.
  for (const char* request : {"/missing.html", "/src/overlay", "/../index.html", "/INDEX.HTML", "/assets/"}) {
    EXPECT_FALSE(find_asset(kTable, request).has_value()) << request;
  }
}

TEST(Assets, MimeTypesFollowTheExtension) {
  EXPECT_EQ(mime_for_path("/a/b.html"), "text/html");
  EXPECT_EQ(mime_for_path("/x.js"), "text/javascript");
  EXPECT_EQ(mime_for_path("/x.css"), "text/css");
  EXPECT_EQ(mime_for_path("/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_for_path("/x.woff2"), "font/woff2");
  // An unknown extension falls back to application/octet-stream.
  EXPECT_EQ(mime_for_path("/x.bin"), "application/octet-stream");
}

TEST(Assets, TheBuiltInPagesHoldTheMainAndOverlayPages) {
  for (const char* path : {"/", "/src/overlay/index.html"}) {
    const auto page = find_asset(embedded_pages(), path);
    ASSERT_TRUE(page.has_value()) << path;
    EXPECT_EQ(page->mime, "text/html");
    EXPECT_FALSE(page->data.empty());
  }
}

}  // namespace
}  // namespace velloquent::shell
