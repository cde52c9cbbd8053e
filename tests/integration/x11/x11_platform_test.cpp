#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "hotkey/hotkey.h"
#include "paste/paste.h"
#include "platform/selection_targets.h"
#include "x11_fixture.h"
#include "x11_probe.h"

namespace velloquent::testing {
namespace {

std::atomic<int> g_presses{0};
std::atomic<int> g_releases{0};

// One X session, main loop and platform for the whole program, as in the application.
struct X11Environment : ::testing::Environment {
  std::unique_ptr<XSession> session;
  std::unique_ptr<GtkThreadApp> app;
  std::shared_ptr<TapSource> tap;
  std::shared_ptr<vp::Platform> platform;

  void SetUp() override {
    session = std::make_unique<XSession>();
    session->export_to_environment();
    ::setenv("NO_AT_BRIDGE", "1", 1);
    app = std::make_unique<GtkThreadApp>();
    platform = vp::x11::make_linux_platform();
    tap = std::make_shared<TapSource>(platform->key_monitor);
    platform->key_monitor = tap;
    app->state().manage<vp::Platform>(platform);
    hotkey::set_ptt_key("RightCtrl");
    shell::run_on_main(*app, [this] {
      hotkey::set_ptt_callbacks(
          *app, [] { ++g_presses; }, [] { ++g_releases; });
    });
  }
  void TearDown() override {
    // Every X connection closes while the server still runs.
    tap.reset();
    platform.reset();
    app.reset();
    session.reset();
  }
};
X11Environment* g_env = nullptr;

class X11Test : public ::testing::Test {
 protected:
  shell::App& app() { return *g_env->app; }
  const XSession& session() { return *g_env->session; }
  TapSource& tap() { return *g_env->tap; }

  void SetUp() override {
    g_presses = 0;
    g_releases = 0;
    tap().clear();
  }
  void TearDown() override { EXPECT_THAT(held_keys(), ::testing::IsEmpty()) << "a key was left down"; }

  // Key codes the server reports down.
  std::vector<int> held_keys() { return velloquent::testing::held_keys(session().display()); }

  // Waits until the monitor has handled every key event sent so far: an F5 press goes behind them.
  void settle_monitor() {
    tap().clear();
    xdotool(session(), {"key", "F5"});
    ASSERT_TRUE(tap().wait_for(96, 0, false));
  }

  void put_text_on_clipboard(const std::string& text) {
    shell::run_on_main(app(), [&] {
      auto& pb = *g_env->platform->pasteboard;
      pb.clear_contents();
      const std::vector<std::uint8_t> bytes(text.begin(), text.end());
      pb.set_data(bytes, "UTF8_STRING");
      pb.set_data(bytes, "text/plain;charset=utf-8");
    });
  }
};

// One owner of CLIPBOARD (x11_clipboard_owner) in a mode; it exits when destroyed. Keeps every line it
// reported.
class Owner : public ReportingChild {
 public:
  Owner(const XSession& session, const std::string& mode) : ReportingChild(kWait) {
    Child::Options o;
    o.env = session.environment();
    if (!start({built_here("x11_clipboard_owner"), mode}, o, kWait)) {
      throw std::runtime_error("clipboard owner did not come up");
    }
  }
  // The targets it was asked for, once it has reported being asked for `last` (a reader's request
  // made after the ones under test: the owner answers in order).
  std::vector<std::string> asked_until(const std::string& last) {
    if (!next("ASKED " + last)) return {"(no ASKED " + last + ")"};
    std::lock_guard lock(mutex_);
    return asked_;
  }
  bool gave_up() {
    std::lock_guard lock(mutex_);
    return gave_up_;
  }

