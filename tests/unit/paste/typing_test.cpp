#include <gmock/gmock.h>

#include <thread>

#include <fmt/format.h>

#include "paste/paste.h"
#include "paste/text_scalars.h"
#include "paste_fixture.h"

namespace velloquent::paste {
namespace {

using ::testing::ElementsAre;
using std::chrono::milliseconds;

using TypingTest = PasteFixture;

TEST_F(TypingTest, LettersDigitsAndNamedKeysWithTheirPauses) {
  ASSERT_TRUE(type_text_directly(app, "Hi 2\n"));
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("press Shift", "click char H", "release Shift", "click char i",
                                                 "click Space", "click char 2", "click Return"));
  EXPECT_GE(gap(0, 1), milliseconds(5));  // Shift press to click
  EXPECT_GE(gap(1, 2), milliseconds(5));  // click to Shift release
  for (std::size_t i = 2; i + 1 < 7; ++i) {
    EXPECT_GE(gap(i, i + 1), milliseconds(5)) << "after event " << i;
  }
  EXPECT_EQ(log.count("info Typed 5 characters directly"), 1);
}

// Every character is typed as itself, with the modifiers its level needs in the layout in force
// (here AltGr for @ and Shift+AltGr for the dash, as under a German layout), each held 5 ms around
// the click.
TEST_F(TypingTest, CharactersAreTypedAsThemselvesWithTheirLevelsModifiers) {
  fake.keyboard.set_level(U'@', {.shift = false, .alt_gr = true});
  fake.keyboard.set_level(U'—', {.shift = true, .alt_gr = true});
  ASSERT_TRUE(type_text_directly(app, "y@—é"));
  EXPECT_THAT(fake.keyboard.lines(),
              ElementsAre("click char y", "press AltGr", "click char @", "release AltGr", "press Shift", "press AltGr",
                          "click char —", "release AltGr", "release Shift", "click char é"));
  EXPECT_GE(gap(1, 2), milliseconds(5));  // AltGr press to click
  EXPECT_GE(gap(2, 3), milliseconds(5));  // click to AltGr release
  EXPECT_GE(gap(5, 6), milliseconds(5));
  EXPECT_GE(gap(6, 7), milliseconds(5));
}

TEST_F(TypingTest, EveryOtherCharacterToo) {
  ASSERT_TRUE(type_text_directly(app, "a\r\n\té中!😀"));
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("click char a", "click char \r", "click Return", "click Tab",
                                                 "click char é", "click char 中", "press Shift", "click char !",
                                                 "release Shift", "click char 😀"));
  EXPECT_GE(gap(4, 5), milliseconds(5));
  EXPECT_EQ(log.count("info Typed 8 characters directly"), 1);
}

// Before each character the keyboard sees the rest of the text, so that it can borrow keys for the
// characters ahead in one go; it hears once that the text is done.
TEST_F(TypingTest, TheKeyboardSeesTheTextAheadAndItsEnd) {
  ASSERT_TRUE(type_text_directly(app, "aé b中"));
  EXPECT_THAT(fake.keyboard.prepared(), ElementsAre("aé b中", "é b中", "b中", "中"));
  EXPECT_EQ(fake.keyboard.finished(), 1);
  ASSERT_TRUE(type_text_directly(app, ""));
  EXPECT_EQ(fake.keyboard.finished(), 2);
}

// The quit path ends the process without tearing the simulator down: it is told to give its
// borrowed keys back; without a simulator nothing is created for it.
TEST_F(TypingTest, AtQuitTheSimulatorGivesItsBorrowedKeysBack) {
  give_back_borrowed_keys(app);
  EXPECT_EQ(fake.keyboard.created(), 0);
  ASSERT_TRUE(type_text_directly(app, "中"));
  give_back_borrowed_keys(app);
  EXPECT_EQ(fake.keyboard.given_back(), 1);
}

