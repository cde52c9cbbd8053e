// Delivery under keyboard layouts and locks, end to end: the real velloquent on a private X session
// dictating into real applications (Chromium's text area, a GTK 3 field, an Emacs buffer). A paste under Dvorak must
// send Ctrl+V on the key that gives v there (the US V position gives k: Chromium would open its
// search, GTK paste nothing); typing with Caps Lock on must give the text as dictated, letters the
// layout has and lacks alike, under us and fr, and Caps Lock must still be on after the take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/process.h"
#include "keyboard_locks.h"
#include "target_app.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartDeadline = 60s;
constexpr auto kTextDeadline = 30s;
constexpr unsigned kCapsLock = 0x02;

// ASCII with capitals, accents, CJK, an emoji; under fr é è ç à are on keys of their own.
constexpr const char* kPasteText = "Paste under Dvorak: vvv, Grüße, 你好 😀";
constexpr const char* kCapsTextUs = "Hello World, abc XYZ 123 ünï éè 你好";
constexpr const char* kCapsTextFr = "Hello World, abc XYZ 123 ünï éèçà ÉÀ 你好";

struct LayoutCase {
  const char* app;  // gtk, chromium, emacs
  bool paste;
  const char* layout;
  const char* variant;
  bool caps_lock;
  const char* text;

  std::string name() const {
    std::string out = std::string(app) + (paste ? "_paste_" : "_typing_") + layout;
    if (*variant != '\0') out += std::string("_") + variant;
    if (caps_lock) out += "_caps_lock";
    return out;
  }
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name(); }

const LayoutCase kCases[] = {
    {"chromium", true, "us", "dvorak", false, kPasteText},
    {"gtk", true, "us", "dvorak", false, kPasteText},
    {"emacs", true, "us", "dvorak", false, kPasteText},  // its chord is Shift+Insert
    {"gtk", false, "us", "", true, kCapsTextUs},
    {"gtk", false, "fr", "", true, kCapsTextFr},
    {"chromium", false, "us", "", true, kCapsTextUs},
    {"chromium", false, "fr", "", true, kCapsTextFr},
};

