// The automation mode is off unless its start flag is given: without it no WebDriver session can
// take hold of the application's pages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process.h"
#include "support/webdriver.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

// A session with the flag starts within a second or two; without it the driver waits in vain.
constexpr std::chrono::seconds kSessionWait{15};

TEST(AutomationE2E, OnlyTheFlagLetsASessionDriveTheApplication) {
  ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
  XSession x;
  struct Case {
    std::vector<std::string> args;
    bool session;
  };
  const Case cases[] = {
      {{}, false},
      {{"--automation=yes"}, false},
      {{"--automation"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no flag") : c.args[0]);
    TempDir root;
    std::filesystem::create_directories(root.path() / "home");
    auto env = x.environment();
    env["HOME"] = (root.path() / "home").string();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    auto service = WebDriverService::start({env, root.path(), root.path() / "driver.log"});
    ASSERT_TRUE(service.has_value()) << service.error();
    auto session = WebDriverSession::create(**service, std::getenv("VELLOQUENT_EXE"), c.args, kSessionWait);
    EXPECT_EQ(session.has_value(), c.session) << (session ? std::string("a session started") : session.error());
    if (session) {
      auto url = (*session)->url();
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(*url, "velloquent://localhost/");
    }
  }
}

}  // namespace
}  // namespace velloquent::testing
