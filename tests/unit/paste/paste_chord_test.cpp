#include <gmock/gmock.h>

#include "paste/paste.h"
#include "paste_fixture.h"

namespace velloquent::paste {
namespace {

using ::testing::ElementsAre;
using std::chrono::milliseconds;

using PasteChordTest = PasteFixture;

TEST_F(PasteChordTest, CommandVWithTwoPauses) {
  ASSERT_TRUE(simulate_paste(app));
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("press Command", "click raw 9", "release Command"));
  EXPECT_GE(gap(0, 1), milliseconds(20));
  EXPECT_GE(gap(1, 2), milliseconds(20));
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 1);
  EXPECT_EQ(log.count("info Paste simulated"), 1);
  ASSERT_TRUE(simulate_paste(app));
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 1);
  EXPECT_EQ(fake.keyboard.created(), 1);
}

TEST_F(PasteChordTest, FailingStepsEndThePasteAndNeverLeaveCommandDown) {
  struct Case {
    std::string fail_line;
    std::string error;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"press Command", "Failed to press modifier: boom", {}},
      {"click raw 9", "Failed to click V: boom", {"press Command", "release Command"}},
      {"release Command", "Failed to release modifier: boom", {"press Command", "click raw 9"}},
  };
  for (const auto& c : cases) {
    platform::fake::FakePlatform local;
    velloquent::testing::QueueApp local_app;
    local_app.state().manage<platform::Platform>(local.bundle());
    local.keyboard.fail(c.fail_line, "boom");
    const auto r = simulate_paste(local_app);
    ASSERT_FALSE(r) << c.fail_line;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(local.keyboard.lines(), c.sent) << c.fail_line;
  }
}

TEST_F(PasteChordTest, UntrustedWithoutStateSendsNothing) {
  fake.accessibility->trusted = false;
  const auto paste = simulate_paste(app);
  const auto typing = type_text_directly(app, "abc");
  ASSERT_FALSE(paste);
  ASSERT_FALSE(typing);
  EXPECT_EQ(paste.error(), "Accessibility not granted");
  EXPECT_EQ(typing.error(), "Accessibility not granted");
  EXPECT_EQ(fake.keyboard.created(), 0);
  EXPECT_TRUE(fake.keyboard.lines().empty());
}

TEST_F(PasteChordTest, ExistingStateIsUsedWithoutAskingTrust) {
  auto made = EnigoState::create(fake.keyboard.factory());
  ASSERT_TRUE(made);
  app.state().manage<EnigoState>(*made);
  fake.accessibility->trusted = false;
  EXPECT_TRUE(simulate_paste(app));
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 0);
}

TEST_F(PasteChordTest, SimulatorCreationFailureIsTheError) {
  fake.keyboard.fail_creation("no X server");
  const auto r = simulate_paste(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to initialize keyboard simulator: no X server");
  EXPECT_EQ(app.state().get<EnigoState>(), nullptr);
}

TEST_F(PasteChordTest, AccessibilityRequest) {
  EXPECT_TRUE(request_accessibility_with_prompt(app));
  EXPECT_EQ(fake.accessibility->prompts, 0);
  fake.accessibility->trusted = false;
  EXPECT_FALSE(request_accessibility_with_prompt(app));
  EXPECT_EQ(fake.accessibility->prompts, 1);
}

TEST_F(PasteChordTest, ConcurrentPastesRunWholeOneAfterTheOther) {
  std::thread other([&] { EXPECT_TRUE(simulate_paste(app)); });
  EXPECT_TRUE(simulate_paste(app));
  other.join();
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("press Command", "click raw 9", "release Command", "press Command",
                                                 "click raw 9", "release Command"));
}

}  // namespace
}  // namespace velloquent::paste
