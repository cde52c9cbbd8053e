// Typing into real X clients on a real X server, under the US, German and French layouts: the text a
// client makes of the key events with its own keymap lookup is exactly the text typed, a client that
// reads the keymap late still gets every character, and the keymap afterwards is the one before,
// byte for byte (the server's whole XKB description and its core mapping).
// clang-format off
// Google Test before Xlib, whose None and Bool macros would break it.
#include <gmock/gmock.h>

#include <X11/Xlib.h>
// clang-format on
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "../../unit/x11/chinese_paragraph.h"
#include "paste/paste.h"
#include "platform/fake/keyboard_fake.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_layout_reader.h"
#include "support/host_output.h"
#include "x11_fixture.h"
#include "x11_probe.h"

namespace velloquent::testing {
namespace {

// One X session, main loop and platform for the whole program, as in the application.
struct TypingEnvironment : ::testing::Environment {
  std::unique_ptr<XSession> session;
  std::unique_ptr<GtkThreadApp> app;
  std::shared_ptr<vp::Platform> platform;

  void SetUp() override {
    session = std::make_unique<XSession>();
    session->export_to_environment();
    ::setenv("NO_AT_BRIDGE", "1", 1);
    app = std::make_unique<GtkThreadApp>();
    platform = vp::x11::make_linux_platform();
    app->state().manage<vp::Platform>(platform);
  }
  void TearDown() override {
    // Every X connection closes while the server still runs.
    platform.reset();
    app.reset();
    session.reset();
  }
};
TypingEnvironment* g_env = nullptr;

const std::string kMixedText = "Grüße aus Köln, ça va? — 你好，世界。こんにちは 😀 #42 (a+b)=c; yz 0123456789 azerty";

// The plain Xlib client (x11_key_reader); stopped when destroyed.
class KeyReader : public ReportingChild {
 public:
  explicit KeyReader(const XSession& session, int lag_ms = 0, bool count_mappings = false) : ReportingChild(kWait) {
    Child::Options o;
    o.env = session.environment();
    if (count_mappings) o.env["XKB_DISABLE"] = "1";  // a core client: the server's core notices
    std::vector<std::string> argv{built_here("x11_key_reader"), "--lag-ms=" + std::to_string(lag_ms)};
    if (count_mappings) argv.push_back("--count-mappings");
    if (!start(argv, o, kClientReady)) {
      throw std::runtime_error("key reader did not come up");
    }
  }

  // Each key press that gave text: its key code and what it gave.
  struct Press {
    int keycode;
    unsigned state;  // the modifiers
    std::string text;
  };
  const std::vector<Press>& presses() const { return presses_; }
  // Keyboard-mapping notices read so far.
  int mappings() const { return mappings_; }
  // Reads what the reader has said until it is quiet for a while.
  void drain() {
    while (next("(none)", std::chrono::milliseconds(300))) {
    }
  }

 protected:
  void heard(const std::string& line) override {
    if (line.rfind("TEXT ", 0) == 0) {
      const auto now = unhex(line.substr(5));
      if (last_code_ != 0 && now.size() > text().size()) {
        presses_.push_back({last_code_, last_state_, now.substr(text().size())});
      }
      last_code_ = 0;
    } else if (line.rfind("CODE ", 0) == 0) {
      std::istringstream words(line.substr(5));
      words >> last_code_ >> last_state_;
    } else if (line == "MAPPING") {
      ++mappings_;
    }
  }

 private:
  int last_code_ = 0;
  unsigned last_state_ = 0;
  std::vector<Press> presses_;
  int mappings_ = 0;
};

class X11Typing : public ::testing::Test {
 protected:
  shell::App& app() { return *g_env->app; }
  const XSession& session() { return *g_env->session; }

  void TearDown() override {
    EXPECT_THAT(held_keys(session().display()), ::testing::IsEmpty()) << "a key was left down";
    lock_modifiers(session().display(), 0xff, 0);
    set_layout("us");
  }

