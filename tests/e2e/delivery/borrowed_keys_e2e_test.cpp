// The key codes that typing borrows, end to end: the real velloquent types Chinese prose (which no
// layout has, so every character goes out on a spare key code lent to its keysym) into a GTK 3 field
// on a private X session, and the keyboards' keymaps are read through XKB before, between and after:
// every key code with all its groups and levels, for the core keyboard and for each keyboard device.
// What the app borrows it gives back on every road: a start killed (SIGKILL) while codes are lent
// leaves them to the next start, which types a text needing them exactly and leaves the keymap as it
// was before the first start; after two kills in a row the next start still types a whole text; a
// keyboard device with a layout of its own keeps every key of it through a take; a quit (SIGTERM)
// while typing leaves the keymap as it was.
//
// Each case has an X session of its own, so that what one case leaves lent cannot reach the next.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyboard_maps.h"
#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/app/app_desktop_test.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/process.h"
#include "target_app.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartDeadline = 60s;
// For a text to arrive whole (a busy machine with few codes to lend takes its time), and for a
// process to end after a signal.
constexpr auto kTextDeadline = 90s;
constexpr auto kEndDeadline = 30s;
constexpr auto kPoll = 5ms;

// Chinese prose, none of it on any layout: every character goes out on a lent code. Each text has
// fewer distinct characters than the lent codes have levels (two on each of the 17 of Xvfb's 19
// spare codes that the app takes), so that no start lends a code again to another character while
// the field may still be reading a press of it.
// 33 characters, 24 of them distinct.
constexpr const char* kProse = "春天来了，山上的花都开了，红的像火，白的像雪，小河里的冰慢慢融化。";
// 30 characters, 28 of them distinct, for the second of two starts ended in a row: it needs codes of
// its own, not the first start's.
constexpr const char* kOtherProse = "夏夜星空明亮，萤火虫飞舞，青蛙唱个不停，外婆摇着蒲扇讲故事。";
// 60 characters, 26 of them distinct, 23 of them in neither prose above.
constexpr const char* kShortProse =
    "秋风吹过校园，金黄银杏叶铺满小路，同学们捧书走进教室。秋风吹"
    "过校园，金黄银杏叶铺满小路，同学们捧书走进教室。秋风吹过校园";
// Six characters: one batch of loans.
constexpr const char* kSixCharacters = "你好世界和平";
// How often a start that is to be ended gets its prose: it is still typing, and still holds its
// loans, well after the characters the test waits for.
constexpr int kRepeats = 6;
// How many characters of the text the field holds before a start is ended: more than its prose's
// distinct characters, so that each of them has been lent.
constexpr std::size_t kEndAfter = 50;
// What the app logs once a text's typing is over, whole or not ("Typed N characters directly").
constexpr const char* kTypedLine = "Typed ";

std::string repeated(const std::string& text) {
  std::string out;
  for (int i = 0; i < kRepeats; ++i) out += text;
  return out;
}

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string shown_codes(const std::vector<int>& codes) {
  std::string out;
  for (const int kc : codes) out += (out.empty() ? "" : " ") + std::to_string(kc);
  return out;
}

// Every keyboard's keymap at one moment: the core keyboard's, then each keyboard device's.
struct Keymaps {
  std::vector<int> devices;
  std::vector<KeyboardMap> maps;

  const KeyboardMap& core() const { return maps.front(); }
  const KeyboardMap& of(int device) const {
    return maps[static_cast<std::size_t>(std::find(devices.begin(), devices.end(), device) - devices.begin())];
  }
};

// How two readings differ, device by device; empty when they are the same.
std::string keymap_changes(const Keymaps& before, const Keymaps& after) {
  std::string out;
  for (std::size_t i = 0; i < before.devices.size(); ++i) {
    if (before.maps[i] == after.maps[i]) continue;
    const int device = before.devices[i];
    out += (device == kCoreKeyboard ? std::string("core keyboard") : "keyboard device " + std::to_string(device)) +
           ": " + differences(before.maps[i], after.maps[i]) + "\n";
  }
  return out;
}