 protected:
  void heard(const std::string& line) override {
    std::lock_guard lock(mutex_);
    if (line.starts_with("ASKED ")) asked_.push_back(line.substr(6));
    if (line == "GAVE UP") gave_up_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
  bool gave_up_ = false;
};

const std::string kOwnersCopy = "the owner's copy";

const std::string kMixedText =
    "Hello World 0123456789 !?.,;:'\"()[]{}<>@#$%^&*-_=+/\\|`~\tTab\nÄÖÜ äöüß éèà ñç 中文字 日本語";

TEST_F(X11Test, TypedTextArrivesExactlyAndTheKeymapIsGivenBack) {
  Client client(session(), /*textview=*/true);
  const int unmapped = unmapped_keycodes(session().display());
  ASSERT_TRUE(paste::type_text_directly(app(), kMixedText));
  EXPECT_EQ(client.wait_text(kMixedText), kMixedText);
  EXPECT_TRUE(wait_until([&] { return unmapped_keycodes(session().display()) == unmapped; }, kWait))
      << "key codes lent to text entry were not restored";
}

TEST_F(X11Test, TypedTextIgnoresTheHeldPushToTalkKeyWhichStaysHeld) {
  Client client(session(), /*textview=*/true);
  xdotool(session(), {"keydown", "Control_R"});
  ASSERT_TRUE(wait_until([] { return g_presses.load() == 1; }, kWait));
  const std::string text = "Hi, Ctrl is held: Ahoy 42.\nNext LINE é中";
  ASSERT_TRUE(paste::type_text_directly(app(), text));
  EXPECT_EQ(client.wait_text(text), text);
  settle_monitor();
  EXPECT_EQ(g_releases, 0) << "the monitor reported an UP before the real key-up";
  EXPECT_TRUE(hotkey::PTT_KEY_DOWN.load());
  EXPECT_THAT(held_keys(), ::testing::Contains(105)) << "right Ctrl is no longer down";
  xdotool(session(), {"keyup", "Control_R"});
  EXPECT_TRUE(wait_until([] { return g_releases.load() == 1; }, kWait));
  EXPECT_EQ(g_presses, 1);
}

// Key codes (evdev): right Ctrl, right Super.
constexpr int kRightCtrlKey = 105;
constexpr int kRightSuperKey = 134;

TEST_F(X11Test, ReleasingThePushToTalkKeyDuringTypingEndsTheHoldAndLeavesNoKeyDown) {
  Client client(session(), /*textview=*/true);
  // Right Ctrl alone: xdotool would hold left Ctrl with it (for the Control modifier), and the
  // user's release of left Ctrl can then be taken for the release of the one typing clears and
  // presses again, so that right Ctrl's release comes while left Ctrl still seems held.
  fake_key(session().display(), kRightCtrlKey, true);
  ASSERT_TRUE(wait_until([] { return g_presses.load() == 1; }, kWait));
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += "typing goes on ";
  }
  std::thread typing([&] { EXPECT_TRUE(paste::type_text_directly(app(), text)); });
  // Let it be part-way through, then let go of the key.
  const auto prefix = text.substr(0, 10);
  client.wait_text(prefix);
  fake_key(session().display(), kRightCtrlKey, false);
  typing.join();
  EXPECT_EQ(client.wait_text(text), text);
  EXPECT_TRUE(wait_until([] { return g_releases.load() == 1; }, kWait));
  settle_monitor();
  EXPECT_EQ(g_releases, 1);
  EXPECT_FALSE(hotkey::PTT_KEY_DOWN.load());
  EXPECT_TRUE(wait_until([&] { return held_keys().empty(); }, kWait)) << "a key was left down";
}

// The user lets go of the push-to-talk key while a paste chord holds Ctrl: that is the release, not
// a second press.
TEST_F(X11Test, ReleasingThePushToTalkKeyDuringThePasteChordEndsTheHoldOnce) {
  auto keyboard = g_env->platform->make_keyboard();
  ASSERT_TRUE(keyboard) << keyboard.error();
  xdotool(session(), {"keydown", "Control_R"});
  ASSERT_TRUE(wait_until([] { return g_presses.load() == 1; }, kWait));
  ASSERT_TRUE((*keyboard)->key(vp::NamedKey::Command, vp::KeyAction::Press));
  xdotool(session(), {"keyup", "Control_R"});
  EXPECT_TRUE(wait_until([] { return g_releases.load() == 1; }, kWait)) << "the real release did not end the hold";
  ASSERT_TRUE((*keyboard)->raw(9, vp::KeyAction::Click));
  ASSERT_TRUE((*keyboard)->key(vp::NamedKey::Command, vp::KeyAction::Release));
  settle_monitor();
  EXPECT_EQ(g_presses, 1) << "the release read as another press";
  EXPECT_EQ(g_releases, 1);
  EXPECT_FALSE(hotkey::PTT_KEY_DOWN.load());
  EXPECT_TRUE(wait_until([] { return hotkey::platform::testing::running_watchdogs() == 0; }, kWait))
      << "a watchdog is still waiting for a release";
  EXPECT_TRUE(wait_until([&] { return held_keys().empty(); }, kWait)) << "a key was left down";
}

// Switches the session's keyboard layout; the layout of the other tests comes back at scope exit.
class Layout {
 public:
  Layout(const XSession& session, const std::vector<std::string>& args) : session_(session) { apply(args); }
  ~Layout() { apply({"-layout", "us", "-option", ""}); }
  void apply(std::vector<std::string> args) {
    args.insert(args.begin(), "setxkbmap");
    Child::Options o;
    o.env = session_.environment();
    Child c = Child::spawn(args, o);
    EXPECT_EQ(c.wait(kWait), 0) << ::testing::PrintToString(args);
  }

