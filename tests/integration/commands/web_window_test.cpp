// The web-address commands: the address choice, remembering an address, and the two commands of an
// embedded web window that nothing creates.
#include "command_fixture.h"
#include "commands/web_window.h"

namespace velloquent::commands::test {
namespace {

using shell::CommandResult;

// The answer of a body that returns nothing: JSON null as text.
const CommandResult kNull = std::string("null");

// The order is web_url, then a remembered address if one is set, even an empty one, then the first
// service's address, even an empty one; about:blank only when there are no services.
TEST(WebAddress, TheFirstMatchWins) {
  struct Case {
    const char* name;
    std::string web_url;
    std::optional<std::string> web_window_url;
    std::vector<settings::AiServiceConfig> services;
    std::string chosen;
  };
  const settings::AiServiceConfig first{"A", "https://a.example/", ""};
  const settings::AiServiceConfig empty_url{"E", "", ""};
  // A set but empty remembered address is chosen as it is, and an empty first service address wins
  // over a later one that is set.
  const Case cases[] = {
      {"web_url first", "https://w.example/", "https://n.example/", {first}, "https://w.example/"},
      {"remembered address", "", "https://n.example/", {first}, "https://n.example/"},
      {"remembered but empty", "", "", {first}, ""},
      {"first service", "", std::nullopt, {first, empty_url}, "https://a.example/"},
      {"first service without address", "", std::nullopt, {empty_url, first}, ""},
      {"nothing", "", std::nullopt, {}, "about:blank"},
  };
  for (const auto& c : cases) {
    auto s = settings::default_settings();
    s.web_url = c.web_url;
    s.web_window_url = c.web_window_url;
    s.ai_services = c.services;
    EXPECT_EQ(choose_web_address(s), c.chosen) << c.name;
  }
}

TEST_F(CommandTest, OpenAndNavigateHandTheAddressToTheOpener) {
  // Blank web_url and no services, so the first open falls through to about:blank.
  auto s = settings::default_settings();
  s.web_url = "";
  s.ai_services = {};
  save(s);
  EXPECT_EQ(invoke("open_web_window"), kNull);
  EXPECT_EQ(invoke("navigate_webview", R"({"url":"https://chat.example/x"})"), kNull);
  // Navigating remembers the address in the settings as web_window_url.
  EXPECT_EQ(settings::get_settings().web_window_url, std::optional<std::string>("https://chat.example/x"));
  EXPECT_EQ(invoke("open_web_window"), kNull);
  // An address the opener refuses (not http, https or about:) is dropped; the answer is still null.
  EXPECT_EQ(invoke("navigate_webview", R"({"url":"file:///etc/passwd"})"), kNull);
  EXPECT_EQ(invoke("open_web_window"), kNull);
  // Three opens: the refused file address changed neither the remembered address nor the next
  // open.
  EXPECT_EQ(app_.opened_urls(),
            (std::vector<std::string>{"about:blank", "https://chat.example/x", "https://chat.example/x"}));
  // With the opener failing, navigate_webview still answers null.
  app_.fail_plugins(true);
  EXPECT_EQ(invoke("navigate_webview", R"({"url":"https://other.example/"})"), kNull);
}

TEST_F(CommandTest, TheEmbeddedWindowCommandsDoNothingWithoutTheirWindow) {
  // With no window of either label, both commands answer null.
  EXPECT_EQ(invoke("close_web_window_cmd"), kNull);
  EXPECT_EQ(invoke("resize_content_webview", R"({"width":150,"height":400,"sidebarWidth":200})"), kNull);
  shell::WindowConfig content;
  content.label = "web-content";
  ASSERT_TRUE(app_.build_window(content).has_value());
  EXPECT_EQ(invoke("resize_content_webview", R"({"width":150,"height":400,"sidebarWidth":200})"), kNull);
  auto placed = app_.window("web-content")->record();
  // The webview is placed at x = sidebarWidth, y = 0; its width is width minus sidebarWidth, held
  // at zero: 150 - 200 gives 0.
  EXPECT_EQ(placed.webview_position->x, 200);
  EXPECT_EQ(placed.webview_position->y, 0);
  EXPECT_EQ(placed.webview_size, (std::pair<double, double>{0, 400}));
  EXPECT_EQ(invoke("resize_content_webview", R"({"width":900.5,"height":600,"sidebarWidth":52})"), kNull);
  // 900.5 - 52 = 848.5, with the fraction kept.
  EXPECT_EQ(app_.window("web-content")->record().webview_size, (std::pair<double, double>{848.5, 600}));

  shell::WindowConfig web;
  web.label = "web_view";
  auto window = app_.build_window(web);
  ASSERT_TRUE(window.has_value());
  // Closing acts on the window held in WebWindowState, so the built window is stored there first.
  app_.state().get<WebWindowState>()->window = *window;
  EXPECT_EQ(invoke("close_web_window_cmd"), kNull);
  // The window is gone and its slot in the state is cleared.
  EXPECT_EQ(app_.get_window("web_view"), nullptr);
  EXPECT_EQ(app_.state().get<WebWindowState>()->window, nullptr);
}

}  // namespace
}  // namespace velloquent::commands::test