class BorrowedKeysE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
    field_ = make_toolkit_field("gtk");
    if (const auto missing = field_->missing_programs(); !missing.empty()) {
      GTEST_SKIP() << "gtk needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
    desktop_ = std::make_unique<AppDesktop>();
    ASSERT_EQ(run_tool({"setxkbmap", "-layout", "us"}, x_env()).status, 0);
    // A key through XTEST: the core keyboard follows XTEST's device, whose keys the app sends.
    ASSERT_TRUE(desktop_->xdotool({"key", "Shift_L"}));
    home_.adopt();
    home_.change_settings([](settings::AppSettings& s) { s.direct_typing = true; });
    std::filesystem::create_directories(home_.root() / "gtk");
    const auto started =
        field_->start({display(), x_env(), home_.root() / "gtk", std::getenv("VELLOQUENT_DELIVERY_SCRIPTS")});
    ASSERT_TRUE(started) << started.error();
    const auto devices = keyboard_devices();
    ASSERT_TRUE(devices) << devices.error();
    devices_ = *devices;
  }

  void TearDown() override {
    if (desktop_) desktop_->xdotool({"keyup", "Control_R"});
    if (app_.running()) app_.stop();
    if (field_) field_->stop();
    peer_.reset();
    desktop_.reset();
  }

  std::string display() const { return desktop_->x().display(); }
  std::map<std::string, std::string> x_env() const { return desktop_->x().environment(); }

  // The core keyboard and every keyboard device of the server (the XTEST one the app types on, and
  // Xvfb's own).
  std::expected<std::vector<int>, std::string> keyboard_devices() const {
    std::vector<int> out{kCoreKeyboard};
    for (const char* name : {"Virtual core XTEST keyboard", "Xvfb keyboard"}) {
      const auto id = keyboard_device(display(), name);
      if (!id) return std::unexpected(std::string("no keyboard device called ") + name);
      out.push_back(*id);
    }
    return out;
  }

  // Every keyboard's keymap now, read in one server grab.
  Keymaps keymaps() const {
    auto maps = read_keyboard_maps(display(), devices_);
    EXPECT_TRUE(maps) << maps.error();
    return {devices_, maps ? *maps : std::vector<KeyboardMap>(devices_.size())};
  }

  // A start of velloquent whose take gets text from the service.
  ::testing::AssertionResult start_app(const std::string& text) {
    peer_ = home_.serve(sentence_at_stop(text));
    auto app = home_.start_app({std::getenv("VELLOQUENT_EXE")}, *desktop_, kStartDeadline);
    if (!app) return ::testing::AssertionFailure() << app.error();
    app_ = std::move(*app);
    return ::testing::AssertionSuccess();
  }

  // A take into the emptied field.
  ::testing::AssertionResult take() {
    if (const auto prepared = field_->prepare(); !prepared) return ::testing::AssertionFailure() << prepared.error();
    typed_before_ = home_.count_logged(kTypedLine);
    static const std::vector<std::int16_t> samples = home_.speech("dictating into a real application");
    return hold_the_key_over(*desktop_, home_, samples, kStartDeadline);
  }

  std::string held() const { return field_->held().value_or(""); }
  // Whether the typing of the last take's text is over.
  bool typing_over() const { return home_.count_logged(kTypedLine) > typed_before_; }

  // Waits until the field holds the text, or the typing is over, and gives what the field holds then.
  std::string wait_for_text(const std::string& text) const {
    std::string now;
    wait_until([&] { return (now = held()) == text || typing_over(); }, kTextDeadline, kPoll);
    if (now == text) return now;
    return after_the_last_key();
  }

  // What the field holds once it has handled every key sent so far: a key sent now shows behind them.
  std::string after_the_last_key() const {
    std::string now;
    if (!desktop_->xdotool({"key", "numbersign"})) return "(xdotool failed)";
    if (!wait_until([&] { return (now = held()).ends_with("#"); }, kTextDeadline, kPoll)) return now + "(no #)";
    return now.substr(0, now.size() - 1);
  }

  // Waits until the field holds kEndAfter characters of the take (or its typing is over) while the
  // core keyboard shows codes that this start lent: codes empty in `before` that carry keysyms other
  // than they did in `previous`, the keymap this start began with.
  ::testing::AssertionResult wait_while_lent(const Keymaps& before, const Keymaps& previous) const {
    const bool reached = wait_until(
        [&] {
          if (characters(held()) < kEndAfter && !typing_over()) return false;
          const Keymaps now = keymaps();
          const auto lent = lent_codes(before.core(), now.core());
          return std::any_of(lent.begin(), lent.end(),
                             [&](int kc) { return now.core().keys.at(kc) != previous.core().keys.at(kc); });
        },
        kTextDeadline, kPoll);
    if (reached) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no codes lent while typing; the field holds " << characters(held())
                                         << " characters\n"
                                         << home_.log_text();
  }

  // Sends the signal to the app's own process and waits for it to end; stops what is left of its
  // process group (its web processes). Gives the app's exit status.
  std::optional<int> end_app(int signal) {
    ::kill(app_.pid(), signal);
    const auto status = app_.wait(kEndDeadline);
    app_.stop();
    return status;
  }

  // A clean quit once the take's typing is over and the take is stored.
  void quit_after_take(std::size_t stored_before) {
    EXPECT_TRUE(wait_until([&] { return typing_over() && home_.history().size() > stored_before; }, kTextDeadline))
        << home_.log_text();
    EXPECT_EQ(end_app(SIGTERM), std::optional<int>(0)) << home_.launch_errors();
  }

  std::unique_ptr<AppDesktop> desktop_;
  std::unique_ptr<TargetApp> field_;
  AppHome home_;
  std::unique_ptr<peer::Peer> peer_;
  Child app_;
  std::vector<int> devices_;
  int typed_before_ = 0;
};