 private:
  const XSession& session_;
};

TEST_F(X11Test, MonitorFollowsALayoutSwitchToTheKeysThatNowCarryTheModifiers) {
  Layout swapped(session(), {"-layout", "us", "-option", "ctrl:swap_rwin_rctl"});
  struct Case {
    int keycode;
    std::uint16_t code;
    std::uint64_t flag;
    int presses;  // of the push-to-talk key (right Ctrl) so far
  };
  const Case cases[] = {
      {kRightSuperKey, vp::kKeyRightCommand, vp::kFlagCommand, 1},  // now Control_R
      {kRightCtrlKey, vp::kKeyFunction, vp::kFlagFunction, 1},      // now Super_R
  };
  for (const auto& c : cases) {
    tap().clear();
    fake_key(session().display(), c.keycode, true);
    EXPECT_TRUE(tap().wait_for(c.code, c.flag, true)) << c.keycode << " down";
    fake_key(session().display(), c.keycode, false);
    EXPECT_TRUE(tap().wait_for(c.code, c.flag, false)) << c.keycode << " up";
    EXPECT_TRUE(wait_until([&] { return g_releases.load() == c.presses; }, kWait)) << c.keycode;
    EXPECT_EQ(g_presses, c.presses) << c.keycode;
  }
}

// Another client changes the keymap and types at once (as xdotool does): the key event arrives
// while the monitor reads the new keymap, and must be handled without waiting for a further one.
TEST_F(X11Test, MonitorHandlesAKeyThatFollowsAKeymapChangeWithoutWaitingForAnother) {
  constexpr int kF5Key = 71;
  for (int i = 0; i < 20; ++i) {
    tap().clear();
    fake_key_after_keymap_change(session().display(), kF5Key, true);
    const bool seen = tap().wait_for(96, 0, false);
    fake_key(session().display(), kF5Key, false);
    ASSERT_TRUE(seen) << "press " << i << " was not handled";
  }
}

TEST_F(X11Test, TextEntryAfterALayoutSwitchLeavesTheNewLayoutsKeysAlone) {
  Client client(session(), /*textview=*/true);
  // Under the US layout the keyboard reads its spare key codes; two of them are keys of the
  // Japanese layout.
  Layout layout(session(), {"-layout", "us", "-option", ""});
  const auto us = keyboard_mapping(session().display());
  ASSERT_TRUE(paste::type_text_directly(app(), "\u00e9"));
  ASSERT_EQ(client.wait_text("\u00e9"), "\u00e9");
  ASSERT_TRUE(wait_until([&] { return keyboard_mapping(session().display()) == us; }, kWait));
  layout.apply({"-layout", "jp"});
  const auto jp = keyboard_mapping(session().display());
  ASSERT_NE(jp, us);
  // More characters than there are spare codes, so that every one of them is lent.
  const std::string text =
      "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u767e\u5343\u4e07\u4e0a\u4e0b"
      "\u5de6\u53f3\u4e2d\u5927\u5c0f\u5c71\u5ddd\u7530\u65e5\u6708\u706b\u6c34\u6728\u91d1\u571f";
  client.clear();
  ASSERT_TRUE(paste::type_text_directly(app(), text));
  EXPECT_EQ(client.wait_text(text), text);
  EXPECT_TRUE(wait_until([&] { return keyboard_mapping(session().display()) == jp; }, kWait))
      << "text entry left the Japanese keymap changed at entries " << [&] {
           const auto now = keyboard_mapping(session().display());
           std::string at;
           for (std::size_t i = 0; i < std::min(now.size(), jp.size()); ++i) {
             if (now[i] != jp[i])
               at += std::to_string(i) + "=" + std::to_string(now[i]) + "/" + std::to_string(jp[i]) + " ";
           }
           return at + "sizes " + std::to_string(now.size()) + "/" + std::to_string(jp.size());
         }();
}

TEST_F(X11Test, MonitorReportsModifierKeysWithTheirCodesAndFlags) {
  struct Case {
    const char* keysym;
    std::uint16_t code;
    std::uint64_t flag;
  };
  const Case cases[] = {
      {"Control_R", vp::kKeyRightCommand, vp::kFlagCommand},
      {"Control_L", vp::kKeyCommand, vp::kFlagCommand},
      {"Alt_R", vp::kKeyRightOption, vp::kFlagOption},
      {"Super_R", vp::kKeyFunction, vp::kFlagFunction},
      {"Shift_L", vp::kKeyShift, vp::kFlagShift},
  };
  for (const auto& c : cases) {
    tap().clear();
    xdotool(session(), {"keydown", c.keysym});
    EXPECT_TRUE(tap().wait_for(c.code, c.flag, true)) << c.keysym << " down";
    xdotool(session(), {"keyup", c.keysym});
    EXPECT_TRUE(tap().wait_for(c.code, c.flag, false)) << c.keysym << " up";
  }
  // Only right Ctrl is the push-to-talk key.
  EXPECT_EQ(g_presses, 1);
  EXPECT_EQ(g_releases, 1);
}

TEST_F(X11Test, PasteChordPastesTheClipboardIntoAnEntry) {
  Client client(session(), /*textview=*/false);
  const std::string text = "pasted \xC3\xBC text 中";
  put_text_on_clipboard(text);
  ASSERT_TRUE(paste::simulate_paste(app()));
  EXPECT_EQ(client.wait_text(text), text);

  // With Shift held by the user the chord is still Ctrl+V, and Shift stays held.
  client.clear();
  xdotool(session(), {"keydown", "Shift_L"});
  ASSERT_TRUE(paste::simulate_paste(app()));
  EXPECT_EQ(client.wait_text(text), text);
  EXPECT_THAT(held_keys(), ::testing::Contains(50));
  xdotool(session(), {"keyup", "Shift_L"});
}

TEST_F(X11Test, BackupAndRestoreGiveBackEveryTarget) {
  auto owner = std::make_unique<Client>(session(), /*textview=*/false, "owner");
  owner->send("OFFER");
  ASSERT_TRUE(owner->next("OFFERED"));
  const auto backup = paste::backup_clipboard(app());
  ASSERT_TRUE(backup);
  std::map<std::string, std::string> saved;
  for (const auto& e : *backup) {
    saved[e.uti] = std::string(e.data.begin(), e.data.end());
  }
  const std::map<std::string, std::string> offered = {
      {"text/plain;charset=utf-8", "plain \xC3\xBC text"},
      {"UTF8_STRING", "plain \xC3\xBC text"},
      {"text/html", "<b>bold</b>"},
      {"application/x-velloquent-test", std::string("\x00\x01\x02\xFF binary", 11)},
  };
  EXPECT_EQ(saved, offered);
  // The restore must not depend on the application that offered the data.
  owner.reset();
  Client client(session(), /*textview=*/false, "reader");

  put_text_on_clipboard("dictated");
  client.send("DUMP UTF8_STRING");
  EXPECT_EQ(client.next("DATA UTF8_STRING "), hex("dictated"));

  paste::restore_clipboard(app(), *backup);
  std::string dump = "DUMP";
  for (const auto& [target, bytes] : offered) {
    dump += " " + target;
  }
  client.send(dump);
  for (const auto& [target, bytes] : offered) {
    EXPECT_EQ(client.next("DATA " + target + " "), hex(bytes)) << target;
  }
}

TEST_F(X11Test, EmptyClipboardBacksUpAsNone) {
  shell::run_on_main(app(), [] { g_env->platform->pasteboard->clear_contents(); });
  EXPECT_FALSE(paste::backup_clipboard(app()));
}

// Emacs gives the clipboard up when DELETE is converted: the backup converts only content targets,
// so Emacs keeps its clipboard and its copy is what the backup holds.
TEST_F(X11Test, BackupConvertsOnlyContentTargetsSoAnOwnerThatGivesUpAtDeleteKeepsTheClipboard) {
  Owner owner(session(), "--emacs");
  const auto backup = paste::backup_clipboard(app());
  ASSERT_TRUE(backup);
  std::map<std::string, std::string> saved;
  for (const auto& e : *backup) saved[e.uti] = std::string(e.data.begin(), e.data.end());
  EXPECT_EQ(saved, (std::map<std::string, std::string>{{"UTF8_STRING", kOwnersCopy},
                                                       {"text/plain;charset=utf-8", kOwnersCopy}}));
  Client reader(session(), /*textview=*/false, "reader");
  reader.send("DUMP UTF8_STRING VELLOQUENT_MARK");
  EXPECT_EQ(reader.next("DATA UTF8_STRING "), hex(kOwnersCopy));
  const auto asked = owner.asked_until("VELLOQUENT_MARK");
  for (const auto& target : asked) {
    EXPECT_TRUE(target == "TARGETS" || platform::is_content_target(target)) << target << " was converted";
  }
  EXPECT_FALSE(owner.gave_up());
}

// The read of the clipboard never holds its caller: each waiter takes what has come by its own bound,
// and an owner that answers after one waiter gave up still has its content in the read for a later
// one (the paste of a long take). One that never answers leaves the read incomplete and empty; one
// that has exited leaves nobody to read.
TEST_F(X11Test, AReadTakesWhatTheOwnerAnsweredByEachWaitersBound) {
  using Clock = std::chrono::steady_clock;
  {
    Owner late(session(), "--late=2500");
    const auto read = paste::read_clipboard(app());
    const auto early = read->wait_until(Clock::now() + paste::CLIPBOARD_READ_LIMIT);
    EXPECT_TRUE(early.owned);
    EXPECT_FALSE(early.complete);
    EXPECT_FALSE(early.entries);
    const auto later = read->wait_until(Clock::now() + kWait);
    EXPECT_TRUE(later.complete);
    ASSERT_TRUE(later.entries);
    EXPECT_EQ(later.entries->size(), 2u);
    EXPECT_EQ(std::string((*later.entries)[0].data.begin(), (*later.entries)[0].data.end()), kOwnersCopy);
  }
  {
    Owner stalled(session(), "--stall");
    const auto seen = paste::read_clipboard(app())->wait_until(Clock::now() + paste::CLIPBOARD_READ_LIMIT);
    EXPECT_TRUE(seen.owned);
    EXPECT_FALSE(seen.complete);
    EXPECT_FALSE(seen.entries);
  }
  {
    auto exiting = std::make_unique<Owner>(session(), "--emacs");
    exiting.reset();
    Client reader(session(), /*textview=*/false, "reader");
    // The server drops the exited owner's selection: nobody owns the clipboard.
    ASSERT_TRUE(wait_until(
        [&] {
          reader.send("DUMP UTF8_STRING");
          return reader.next("DATA UTF8_STRING ") == std::string();
        },
        kWait));
    const auto seen = paste::read_clipboard(app())->wait_until(Clock::now() + paste::CLIPBOARD_READ_LIMIT);
    EXPECT_FALSE(seen.owned);
    EXPECT_TRUE(seen.complete);
    EXPECT_FALSE(seen.entries);
  }
}

TEST_F(X11Test, FrontmostApplicationAndActivation) {
  auto& workspace = *g_env->platform->workspace;
  const auto frontmost = [&] {
    return shell::run_on_main(app(), [&] { return workspace.frontmost_application_pid(); });
  };
  Client first(session(), false, "first");
  ASSERT_TRUE(wait_until([&] { return frontmost() == first.pid(); }, kWait));
  Client second(session(), false, "second");
  ASSERT_TRUE(wait_until([&] { return frontmost() == second.pid(); }, kWait));

  EXPECT_EQ(shell::run_on_main(app(), [&] { return workspace.activate_application(first.pid()); }), true);
  EXPECT_TRUE(wait_until([&] { return frontmost() == first.pid(); }, kWait));

  // A process without a window, and one that has ended, are not running applications.
  EXPECT_EQ(shell::run_on_main(app(), [&] { return workspace.activate_application(::getpid()); }), std::nullopt);
  Child gone = Child::spawn({"true"});
  const int gone_pid = gone.pid();
  gone.wait(kWait);
  EXPECT_EQ(shell::run_on_main(app(), [&] { return workspace.activate_application(gone_pid); }), std::nullopt);
}

// A window is brought to the front by its id alone (for an application that names no process), and
// a window that does not exist is not found.
TEST_F(X11Test, WindowActivationById) {
  auto& workspace = *g_env->platform->workspace;
  const auto frontmost = [&] {
    return shell::run_on_main(app(), [&] { return workspace.frontmost_application_pid(); });
  };
  const auto front_window = [&] { return shell::run_on_main(app(), [&] { return workspace.frontmost_window(); }); };
  Client first(session(), false, "first-by-id");
  ASSERT_TRUE(wait_until([&] { return frontmost() == first.pid(); }, kWait));
  const auto first_window = front_window();
  ASSERT_TRUE(first_window);
  Client second(session(), false, "second-by-id");
  ASSERT_TRUE(wait_until([&] { return frontmost() == second.pid(); }, kWait));

  EXPECT_EQ(shell::run_on_main(app(), [&] { return workspace.activate_window(first_window->id); }), true);
  EXPECT_TRUE(wait_until([&] { return frontmost() == first.pid(); }, kWait));
  EXPECT_EQ(shell::run_on_main(app(), [&] { return workspace.activate_window(0x7ffffff0); }), std::nullopt);
}

TEST_F(X11Test, ScreensAndPointerInTheLowerLeftSpace) {
  auto& screens = *g_env->platform->screens;
  xdotool(session(), {"mousemove", "100", "50"});
  const auto frames = shell::run_on_main(app(), [&] { return screens.screen_frames(); });
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].x, 0);
  EXPECT_EQ(frames[0].y, 0);
  EXPECT_EQ(frames[0].width, 1280);
  EXPECT_EQ(frames[0].height, 800);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto p = shell::run_on_main(app(), [&] { return screens.mouse_location(); });
        return p && p->x == 100 && p->y == 750;
      },
      kWait));
  const auto main = shell::run_on_main(app(), [&] { return screens.main_display_monitor(); });
  ASSERT_TRUE(main);
  EXPECT_EQ(main->pixels.width / main->scale, 1280);
  EXPECT_TRUE(shell::run_on_main(app(), [] { return g_env->platform->accessibility->is_process_trusted(); }));
}

