// The pages the real velloquent serves are the ones the page build produced in this tree (not the
// placeholder), read through the main window's webview.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "driven_app.h"
#include "support/process.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

using nlohmann::json;

// The text the app serves at path, fetched by the main window's page.
constexpr const char* kFetch = R"JS(
  const done = arguments[1];
  fetch(arguments[0]).then((r) => r.text()).then(done, (e) => done({ error: String(e) }));)JS";

TEST(EmbeddedPagesE2E, TheServedPagesAreTheBuiltPagesAndTheirScriptsLoad) {
  ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
  ASSERT_NE(std::getenv("VELLOQUENT_PAGES_DIR"), nullptr);
  ASSERT_STREQ(std::getenv("VELLOQUENT_PAGES_BUILT"), "ON") << "this tree embeds the placeholder pages";
  const std::filesystem::path dist = std::getenv("VELLOQUENT_PAGES_DIR");
  const std::filesystem::path placeholder = std::filesystem::path(std::getenv("VELLOQUENT_SOURCE_DIR")) / "ui" /
                                            "placeholder";
  // The home outlives the desktop: what the desktop's helpers write into it goes when it goes.
  TempDir root;
  XSession x;
  std::filesystem::create_directories(root.path() / "home");
  auto env = x.environment();
  env["HOME"] = (root.path() / "home").string();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  auto app = DrivenApp::start(std::getenv("VELLOQUENT_EXE"), env, root.path(), root.path() / "driver.log");
  ASSERT_TRUE(app.has_value()) << app.error() << read_file(root.path() / "driver.log");
  auto& session = (*app)->session();

  struct Page {
    std::string served;
    std::filesystem::path built;
    std::filesystem::path placeholder;
  };
  const Page pages[] = {
      {"/index.html", dist / "index.html", placeholder / "index.html"},
      {"/src/overlay/index.html", dist / "src/overlay/index.html", placeholder / "src/overlay/index.html"},
      {"/src/webwindow/index.html", dist / "src/webwindow/index.html", placeholder / "src/webwindow/index.html"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.served);
    auto served = session.execute_async(kFetch, json::array({page.served}));
    ASSERT_TRUE(served.has_value()) << served.error();
    ASSERT_TRUE(served->is_string()) << served->dump();
    const std::string built = read_file(page.built);
    ASSERT_FALSE(built.empty()) << page.built;
    EXPECT_EQ(served->get<std::string>(), built);
    EXPECT_NE(served->get<std::string>(), read_file(page.placeholder));
    // Each module script the page names is served as well.
    const std::regex script(R"re(<script type="module" crossorigin src="([^"]+)")re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(built, match, script)) << built;
    auto code = session.execute_async(kFetch, json::array({match[1].str()}));
    ASSERT_TRUE(code.has_value() && code->is_string()) << (code ? code->dump() : code.error());
    EXPECT_EQ(code->get<std::string>(), read_file(dist / match[1].str().substr(1)));
  }
  // The main page's script ran: its view is in the document.
  auto rendered = (*app)->wait_for("return document.getElementById('root').childElementCount > 0;");
  EXPECT_TRUE(rendered.has_value()) << rendered.error();
}

}  // namespace
}  // namespace velloquent::testing