// A start killed while its codes are lent; the next start types a text needing them, exactly, and
// once it has quit every keyboard's keymap is what it was before the first start.
TEST_F(BorrowedKeysE2E, CodesLentByAKilledStartComeBackToTheNext) {
  const Keymaps before = keymaps();
  ASSERT_FALSE(empty_codes(before.core()).empty()) << "the keymap has no spare key code";

  ASSERT_TRUE(start_app(repeated(kProse)));
  ASSERT_TRUE(take());
  ASSERT_TRUE(wait_while_lent(before, before));
  EXPECT_EQ(end_app(SIGKILL), std::optional<int>(128 + SIGKILL));
  const auto left_lent = lent_codes(before.core(), keymaps().core());
  ASSERT_FALSE(left_lent.empty()) << "the killed start left no code lent";
  std::cout << "The killed start left " << left_lent.size() << " of " << empty_codes(before.core()).size()
            << " spare codes lent: " << shown_codes(left_lent) << "\n";

  ASSERT_TRUE(start_app(kProse));
  const auto stored = home_.history().size();
  ASSERT_TRUE(take());
  EXPECT_EQ(wait_for_text(kProse), kProse) << home_.log_text();
  quit_after_take(stored);

  const auto changes = keymap_changes(before, keymaps());
  EXPECT_TRUE(changes.empty()) << "after the quit of the start that followed the kill:\n" << changes;
}