  void run(std::vector<std::string> args) {
    Child::Options o;
    o.env = session().environment();
    Child c = Child::spawn(args, o);
    ASSERT_EQ(c.wait(kWait), 0) << ::testing::PrintToString(args);
  }

  void set_layout(const std::string& layout, const std::string& variant = "") {
    run({"setxkbmap", "-layout", layout, "-variant", variant, "-option", ""});
  }

  // The server's keymap: its whole XKB description as xkbcomp writes it, and the core mapping.
  std::string keymap() {
    const auto file = dir_.path() / "keymap.xkb";
    std::filesystem::remove(file);
    run({"xkbcomp", "-w", "0", "-xkb", session().display(), file.string()});
    std::string out = read_file(file);
    for (const unsigned long sym : keyboard_mapping(session().display())) {
      out += std::to_string(sym) + " ";
    }
    return out;
  }

  // Waits until the keymap is `before` again; describes the first difference otherwise.
  ::testing::AssertionResult keymap_comes_back(const std::string& before) {
    std::string now;
    if (wait_until([&] { return (now = keymap()) == before; }, kWait)) {
      return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < now.size() && at < before.size() && now[at] == before[at]) ++at;
    const auto from = at > 200 ? at - 200 : 0;
    return ::testing::AssertionFailure() << "the keymap differs from the one before typing, near\n"
                                         << now.substr(from, 400) << "\nwhere it was\n"
                                         << before.substr(from, 400);
  }

