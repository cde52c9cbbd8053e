// Registration of the recording, web-address and Escape shortcuts, and their handlers' debounces.
#include <gtest/gtest.h>

#include "dictation/shortcuts.h"
#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

using velloquent::testing::wait_until;

TEST_F(TakeTest, RegistrationFollowsTheSettings) {
  auto s = settings::get_settings();
  s.shortcut = "Ctrl+F99";
  s.web_shortcut = "CmdOrCtrl+Shift+B";
  register_shortcut(*app_, s);
  register_web_window_shortcut(*app_, s);
  EXPECT_TRUE(logged("Invalid shortcut 'Ctrl+F99': unknown key F99"));
  EXPECT_EQ(desk_.registered_shortcuts(), (std::set<std::string>{"CmdOrCtrl+Shift+B"}));
  EXPECT_TRUE(logged("Web window shortcut registered: CmdOrCtrl+Shift+B"));

  // A new recording shortcut replaces the old one and pauses the native key; clearing it resumes it.
  auto next = s;
  next.shortcut = "Ctrl+Alt+R";
  re_register_shortcut(*app_, "", next);
  EXPECT_TRUE(desk_.native_paused);
  EXPECT_TRUE(desk_.registered_shortcuts().contains("Ctrl+Alt+R"));
  auto cleared = next;
  cleared.shortcut = "";
  re_register_shortcut(*app_, "Ctrl+Alt+R", cleared);
  EXPECT_FALSE(desk_.native_paused);
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Ctrl+Alt+R"));

  auto web = s;
  web.web_shortcut = "";
  re_register_web_window_shortcut(*app_, "CmdOrCtrl+Shift+B", web);
  EXPECT_TRUE(desk_.registered_shortcuts().empty());
}

TEST_F(TakeTest, ShortcutPressesWithin500MsAreIgnored) {
  state_->LAST_PRESS_MS = unix_millis_now();
  on_record_shortcut(*app_, true);  // inside the debounce window
  EXPECT_FALSE(state_->START_BUSY);
  EXPECT_FALSE(state_->PTT_HELD);
  on_record_shortcut(*app_, false);  // a release without an accepted press does nothing
  EXPECT_FALSE(logged("Shortcut released: stop recording"));

  LAST_WEB_SHORTCUT_MS = 0;
  on_web_window_shortcut(*app_, true);
  on_web_window_shortcut(*app_, true);
  on_web_window_shortcut(*app_, false);
  EXPECT_EQ(desk_.web_opens, 1);
}

TEST_F(TakeTest, EscapeWithoutATakeDoesNothing) {
  on_escape_shortcut(*app_, true);
  ASSERT_TRUE(wait_for_detached_threads(5s));
  EXPECT_TRUE(logged("Escape triggered"));
  EXPECT_FALSE(logged("Cancelling recording..."));
}

}  // namespace
}  // namespace velloquent::dictation::harness