// Two starts killed in a row while typing; the third types a whole text.
TEST_F(BorrowedKeysE2E, AfterTwoKillsInARowTheNextStartTypesAWholeText) {
  const Keymaps before = keymaps();
  Keymaps previous = before;
  const std::string texts[] = {repeated(kProse), repeated(kOtherProse)};
  for (int kill = 1; kill <= 2; ++kill) {
    ASSERT_TRUE(start_app(texts[kill - 1])) << "start " << kill;
    ASSERT_TRUE(take()) << "start " << kill;
    ASSERT_TRUE(wait_while_lent(before, previous)) << "start " << kill;
    EXPECT_EQ(end_app(SIGKILL), std::optional<int>(128 + SIGKILL));
    previous = keymaps();
    std::cout << "After kill " << kill << " " << lent_codes(before.core(), previous.core()).size() << " of "
              << empty_codes(before.core()).size() << " spare codes are lent\n";
  }

  ASSERT_TRUE(start_app(kShortProse));
  const auto stored = home_.history().size();
  ASSERT_TRUE(take());
  const std::string held = wait_for_text(kShortProse);
  EXPECT_EQ(held, kShortProse) << "the third start typed " << characters(held) << " of " << characters(kShortProse)
                               << " characters\n"
                               << home_.log_text();
  quit_after_take(stored);

  const auto changes = keymap_changes(before, keymaps());
  EXPECT_TRUE(changes.empty()) << "after the quit of the third start:\n" << changes;
}

// Xvfb's keyboard device given German while the core keyboard (and XTEST's device, which the app
// types on) stays US: a take that borrows codes leaves every key of the device as the device had it,
// while its codes are lent and after they have gone back.
TEST_F(BorrowedKeysE2E, AKeyboardWithALayoutOfItsOwnKeepsItsKeys) {
  const Keymaps us = keymaps();
  const auto device = keyboard_device(display(), "Xvfb keyboard");
  ASSERT_TRUE(device);
  ASSERT_EQ(run_tool({"setxkbmap", "-device", std::to_string(*device), "-layout", "de"}, x_env()).status, 0);
  ASSERT_TRUE(desktop_->xdotool({"key", "Shift_L"}));
  const Keymaps before = keymaps();
  ASSERT_TRUE(before.core() == us.core()) << "the core keyboard is not US: " << differences(us.core(), before.core());
  ASSERT_FALSE(before.of(*device) == before.core()) << "the device did not take its own layout";

  ASSERT_TRUE(start_app(kSixCharacters));
  ASSERT_TRUE(take());
  EXPECT_EQ(wait_for_text(kSixCharacters), kSixCharacters) << home_.log_text();
  // The field has every character: the codes are lent, unless they have gone back already.
  const Keymaps lending = keymaps();
  const auto lent = lent_codes(before.core(), lending.core());
  std::vector<int> replaced;
  for (const int kc : changed_codes(before.of(*device), lending.of(*device))) {
    if (std::find(lent.begin(), lent.end(), kc) == lent.end()) replaced.push_back(kc);
  }
  EXPECT_TRUE(replaced.empty()) << "while codes " << shown_codes(lent) << " are lent, " << replaced.size()
                                << " other keys of the device changed: "
                                << differences(before.of(*device), lending.of(*device));
  quit_after_take(0);

  const Keymaps after = keymaps();
  EXPECT_TRUE(after.of(*device) == before.of(*device))
      << "the device's keys after the take: " << differences(before.of(*device), after.of(*device));
  const auto changes = keymap_changes(before, after);
  EXPECT_TRUE(changes.empty()) << "after the quit:\n" << changes;
}

// A quit (SIGTERM) while the app types with codes lent: typing stops at a character, and every
// keyboard's keymap is what it was before the start.
TEST_F(BorrowedKeysE2E, AQuitWhileTypingLeavesTheKeymapAsItWas) {
  const Keymaps before = keymaps();
  const std::string text = repeated(kProse);
  ASSERT_TRUE(start_app(text));
  ASSERT_TRUE(take());
  ASSERT_TRUE(wait_while_lent(before, before));
  EXPECT_EQ(end_app(SIGTERM), std::optional<int>(0)) << home_.launch_errors();

  const auto changes = keymap_changes(before, keymaps());
  EXPECT_TRUE(changes.empty()) << "after a quit while typing:\n" << changes;
  const std::string typed = after_the_last_key();
  EXPECT_LT(characters(typed), characters(text)) << "the quit came after the whole text";
  EXPECT_TRUE(text.starts_with(typed)) << "the field holds " << typed;
}

}  // namespace
}  // namespace velloquent::testing