TEST_F(TypingTest, EmptyTextSendsNothing) {
  ASSERT_TRUE(type_text_directly(app, ""));
  EXPECT_TRUE(fake.keyboard.lines().empty());
  EXPECT_EQ(log.count("info Typed 0 characters directly"), 1);
}

// A character whose key steps fail is logged and skipped, the rest still typed; the text is then
// not reported as typed: the log names what was lost, and the caller hears of it.
TEST_F(TypingTest, AFailingCharacterIsLoggedAndSkipped) {
  struct Case {
    std::string fail_line;
    std::string text;
    std::vector<std::string> sent;
    std::string warn;
  };
  const std::string boom = "warning Failed to type character ";
  const std::vector<Case> cases = {
      {"click char i", "hih", {"click char h", "click char h"}, boom + "'i': Failed to type 'i': boom"},
      {"click char I", "I!", {"press Shift", "release Shift", "press Shift", "click char !", "release Shift"},
       boom + "'I': Failed to type 'I': boom"},
      {"press Shift", "Hh", {"click char h"}, boom + "'H': Failed to press Shift: boom"},
      {"release Shift", "Hh", {"press Shift", "click char H", "click char h"}, boom + "'H': Failed to release Shift: boom"},
      {"click Space", "a b", {"click char a", "click char b"}, boom + "' ': Failed to type space: boom"},
      {"click Tab", "\t", {}, boom + "'\t': Failed to type tab: boom"},
      {"click Return", "\n", {}, boom + "'\n': Failed to type return: boom"},
      {"click char é", "éa", {"click char a"}, boom + "'é': Failed to type 'é': boom"},
      // No key could be borrowed for it, or the layout lookup failed.
      {"prepare é", "éa", {"click char a"}, boom + "'é': Failed to type 'é': boom"},
      {"level é", "éa", {"click char a"}, boom + "'é': Failed to type 'é': boom"},
      // Shift+AltGr: a pressed modifier is never left down.
      {"press AltGr", "—a", {"press Shift", "release Shift", "click char a"}, boom + "'—': Failed to press AltGr: boom"},
      {"click char —", "—", {"press Shift", "press AltGr", "release AltGr", "release Shift"},
       boom + "'—': Failed to type '—': boom"},
      {"release AltGr", "—a", {"press Shift", "press AltGr", "click char —", "release Shift", "click char a"},
       boom + "'—': Failed to release AltGr: boom"},
  };
  for (const auto& c : cases) {
    platform::fake::FakePlatform local;
    velloquent::testing::QueueApp local_app;
    local_app.state().manage<platform::Platform>(local.bundle());
    velloquent::testing::LogCapture local_log{base::kTargetPaste};
    local.keyboard.set_level(U'—', {.shift = true, .alt_gr = true});
    local.keyboard.fail(c.fail_line, "boom");
    const auto typed = type_text_directly(local_app, c.text);
    EXPECT_EQ(local.keyboard.lines(), c.sent) << c.fail_line;
    EXPECT_EQ(local_log.count(c.warn), 1) << c.fail_line;
    // The one character named in the warning is the one lost.
    const auto from = c.warn.find('\'') + 1;
    const std::string lost = c.warn.substr(from, c.warn.find('\'', from) - from);
    const std::size_t total = scalars_of(c.text).size();
    ASSERT_FALSE(typed) << c.fail_line << ": a text that lost a character came back as typed";
    EXPECT_EQ(typed.error(), fmt::format("1 of {} characters could not be typed: {}", total, lost)) << c.fail_line;
    EXPECT_EQ(local_log.count(fmt::format("warning Typed {} of {} characters directly; not typed: {}", total - 1, total, lost)), 1)
        << c.fail_line;
    EXPECT_EQ(local_log.count(fmt::format("info Typed {} characters directly", total)), 0) << c.fail_line;
    EXPECT_EQ(local.keyboard.finished(), 1) << c.fail_line << ": borrowed keys would stay lent";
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
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("click char a", "click char b"));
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
