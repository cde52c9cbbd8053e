#include <gmock/gmock.h>

#include <thread>

#include "paste/paste.h"
#include "paste_fixture.h"

namespace velloquent::paste {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using std::chrono::milliseconds;

using TypingTest = PasteFixture;

TEST_F(TypingTest, LettersDigitsAndNamedKeysWithTheirPauses) {
  ASSERT_TRUE(type_text_directly(app, "Hi 2\n"));
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("press Shift", "click raw 4", "release Shift", "click raw 34",
                                                 "click Space", "click raw 19", "click Return"));
  EXPECT_GE(gap(0, 1), milliseconds(5));  // Shift press to click
  EXPECT_GE(gap(1, 2), milliseconds(5));  // click to Shift release
  for (std::size_t i = 2; i + 1 < 7; ++i) {
    EXPECT_GE(gap(i, i + 1), milliseconds(5)) << "after event " << i;
  }
  EXPECT_EQ(log.count("info Typed 5 characters directly"), 1);
}

TEST_F(TypingTest, EveryTableKeyIsItsAnsiCode) {
  ASSERT_TRUE(type_text_directly(app, "abcdefghijklmnopqrstuvwxyz0123456789"));
  std::vector<std::string> expected;
  for (int code : {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6,
                   29, 18, 19, 20, 21, 23, 22, 26, 28, 25}) {
    expected.push_back("click raw " + std::to_string(code));
  }
  EXPECT_THAT(fake.keyboard.lines(), ElementsAreArray(expected));
}

TEST_F(TypingTest, EverythingElseGoesThroughTextEntryOneCharacterAtATime) {
  ASSERT_TRUE(type_text_directly(app, "a\r\n\té中!😀"));
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("click raw 0", "text \r", "click Return", "click Tab", "text é",
                                                 "text 中", "text !", "text 😀"));
  EXPECT_GE(gap(4, 5), milliseconds(5));
  EXPECT_EQ(log.count("info Typed 8 characters directly"), 1);
}

TEST_F(TypingTest, EmptyTextSendsNothing) {
  ASSERT_TRUE(type_text_directly(app, ""));
  EXPECT_TRUE(fake.keyboard.lines().empty());
  EXPECT_EQ(log.count("info Typed 0 characters directly"), 1);
}

TEST_F(TypingTest, AFailingCharacterIsLoggedAndSkipped) {
  struct Case {
    std::string fail_line;
    std::string text;
    std::vector<std::string> sent;
    std::string warn;
  };
  const std::vector<Case> cases = {
      {"click raw 34", "hih", {"click raw 4", "click raw 4"}, "warning Failed to type character 'i': Failed to type 'i': boom"},
      {"click raw 34", "I!", {"press Shift", "release Shift", "text !"}, "warning Failed to type character 'I': Failed to type 'I': boom"},
      {"press Shift", "Hh", {"click raw 4"}, "warning Failed to type character 'H': Failed to press Shift: boom"},
      {"release Shift", "Hh", {"press Shift", "click raw 4", "click raw 4"}, "warning Failed to type character 'H': Failed to release Shift: boom"},
      {"click Space", "a b", {"click raw 0", "click raw 11"}, "warning Failed to type character ' ': Failed to type space: boom"},
      {"click Tab", "\t", {}, "warning Failed to type character '\t': Failed to type tab: boom"},
      {"click Return", "\n", {}, "warning Failed to type character '\n': Failed to type return: boom"},
      {"text é", "éa", {"click raw 0"}, "warning Failed to type character 'é': Failed to type 'é': boom"},
  };
  for (const auto& c : cases) {
    platform::fake::FakePlatform local;
    velloquent::testing::QueueApp local_app;
    local_app.state().manage<platform::Platform>(local.bundle());
    velloquent::testing::LogCapture local_log{base::kTargetPaste};
    local.keyboard.fail(c.fail_line, "boom");
    EXPECT_TRUE(type_text_directly(local_app, c.text)) << c.text;
    EXPECT_EQ(local.keyboard.lines(), c.sent) << c.text;
    EXPECT_EQ(local_log.count(c.warn), 1) << c.text;
  }
}

TEST_F(TypingTest, RunsOnTheMainThreadAndInPlaceThere) {
  std::thread::id typed_on;
  ASSERT_TRUE(type_text_directly(app, "a"));
  // Called from a main-thread job it runs in place; queuing would wait on itself forever.
  std::promise<bool> done;
  app.post_to_main([&] {
    typed_on = std::this_thread::get_id();
    done.set_value(type_text_directly(app, "b").has_value());
  });
  EXPECT_TRUE(done.get_future().get());
  EXPECT_EQ(typed_on, app.main_thread_id());
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("click raw 0", "click raw 11"));
}

TEST_F(TypingTest, ClosedChannelIsAnError) {
  app.drop_work(true);
  const auto r = type_text_directly(app, "a");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Failed to receive from main thread: "));
  EXPECT_TRUE(fake.keyboard.lines().empty());
}

TEST_F(TypingTest, CreatesTheSimulatorOnceWithoutLoggingIt) {
  ASSERT_TRUE(type_text_directly(app, "a"));
  ASSERT_TRUE(type_text_directly(app, "b"));
  EXPECT_EQ(fake.keyboard.created(), 1);
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 0);
}

}  // namespace
}  // namespace velloquent::paste