std::string hex_of(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class LayoutsE2E : public ::testing::TestWithParam<LayoutCase> {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new AppDesktop();
    apps_dir_ = new TempDir();
  }
  static void TearDownTestSuite() {
    for (auto& [kind, app] : apps_) app->stop();
    apps_.clear();
    delete apps_dir_;
    apps_dir_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
    auto probe = make(GetParam().app);
    if (const auto missing = probe->missing_programs(); !missing.empty()) {
      GTEST_SKIP() << GetParam().app << " needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
  }

  void TearDown() override {
    desktop_->xdotool({"keyup", "Control_R"});
    lock_modifiers(desktop_->x().display(), 0xff, 0);
    (void)run_tool({"setxkbmap", "-layout", "us", "-variant", ""}, x_env());
    if (HasFailure()) {
      if (auto it = apps_.find(GetParam().app); it != apps_.end()) {
        it->second->stop();
        apps_.erase(it);
      }
    }
  }

  static std::unique_ptr<TargetApp> make(const std::string& kind) {
    if (kind == "chromium") return make_browser();
    if (kind == "emacs") return make_emacs();
    return make_toolkit_field(kind);
  }
  std::map<std::string, std::string> x_env() const { return desktop_->x().environment(); }

  // The case's application, started on first use and kept for the next cases.
  TargetApp* app() {
    const std::string kind = GetParam().app;
    auto it = apps_.find(kind);
    if (it != apps_.end() && !it->second->running()) {
      it->second->stop();
      apps_.erase(it);
      it = apps_.end();
    }
    if (it == apps_.end()) {
      auto started_app = make(kind);
      const auto dir = apps_dir_->path() / kind;
      std::filesystem::create_directories(dir);
      const auto started = started_app->start({desktop_->x().display(), x_env(), dir,
                                               std::filesystem::path(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"))});
      if (!started) {
        started_app->stop();
        ADD_FAILURE() << started.error();
        return nullptr;
      }
      it = apps_.emplace(kind, std::move(started_app)).first;
    }
    return it->second.get();
  }

  static inline AppDesktop* desktop_ = nullptr;
  static inline TempDir* apps_dir_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<TargetApp>> apps_;
};

TEST_P(LayoutsE2E, ApplicationHoldsExactlyTheDictatedText) {
  const auto& c = GetParam();
  TargetApp* target = app();
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(run_tool({"setxkbmap", "-layout", c.layout, "-variant", c.variant}, x_env()).status, 0);

  AppHome home;
  home.adopt();
  home.change_settings([&](settings::AppSettings& s) { s.direct_typing = !c.paste; });
  const auto peer = home.serve({{"rules",
                                 {on_request("StartTranscription", {{{"send", kStarted}}}),
                                  on_request("StopTranscription", {{{"send", sentence(c.text)}}, {{"send", kCompleted}}})}}});
  auto velloquent = home.launch({std::getenv("VELLOQUENT_EXE")}, home.environment(*desktop_));
  ASSERT_TRUE(home.wait_started(kStartDeadline)) << home.launch_errors();

  const auto prepared = target->prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  if (c.caps_lock) {
    lock_modifiers(desktop_->x().display(), kCapsLock, kCapsLock);
    ASSERT_EQ(locked_modifiers(desktop_->x().display()) & kCapsLock, kCapsLock);
  }

  const auto samples = home.speech("dictating into a real application");
  ASSERT_TRUE(desktop_->xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return home.logged("Recording started"); }, kStartDeadline)) << home.log_text();
  ASSERT_TRUE(desktop_->pulse().feed_source(samples));
  ASSERT_TRUE(desktop_->xdotool({"keyup", "Control_R"}));

  const std::string expected = c.text;
  std::string held;
  wait_until(
      [&] {
        const auto now = target->held();
        held = now ? *now : "(" + now.error() + ")";
        return held == expected;
      },
      kTextDeadline, 50ms);
  // Once the take is stored its delivery is over: nothing more may arrive after the text.
  EXPECT_TRUE(wait_until([&] { return home.history().size() == 1; }, kTextDeadline)) << home.log_text();
  if (const auto now = target->held()) held = *now;
  EXPECT_EQ(held, expected) << c.app << " holds hex " << hex_of(held) << "\n     expected hex " << hex_of(expected)
                            << "\n" << home.log_text();
  if (c.caps_lock) {
    EXPECT_EQ(locked_modifiers(desktop_->x().display()) & kCapsLock, kCapsLock) << "Caps Lock is off after the take";
  }
  EXPECT_EQ(velloquent.stop(), 0) << home.launch_errors();
}

// A quit that comes while a long text is typed with Caps Lock on: typing stops at a character, what
// arrived is the text's beginning exactly as dictated, and Caps Lock is still on after the exit.
TEST(LayoutsQuitE2E, QuitWhileTypingWithCapsLockOnLeavesCapsLockOn) {
  ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
  ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
  auto field = make_toolkit_field("gtk");
  if (!field->missing_programs().empty()) GTEST_SKIP() << "gtk needs " << field->missing_programs().front();
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Grüße aus Köln, ça va? 你好世界 ";
  text.pop_back();
  AppDesktop desktop;
  const auto display = desktop.x().display();
  AppHome home;
  home.adopt();
  home.change_settings([](settings::AppSettings& s) { s.direct_typing = true; });
  const auto peer = home.serve({{"rules",
                                 {on_request("StartTranscription", {{{"send", kStarted}}}),
                                  on_request("StopTranscription", {{{"send", sentence(text)}}, {{"send", kCompleted}}})}}});
  std::filesystem::create_directories(home.root() / "gtk");
  const auto started = field->start(
      {display, desktop.x().environment(), home.root() / "gtk", std::getenv("VELLOQUENT_DELIVERY_SCRIPTS")});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(field->prepare());
  auto velloquent = home.launch({std::getenv("VELLOQUENT_EXE")}, home.environment(desktop));
  ASSERT_TRUE(home.wait_started(kStartDeadline)) << home.launch_errors();
  lock_modifiers(display, kCapsLock, kCapsLock);

  const auto samples = home.speech("dictating into a real application");
  ASSERT_TRUE(desktop.xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return home.logged("Recording started"); }, kStartDeadline)) << home.log_text();
  ASSERT_TRUE(desktop.pulse().feed_source(samples));
  ASSERT_TRUE(desktop.xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return field->held().value_or("").size() > 20; }, kTextDeadline, 5ms)) << home.log_text();
  EXPECT_EQ(velloquent.stop(), 0) << home.launch_errors();

  EXPECT_EQ(locked_modifiers(display) & kCapsLock, kCapsLock) << "Caps Lock is off after the quit";
  EXPECT_TRUE(home.logged("Typing stopped after")) << home.log_text();
  // The server has handled all our keys before our connection closed: a key sent now lands right
  // behind the last of them.
  ASSERT_TRUE(desktop.xdotool({"key", "numbersign"}));
  std::string shown;
  ASSERT_TRUE(wait_until([&] { return (shown = field->held().value_or("")).ends_with("#"); }, kTextDeadline)) << shown;
  const std::string held = shown.substr(0, shown.size() - 1);
  EXPECT_LT(held.size(), text.size());
  EXPECT_TRUE(text.starts_with(held)) << "the field holds hex " << hex_of(held);
  lock_modifiers(display, 0xff, 0);
  field->stop();
}

INSTANTIATE_TEST_SUITE_P(RealApplications, LayoutsE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param_info) { return param_info.param.name(); });

}  // namespace
}  // namespace velloquent::testing