TEST_F(X11Test, JoinedWindowIsOnEveryWorkspaceAboveOthersAndOutOfTaskbarAndPager) {
  auto& screens = *g_env->platform->screens;
  void* window = shell::run_on_main(app(), [] { return show_test_window(); });
  shell::run_on_main(app(), [&] { screens.join_all_workspaces(window); });
  const unsigned long xid = shell::run_on_main(app(), [&] { return x_window_of(window); });
  const std::vector<std::string> wanted = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                           "_NET_WM_STATE_SKIP_PAGER"};
  constexpr long long kEveryDesktop = 0xFFFFFFFF;
  std::vector<std::string> state;
  const bool all = wait_until(
      [&] {
        state = net_wm_state(session().display(), xid);
        // Sticky shows as the state or, with openbox, as the window being on every desktop.
        const bool sticky = std::find(state.begin(), state.end(), "_NET_WM_STATE_STICKY") != state.end() ||
                            net_wm_desktop(session().display(), xid) == kEveryDesktop;
        if (!sticky) {
          return false;
        }
        for (const auto& w : wanted) {
          if (std::find(state.begin(), state.end(), w) == state.end()) {
            return false;
          }
        }
        return true;
      },
      kWait);
  EXPECT_TRUE(all) << ::testing::PrintToString(state);
  shell::run_on_main(app(), [&] {
    screens.join_all_workspaces(nullptr);  // nothing happens
    destroy_test_window(window);
  });
}

TEST_F(X11Test, MicrophoneIsDeniedWithoutASoundServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velloquent-test", 1);
  auto& microphone = *g_env->platform->microphone;
  EXPECT_EQ(microphone.authorization_status(), vp::MicrophoneStatus::Denied);
  bool answered = true;
  microphone.request_access([&](bool granted) { answered = granted; });
  EXPECT_FALSE(answered);
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace velloquent::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velloquent::testing::g_env = new velloquent::testing::X11Environment;
  ::testing::AddGlobalTestEnvironment(velloquent::testing::g_env);
  return RUN_ALL_TESTS();
}