  TempDir dir_;
};

TEST_F(X11Typing, MixedTextReachesAnXlibClientExactlyUnderUsGermanAndFrench) {
  for (const std::string layout : {"us", "de", "fr"}) {
    set_layout(layout);
    const auto before = keymap();
    KeyReader reader(session());
    ASSERT_TRUE(paste::type_text_directly(app(), kMixedText));
    EXPECT_EQ(reader.wait_text(kMixedText), kMixedText) << layout;
    EXPECT_TRUE(keymap_comes_back(before)) << layout;
  }
}

TEST_F(X11Typing, MixedTextReachesAGtkClientExactlyUnderUsGermanAndFrench) {
  for (const std::string layout : {"us", "de", "fr"}) {
    set_layout(layout);
    const auto before = keymap();
    Client client(session(), /*textview=*/true);
    ASSERT_TRUE(paste::type_text_directly(app(), kMixedText));
    EXPECT_EQ(client.wait_text(kMixedText), kMixedText) << layout;
    EXPECT_TRUE(keymap_comes_back(before)) << layout;
  }
}

// A client that handles its events a second late looks the borrowed keys up then, after the text is
// done: they must still give the characters they were borrowed for. (A text with more distinct
// missing characters than spare key codes reuses codes while such a client is still behind; that
// is not asked here.)
TEST_F(X11Typing, AClientThatReadsTheKeymapLateStillGetsEveryCharacter) {
  const std::string text = "yz 0123456789 azerty #42 (a+b)=c; Grüße aus Köln, ça va? — 你好，世界 😀";
  for (const std::string layout : {"us", "fr"}) {
    set_layout(layout);
    const auto before = keymap();
    KeyReader reader(session(), /*lag_ms=*/1000);
    ASSERT_TRUE(paste::type_text_directly(app(), text));
    EXPECT_EQ(reader.wait_text(text), text) << layout;
    EXPECT_TRUE(keymap_comes_back(before)) << layout;
  }
}

// More distinct missing characters than the pool has room for (60 against the spare codes' two
// levels each): the pool is reused, least recently used first, and every character still arrives.
TEST_F(X11Typing, MoreDistinctMissingCharactersThanSpareKeyCodes) {
  std::string text;
  for (char32_t c = U'一'; c < U'一' + 60; ++c) {
    text += vp::fake::utf8(c);
  }
  const int spares = unmapped_keycodes(session().display());
  ASSERT_LT(spares * 2, 60) << "the pool would hold every character: nothing is reused";
  const auto before = keymap();
  KeyReader reader(session());
  ASSERT_TRUE(paste::type_text_directly(app(), text));
  EXPECT_EQ(reader.wait_text(text), text);
  // Some key code gave two different characters at one level (with or without Shift): the pool
  // was smaller than the text's needs.
  std::map<std::pair<int, bool>, std::set<std::string>> given;
  for (const auto& press : reader.presses()) given[{press.keycode, (press.state & 1) != 0}].insert(press.text);
  EXPECT_TRUE(std::any_of(given.begin(), given.end(), [](const auto& g) { return g.second.size() > 1; }))
      << "no key code was lent twice among " << given.size();
  EXPECT_TRUE(keymap_comes_back(before));
}

// Caps Lock and Num Lock on: the text arrives as dictated, letters the layout has and lacks alike
// (é è ç à on their own keys under French, whose type ignores Lock; ü and ï through borrowed keys),
// in an Xlib and a GTK client, and both locks are still on afterwards.
TEST_F(X11Typing, WithCapsLockAndNumLockOnTheTextArrivesAsDictated) {
  const std::string text = "Hello World, abc XYZ 123 ünï éèçà ÉÜ 你好";
  constexpr unsigned kCapsAndNum = 0x02 | 0x10;
  for (const std::string layout : {"us", "fr"}) {
    set_layout(layout);
    lock_modifiers(session().display(), kCapsAndNum, kCapsAndNum);
    ASSERT_EQ(locked_modifiers(session().display()), kCapsAndNum);
    {
      KeyReader reader(session());
      ASSERT_TRUE(paste::type_text_directly(app(), text));
      EXPECT_EQ(reader.wait_text(text), text) << layout << ", Xlib";
    }
    EXPECT_EQ(locked_modifiers(session().display()), kCapsAndNum) << layout;
    {
      Client client(session(), /*textview=*/true);
      ASSERT_TRUE(paste::type_text_directly(app(), text));
      EXPECT_EQ(client.wait_text(text), text) << layout << ", GTK";
    }
    EXPECT_EQ(locked_modifiers(session().display()), kCapsAndNum) << layout;
    lock_modifiers(session().display(), kCapsAndNum, 0);
  }
}

// Shift Lock (caps:shiftlock) on: a borrowed code that carries characters on both its levels gives
// the first level's without Shift, as dictated, and the lock is on again afterwards.
TEST_F(X11Typing, UnderShiftLockBorrowedKeysGiveTheLevelTheyWereLentFor) {
  run({"setxkbmap", "-layout", "us", "-option", "caps:shiftlock"});
  std::string text;
  for (char32_t c = U'一'; c < U'一' + 30; ++c) {
    text += vp::fake::utf8(c);
  }
  ASSERT_LT(unmapped_keycodes(session().display()), 30) << "no code would carry two characters";
  lock_modifiers(session().display(), 0x01, 0x01);
  ASSERT_EQ(locked_modifiers(session().display()) & 0x01, 0x01u);
  {
    KeyReader reader(session());
    ASSERT_TRUE(paste::type_text_directly(app(), text));
    EXPECT_EQ(reader.wait_text(text), text);
  }
  EXPECT_EQ(locked_modifiers(session().display()) & 0x01, 0x01u) << "Shift Lock was left off";
  lock_modifiers(session().display(), 0x01, 0);
  paste::give_back_borrowed_keys(app());
}

// The V of the paste chord goes to the key that gives v in the layout in force: under Dvorak not
// where V is on a US keyboard (that key gives k), with a Russian group locked on the key of v in
// the Latin group. Insert is found by its keysym too.
TEST_F(X11Typing, ThePasteChordsLetterIsTheKeyThatGivesIt) {
  struct Case {
    const char* layout;
    const char* variant;
    int group;
    int keycode;  // evdev: AB04 55, AB09 60
    const char* text;
  };
  const Case cases[] = {
      {"us", "", 0, 55, "v"},     {"us", "dvorak", 0, 60, "v"},
      {"us,ru", ",", 1, 55, "м"},  // the key of v, read in the locked Russian group
      {"ru,us", ",", 0, 55, "м"}, {"us,ru", "dvorak,", 1, 60, "ю"},
  };
  for (const auto& c : cases) {
    set_layout(c.layout, c.variant);
    lock_group(session().display(), c.group);
    KeyReader reader(session());
    auto keyboard = g_env->platform->make_keyboard();
    ASSERT_TRUE(keyboard) << keyboard.error();
    ASSERT_TRUE((*keyboard)->raw(paste::KEY_V, vp::KeyAction::Click));
    EXPECT_EQ(reader.wait_text(c.text), c.text) << c.layout << " " << c.variant;
    ASSERT_FALSE(reader.presses().empty()) << c.layout << " " << c.variant;
    EXPECT_EQ(reader.presses().front().keycode, c.keycode) << c.layout << " " << c.variant;
    ASSERT_TRUE((*keyboard)->key(vp::NamedKey::Insert, vp::KeyAction::Click));
    EXPECT_EQ(reader.next("KEY "), "Insert") << c.layout << " " << c.variant;
    lock_group(session().display(), 0);
  }
}

// The Chinese paragraph typed directly: a few mapping changes (one per batch of borrowed keys and
// one to give them all back) where one a key code would be hundreds, and every real key of the
// keyboard exactly as it was all along, though the changes span the range between the spare codes.
// A core client hears of each change once (the write to the keyboard that typed last, which the
// server carries over to the core keyboard).
TEST_F(X11Typing, AParagraphOfChineseTakesAFewMappingChangesAndLeavesTheRealKeysAlone) {
  const std::string text = kChineseParagraph;
  const auto before = keymap();
  const auto keys_before = key_descriptions(session().display());
  std::vector<std::size_t> real;
  const auto spare_line = [](const std::string& line) { return line.find(": groups 0 ") != std::string::npos; };
  for (std::size_t i = 0; i < keys_before.size(); ++i) {
    if (!spare_line(keys_before[i])) real.push_back(i);
  }
  KeyReader counter(session(), 0, /*count_mappings=*/true);
  KeyReader reader(session());
  std::atomic<bool> typing{true};
  std::vector<std::string> changed;
  std::thread watcher([&] {
    while (typing) {
      const auto now = key_descriptions(session().display());
      for (const std::size_t i : real) {
        if (i < now.size() && now[i] != keys_before[i] && changed.size() < 5)
          changed.push_back(keys_before[i] + " -> " + now[i]);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The reader's lines are read while the text is typed, so that it never waits on its output.
  auto typed = std::async(std::launch::async, [&] { return paste::type_text_directly(app(), text); });
  EXPECT_EQ(reader.wait_text(text), text);
  ASSERT_TRUE(typed.get());
  paste::give_back_borrowed_keys(app());
  typing = false;
  watcher.join();
  EXPECT_TRUE(keymap_comes_back(before));
  counter.drain();
  std::printf("mapping notices to a core client: %d\n", counter.mappings());
  EXPECT_LE(counter.mappings(), 2 * 20) << "mapping changes";
  EXPECT_GT(counter.mappings(), 0) << "nothing was borrowed";
  EXPECT_THAT(changed, ::testing::IsEmpty()) << "a real key changed while keys were borrowed";
}

// A keyboard device with a layout of its own (the core keyboard us, Xvfb's keyboard German, as
// `setxkbmap -device` or an X configuration sets it): typing that borrows keys gives the text
// exactly, and every key of every device stays as that device had it, all along and afterwards.
TEST_F(X11Typing, AKeyboardWithALayoutOfItsOwnKeepsEveryKey) {
  // Xvfb's own keyboard stands for the user's physical one.
  const int device = keyboard_device(session().display(), "Xvfb keyboard");
  ASSERT_GT(device, 0) << "no Xvfb keyboard device";
  run({"setxkbmap", "-device", std::to_string(device), "-layout", "de"});
  const auto own_before = key_descriptions(session().display(), static_cast<unsigned>(device));
  const auto core_before = key_descriptions(session().display());
  ASSERT_NE(own_before, core_before) << "the device has no layout of its own";
  std::vector<std::size_t> real;
  for (std::size_t i = 0; i < own_before.size(); ++i) {
    if (own_before[i].find(": groups 0 ") == std::string::npos) real.push_back(i);
  }
  std::atomic<bool> typing{true};
  std::vector<std::string> changed;
  std::thread watcher([&] {
    while (typing) {
      const auto now = key_descriptions(session().display(), static_cast<unsigned>(device));
      for (const std::size_t i : real) {
        if (i < now.size() && now[i] != own_before[i] && changed.size() < 5) {
          changed.push_back(own_before[i] + " -> " + now[i]);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string text = "ab 你好，世界。yz 中文 é";
  {
    KeyReader reader(session());
    auto typed = std::async(std::launch::async, [&] { return paste::type_text_directly(app(), text); });
    EXPECT_EQ(reader.wait_text(text), text);
    EXPECT_TRUE(typed.get());
  }
  paste::give_back_borrowed_keys(app());
  typing = false;
  watcher.join();
  EXPECT_THAT(changed, ::testing::IsEmpty()) << "a key of the German keyboard changed while keys were borrowed";
  EXPECT_EQ(key_descriptions(session().display(), static_cast<unsigned>(device)), own_before);
  EXPECT_EQ(key_descriptions(session().display()), core_before);
}

// Other threads of the application open and close their own X connections while keys are lent
// (GTK's display, a helper's connection): Xlib holds its shared lock of displays while it sets a
// connection up, which waits for the server while the keymap writer has it grabbed. Typing that
// borrows keys in many batches, and the give-back, still end, and the text arrives exactly.
TEST_F(X11Typing, TypingWhileOtherThreadsOpenConnectionsNeverStalls) {
  std::string text;
  for (char32_t c = U'一'; c < U'一' + 60; ++c) {
    text += vp::fake::utf8(c);
  }
  const auto before = keymap();
  std::optional<KeyReader> reader(std::in_place, session());
  std::atomic<bool> typing{true};
  std::atomic<int> opened{0};
  std::vector<std::thread> openers;
  for (int i = 0; i < 2; ++i) {
    openers.emplace_back([&] {
      while (typing) {
        open_display_once(session().display());
        ++opened;
      }
    });
  }
  // Typing, the text read by the client, and the give-back once the client has it all.
  struct Outcome {
    bool typed = false;
    std::string read;
  };
  auto done = std::async(std::launch::async, [&] {
    Outcome out;
    out.typed = paste::type_text_directly(app(), text).has_value();
    out.read = reader->wait_text(text);
    paste::give_back_borrowed_keys(app());
    return out;
  });
  // A stalled writer holds the server grabbed for good: nothing in this process can go on then.
  if (done.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "typing stalled while other threads opened connections (" << opened << " opened)";
    std::fflush(stdout);
    // The children stop by their pids; the stalled threads cannot be joined.
    reader.reset();
    g_env->session.reset();
    std::_Exit(1);
  }
  typing = false;
  for (auto& opener : openers) opener.join();
  const auto outcome = done.get();
  EXPECT_TRUE(outcome.typed);
  EXPECT_EQ(outcome.read, text);
  EXPECT_GT(opened, 0);
  EXPECT_TRUE(keymap_comes_back(before));
}

// A process killed while it had key codes lent: the next keyboard in the same X session gives them
// back when it starts, except a code that someone has changed since, which keeps its new key.
TEST_F(X11Typing, CodesLentByAKilledProcessAreTakenBackAtTheNextStart) {
  const auto before = key_descriptions(session().display());
  Child::Options o;
  o.env = session().environment();
  o.pipe_stdout = true;
  Child lender = Child::spawn({built_here("x11_lending_child"), "你好世界中文"}, o);
  ASSERT_EQ(lender.read_stdout_line(kWait), std::optional<std::string>("LENT"));
  ::kill(lender.pid(), SIGKILL);
  ASSERT_TRUE(lender.wait(kWait).has_value());
  // The codes it left lent.
  const auto lent_now = key_descriptions(session().display());
  std::vector<int> lent;
  for (std::size_t i = 0; i < before.size() && i < lent_now.size(); ++i) {
    if (lent_now[i] != before[i]) lent.push_back(std::stoi(before[i]));
  }
  ASSERT_GE(lent.size(), 2u) << "the killed process had no codes lent";
  // Another program gives one of them a key of its own meanwhile.
  set_key_symbol(session().display(), lent.front(), 0x78 /* x */);
  const auto changed = key_descriptions(session().display());
  auto keyboard = g_env->platform->make_keyboard();
  ASSERT_TRUE(keyboard) << keyboard.error();
  const auto after = key_descriptions(session().display());
  const auto min_keycode = std::stoi(before.front());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const int kc = min_keycode + static_cast<int>(i);
    if (kc == lent.front()) {
      EXPECT_EQ(after[i], changed[i]) << "a code changed by another program since was written over";
    } else {
      EXPECT_EQ(after[i], before[i]) << "key code " << kc << " left lent";
    }
  }
  // The keyboard types with the codes it took back.
  KeyReader reader(session());
  const std::u32string text = U"你好";
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_TRUE((*keyboard)->prepare(std::u32string_view(text).substr(i)));
    ASSERT_TRUE((*keyboard)->character(text[i], vp::KeyAction::Click));
  }
  EXPECT_EQ(reader.wait_text("你好"), "你好");
  keyboard->reset();
  auto expected = before;
  expected[static_cast<std::size_t>(lent.front() - min_keycode)] =
      changed[static_cast<std::size_t>(lent.front() - min_keycode)];
  EXPECT_EQ(key_descriptions(session().display()), expected);
}

// The production reader, on the server: the characters' keys and the chord keys of real layouts.
TEST_F(X11Typing, TheLayoutReaderReadsTheServersLayouts) {
  struct Case {
    const char* layout;
    const char* variant;
    char32_t c;
    int keycode;  // evdev
    bool shift;
    bool alt_gr;
  };
  const Case cases[] = {
      {"us", "", U'a', 38, false, false},       {"us", "", U'A', 38, true, false},
      {"us", "", U'!', 10, true, false},        {"us", "", U'ü', 0, false, false},
      {"de", "", U'y', 52, false, false},       {"de", "", U'z', 29, false, false},
      {"de", "", U'ü', 34, false, false},       {"de", "", U'@', 24, false, true},
      {"de", "", U'—', 61, true, true},         {"fr", "", U'a', 24, false, false},
      {"fr", "", U'1', 10, true, false},        {"fr", "", U'é', 11, false, false},
      {"fr", "", U'€', 26, false, true},        {"us", "dvorak", U'v', 60, false, false},
      {"us", "dvorak", U'k', 55, false, false}, {"us", "dvorak", U'V', 60, true, false},
  };
  for (const auto& c : cases) {
    set_layout(c.layout, c.variant);
    Display* d = XOpenDisplay(session().display().c_str());
    ASSERT_NE(d, nullptr);
    const auto layout = vp::x11::read_layout(d);
    const auto locks = vp::x11::read_lock_state(d);
    XCloseDisplay(d);
    ASSERT_TRUE(layout);
    const std::string what = std::string(c.layout) + "(" + c.variant + ") '" + vp::fake::utf8(c.c) + "'";
    const auto found = vp::x11::find_key(*layout, c.c, locks);
    if (c.keycode == 0) {
      EXPECT_FALSE(found) << what;
      continue;
    }
    EXPECT_EQ(found, (vp::x11::KeyChoice{c.keycode, c.shift, c.alt_gr})) << what;
  }
}

// The reader's road without XKB, over the server's core mapping: two groups of two levels.
TEST_F(X11Typing, TheCoreLayoutReaderReadsTheCoreMapping) {
  struct Case {
    const char* layout;
    int group;
    char32_t c;
    int keycode;
    bool shift;
  };
  const Case cases[] = {
      {"us", 0, U'a', 38, false},    {"us", 0, U'A', 38, true},     {"us", 0, U'1', 10, false},
      {"us", 0, U'!', 10, true},     {"de", 0, U'y', 52, false},    {"de", 0, U'Z', 29, true},
      {"de", 0, U'ß', 20, false},    {"us,ru", 1, U'м', 55, false}, {"us,ru", 1, U'М', 55, true},
      {"us,ru", 0, U'v', 55, false}, {"us", 0, U'ü', 0, false},
  };
  for (const auto& c : cases) {
    set_layout(c.layout);
    Display* d = XOpenDisplay(session().display().c_str());
    ASSERT_NE(d, nullptr);
    const auto layout = vp::x11::read_core_layout(d);
    XCloseDisplay(d);
    ASSERT_TRUE(layout);
    const std::string what =
        std::string(c.layout) + " group " + std::to_string(c.group) + " '" + vp::fake::utf8(c.c) + "'";
    const auto found = vp::x11::find_key(*layout, c.c, vp::x11::LockState{c.group, 0});
    if (c.keycode == 0) {
      EXPECT_FALSE(found) << what;
      continue;
    }
    EXPECT_EQ(found, (vp::x11::KeyChoice{c.keycode, c.shift, false})) << what;
  }
}

// The quit path: a keyboard that goes away gives its borrowed keys back at once, not after the
// margin that applications get to read them.
TEST_F(X11Typing, ADestroyedKeyboardGivesItsBorrowedKeysBackAtOnce) {
  const auto before = keymap();
  KeyReader reader(session());
  auto keyboard = g_env->platform->make_keyboard();
  ASSERT_TRUE(keyboard) << keyboard.error();
  const std::u32string text = U"é中";
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_TRUE((*keyboard)->prepare(std::u32string_view(text).substr(i)));
    ASSERT_EQ((*keyboard)->level_of(text[i]), vp::CharacterLevel{});
    ASSERT_TRUE((*keyboard)->character(text[i], vp::KeyAction::Click));
  }
  (*keyboard)->finish_text();
  EXPECT_EQ(reader.wait_text("é中"), "é中");
  EXPECT_NE(keymap(), before) << "nothing was borrowed";
  keyboard->reset();
  EXPECT_EQ(keymap(), before);
}

// The application's quit path ends the process without destroying the keyboard: it has the keys
// given back first, at once.
TEST_F(X11Typing, TheQuitPathGivesBorrowedKeysBackAtOnce) {
  const auto before = keymap();
  KeyReader reader(session());
  ASSERT_TRUE(paste::type_text_directly(app(), "ça 中"));
  EXPECT_EQ(reader.wait_text("ça 中"), "ça 中");
  EXPECT_NE(keymap(), before) << "nothing was borrowed";
  paste::give_back_borrowed_keys(app());
  EXPECT_EQ(keymap(), before);
}

// Named keys a paste chord may use, and the level keys, arrive as their keysyms.
TEST_F(X11Typing, NamedKeysArriveAsTheirKeysyms) {
  set_layout("de");
  KeyReader reader(session());
  auto keyboard = g_env->platform->make_keyboard();
  ASSERT_TRUE(keyboard) << keyboard.error();
  struct Case {
    vp::NamedKey key;
    const char* keysym;
  };
  for (const auto& c : {Case{vp::NamedKey::Insert, "Insert"}, Case{vp::NamedKey::Shift, "Shift_L"},
                        Case{vp::NamedKey::AltGr, "ISO_Level3_Shift"}, Case{vp::NamedKey::Command, "Control_L"}}) {
    ASSERT_TRUE((*keyboard)->key(c.key, vp::KeyAction::Click)) << c.keysym;
    EXPECT_EQ(reader.next("KEY "), c.keysym);
  }
}

}  // namespace
}  // namespace velloquent::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velloquent::testing::g_env = new velloquent::testing::TypingEnvironment;
  ::testing::AddGlobalTestEnvironment(velloquent::testing::g_env);
  return RUN_ALL_TESTS();
}
