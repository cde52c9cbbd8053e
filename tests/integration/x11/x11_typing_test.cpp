// Typing into real X clients on a real X server, under the US, German and French layouts: the text a
// client makes of the key events with its own keymap lookup is exactly the text typed, a client that
// reads the keymap late still gets every character, and the keymap afterwards is the one before,
// byte for byte (the server's whole XKB description and its core mapping).
#include <gmock/gmock.h>

#include "paste/paste.h"
#include "platform/fake/keyboard_fake.h"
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

const std::string kMixedText =
    "Grüße aus Köln, ça va? — 你好，世界。こんにちは 😀 #42 (a+b)=c; yz 0123456789 azerty";

// The plain Xlib client (x11_key_reader); stopped when destroyed.
class KeyReader : public ReportingChild {
 public:
  explicit KeyReader(const XSession& session, int lag_ms = 0) : ReportingChild(kWait) {
    Child::Options o;
    o.env = session.environment();
    if (!start({built_here("x11_key_reader"), "--lag-ms=" + std::to_string(lag_ms)}, o, kClientReady)) {
      throw std::runtime_error("key reader did not come up");
    }
  }
};

class X11Typing : public ::testing::Test {
 protected:
  shell::App& app() { return *g_env->app; }
  const XSession& session() { return *g_env->session; }

  void TearDown() override {
    EXPECT_THAT(held_keys(session().display()), ::testing::IsEmpty()) << "a key was left down";
    set_layout("us");
  }

  void run(std::vector<std::string> args) {
    Child::Options o;
    o.env = session().environment();
    Child c = Child::spawn(args, o);
    ASSERT_EQ(c.wait(kWait), 0) << ::testing::PrintToString(args);
  }

  void set_layout(const std::string& layout) { run({"setxkbmap", "-layout", layout, "-option", ""}); }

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

// Three times as many distinct missing characters as spare key codes: the pool is reused, least
// recently used first, and every character still arrives.
TEST_F(X11Typing, MoreDistinctMissingCharactersThanSpareKeyCodes) {
  std::string text;
  for (char32_t c = U'一'; c < U'一' + 60; ++c) {
    text += vp::fake::utf8(c);
  }
  const auto before = keymap();
  KeyReader reader(session());
  ASSERT_TRUE(paste::type_text_directly(app(), text));
  EXPECT_EQ(reader.wait_text(text), text);
  EXPECT_TRUE(keymap_comes_back(before));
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
