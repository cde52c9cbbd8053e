/*
 * Tests simulate_paste and related calls against a fake keyboard that records each step as a text
 * line. It covers the modifiers and key each PasteChord sends, the order of releases when a step
 * fails, how paste_chord_for picks a chord from a window's instance and class names, and how the
 * EnigoState kept in the app state is created, reused or refused. Cases that need a clean keyboard
 * build their own FakePlatform and QueueApp.
 */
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
  // There are at least 20 ms between successive steps.
  EXPECT_GE(gap(0, 1), milliseconds(20));
  EXPECT_GE(gap(1, 2), milliseconds(20));
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 1);
  EXPECT_EQ(log.count("info Paste simulated"), 1);
  // The second paste reuses the EnigoState stored by the first, so initialization is logged once
  // and the keyboard created once.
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
  // If the press fails, nothing is sent; if the click fails, Command is still released; if the
  // release fails, the error comes after the press and click were sent.
  const std::vector<Case> cases = {
      {"press Command", "Failed to press modifier: boom", {}},
      {"click raw 9", "Failed to click V: boom", {"press Command", "release Command"}},
      {"release Command", "Failed to release modifier: boom", {"press Command", "click raw 9"}},
  };
  for (const auto& c : cases) {
    // A fresh platform for each case, so the recorded lines start empty.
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

// Terminal emulators and editors by the WM_CLASS of their window; everything else keeps Ctrl+V.
TEST(PasteChordTableTest, TheChordFollowsTheTargetsWmClass) {
  struct Case {
    const char* instance;
    const char* wm_class;
    PasteChord chord;
  } const cases[] = {
      {"xfce4-terminal", "Xfce4-terminal", PasteChord::CtrlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteChord::CtrlShiftV},
      {"lxterminal", "Lxterminal", PasteChord::CtrlShiftV},
      {"terminator", "Terminator", PasteChord::CtrlShiftV},
      {"tilix", "Tilix", PasteChord::CtrlShiftV},
      {"konsole", "konsole", PasteChord::CtrlShiftV},
      {"kitty", "kitty", PasteChord::CtrlShiftV},
      {"Alacritty", "Alacritty", PasteChord::CtrlShiftV},
      {"", "org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
      {"xterm", "XTerm", PasteChord::ShiftInsert},
      {"xterm", "UXTerm", PasteChord::ShiftInsert},
      {"urxvt", "URxvt", PasteChord::ShiftInsert},
      {"emacs", "Emacs", PasteChord::ShiftInsertClipboard},
      {"chromium", "Chromium", PasteChord::CtrlV},
      {"Navigator", "firefox-esr", PasteChord::CtrlV},
      {"mousepad", "Mousepad", PasteChord::CtrlV},
      {"python3", "python3", PasteChord::CtrlV},
      // A name that only starts like a terminal's is not one.
      {"xterminal-notes", "Xterminal-notes", PasteChord::CtrlV},
      {"", "", PasteChord::CtrlV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_chord_for(c.instance, c.wm_class), c.chord) << c.instance << " / " << c.wm_class;
  }
  // Among these four, only ShiftInsert pastes the primary selection, though ShiftInsertClipboard
  // sends the same keys.
  EXPECT_TRUE(pastes_primary(PasteChord::ShiftInsert));
  EXPECT_FALSE(pastes_primary(PasteChord::CtrlShiftV));
  EXPECT_FALSE(pastes_primary(PasteChord::CtrlV));
  EXPECT_FALSE(pastes_primary(PasteChord::ShiftInsertClipboard));
}

TEST_F(PasteChordTest, EachChordPressesItsModifiersAroundItsKeyAndReleasesThemInReverse) {
  struct Case {
    PasteChord chord;
    std::vector<std::string> sent;
  } const cases[] = {
      {PasteChord::CtrlV, {"press Command", "click raw 9", "release Command"}},
      {PasteChord::CtrlShiftV, {"press Command", "press Shift", "click raw 9", "release Shift", "release Command"}},
      {PasteChord::ShiftInsert, {"press Shift", "click raw 114", "release Shift"}},
      {PasteChord::ShiftInsertClipboard, {"press Shift", "click raw 114", "release Shift"}},
  };
  for (const auto& c : cases) {
    platform::fake::FakePlatform local;
    velloquent::testing::QueueApp local_app;
    local_app.state().manage<platform::Platform>(local.bundle());
    ASSERT_TRUE(simulate_paste(local_app, c.chord)) << to_string(c.chord);
    EXPECT_EQ(local.keyboard.lines(), c.sent) << to_string(c.chord);
  }
}

TEST_F(PasteChordTest, AFailingStepOfATwoModifierChordLeavesNoModifierDown) {
  struct Case {
    PasteChord chord;
    std::string fail_line;
    std::vector<std::string> sent;
  } const cases[] = {
      {PasteChord::CtrlShiftV, "press Shift", {"press Command", "release Command"}},
      {PasteChord::CtrlShiftV, "click raw 9", {"press Command", "press Shift", "release Shift", "release Command"}},
      {PasteChord::CtrlShiftV, "release Shift", {"press Command", "press Shift", "click raw 9", "release Command"}},
      {PasteChord::ShiftInsert, "click raw 114", {"press Shift", "release Shift"}},
  };
  for (const auto& c : cases) {
    platform::fake::FakePlatform local;
    velloquent::testing::QueueApp local_app;
    local_app.state().manage<platform::Platform>(local.bundle());
    local.keyboard.fail(c.fail_line, "boom");
    EXPECT_FALSE(simulate_paste(local_app, c.chord)) << c.fail_line;
    EXPECT_EQ(local.keyboard.lines(), c.sent) << c.fail_line;
  }
}

TEST_F(PasteChordTest, UntrustedWithoutStateSendsNothing) {
  // No EnigoState exists yet and trust is withheld, so both calls fail before any keyboard is
  // made.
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
  // A state made directly and stored in the app; trust is withdrawn only afterwards.
  auto made = EnigoState::create(fake.keyboard.factory());
  ASSERT_TRUE(made);
  app.state().manage<EnigoState>(*made);
  fake.accessibility->trusted = false;
  EXPECT_TRUE(simulate_paste(app));
  EXPECT_EQ(log.count("info EnigoState auto-initialized"), 0);
}

TEST_F(PasteChordTest, SimulatorCreationFailureIsTheError) {
  // A failed creation returns its message with a prefix and stores no EnigoState.
  fake.keyboard.fail_creation("no X server");
  const auto r = simulate_paste(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to initialize keyboard simulator: no X server");
  EXPECT_EQ(app.state().get<EnigoState>(), nullptr);
}

TEST_F(PasteChordTest, AccessibilityRequest) {
  // The prompt is shown only when trust is missing.
  EXPECT_TRUE(request_accessibility_with_prompt(app));
  EXPECT_EQ(fake.accessibility->prompts, 0);
  fake.accessibility->trusted = false;
  EXPECT_FALSE(request_accessibility_with_prompt(app));
  EXPECT_EQ(fake.accessibility->prompts, 1);
}

TEST_F(PasteChordTest, ConcurrentPastesRunWholeOneAfterTheOther) {
  // With two threads pasting, the lines show two whole chords, one after the other, never
  // interleaved.
  std::thread other([&] { EXPECT_TRUE(simulate_paste(app)); });
  EXPECT_TRUE(simulate_paste(app));
  other.join();
  EXPECT_THAT(fake.keyboard.lines(), ElementsAre("press Command", "click raw 9", "release Command", "press Command",
                                                 "click raw 9", "release Command"));
}

}  // namespace
}  // namespace velloquent::paste
