// The road of a typing take by what the input-method frameworks answered.
#include "paste/typing_road.h"

#include <gtest/gtest.h>

namespace velloquent::paste {
namespace {

using platform::FrameworkState;
using platform::InputFramework;

// Builds an ibus state that answered: the fields run framework, answered, problem, engine on,
// active engine and keyboard-layout engine. An empty layout_engine stands for ibus having none for
// the layout in force, and the cases show that this turns an active engine from HeldOff into
// Pasted.
FrameworkState ibus(bool on, std::string engine, std::string layout_engine = "") {
  return {InputFramework::Ibus, true, "", on, std::move(engine), std::move(layout_engine)};
}
// fcitx5 never gets a layout engine here; in every case below, an active fcitx5 engine leads to
// Pasted because it cannot be held off.
FrameworkState fcitx5(bool on, std::string engine) {
  return {InputFramework::Fcitx5, true, "", on, std::move(engine), ""};
}
// A framework that did not answer: it counts as absent, and its problem is reported in
// not_answering as "<framework>: <problem>".
FrameworkState silent(InputFramework framework, std::string problem) {
  return {framework, false, std::move(problem), false, "", ""};
}

TEST(TypingRoad, EachCombinationOfFrameworksTakesItsRoad) {
  struct Case {
    const char* what;
    std::vector<FrameworkState> frameworks;
    TypingRoad road;
    std::string held_engine;  // HeldOff: the engine held off
    std::string reason;
    // Each silent framework in the order given, named with its problem text.
    std::vector<std::string> not_answering;
  };
  // A problem text on a framework that did answer is not a silence: as in the "engines not listed
  // in time" case, it is appended in parentheses to the reason.
  const Case cases[] = {
      {"none running", {}, TypingRoad::Typed, "", "", {}},
      {"fcitx5 on a keyboard layout", {fcitx5(false, "keyboard-us")}, TypingRoad::Typed, "", "", {}},
      {"ibus on a layout engine", {ibus(false, "xkb:us::eng")}, TypingRoad::Typed, "", "", {}},
      {"both off", {fcitx5(false, "keyboard-us"), ibus(false, "xkb:de::ger")}, TypingRoad::Typed, "", "", {}},
      {"fcitx5 on",
       {fcitx5(true, "pinyin")},
       TypingRoad::Pasted,
       "",
       "fcitx5's engine pinyin is on and does not stay off while keys are typed",
       {}},
      {"ibus on with a layout engine",
       {ibus(true, "libpinyin", "xkb:us::eng")},
       TypingRoad::HeldOff,
       "libpinyin",
       "",
       {}},
      {"ibus on without a layout engine",
       {ibus(true, "anthy")},
       TypingRoad::Pasted,
       "",
       "ibus's engine anthy is on and ibus has no keyboard-layout engine for the layout in force",
       {}},
      {"ibus on, its engines not listed in time",
       {FrameworkState{InputFramework::Ibus, true, "no list of its engines within 1000 ms", true, "libpinyin", ""}},
       TypingRoad::Pasted,
       "",
       "ibus's engine libpinyin is on and ibus has no keyboard-layout engine for the layout in force (no list of its "
       "engines within 1000 ms)",
       {}},
      // The window in front may be either framework's client: the one that cannot be held decides.
      {"ibus on, fcitx5 on",
       {ibus(true, "libpinyin", "xkb:us::eng"), fcitx5(true, "pinyin")},
       TypingRoad::Pasted,
       "",
       "fcitx5's engine pinyin is on and does not stay off while keys are typed",
       {}},
      {"fcitx5 off, ibus on",
       {fcitx5(false, "keyboard-us"), ibus(true, "libpinyin", "xkb:us::eng")},
       TypingRoad::HeldOff,
       "libpinyin",
       "",
       {}},
      // A framework that does not answer counts as absent, and is named.
      {"ibus silent",
       {silent(InputFramework::Ibus, "its bus did not answer within 250 ms")},
       TypingRoad::Typed,
       "",
       "",
       {"ibus: its bus did not answer within 250 ms"}},
      {"fcitx5 silent, ibus on",
       {silent(InputFramework::Fcitx5, "State failed: Timeout was reached"), ibus(true, "libpinyin", "xkb:us::eng")},
       TypingRoad::HeldOff,
       "libpinyin",
       "",
       {"fcitx5: State failed: Timeout was reached"}},
  };
  for (const auto& c : cases) {
    // The braces wrap each case's full list of answers into the argument choose_typing_road takes.
    const auto choice = choose_typing_road({c.frameworks});
    EXPECT_EQ(choice.road, c.road) << c.what;
    // A missing hold compares as "", so a Typed or Pasted case that wrongly carries a hold fails
    // here.
    EXPECT_EQ(choice.hold ? choice.hold->engine : "", c.held_engine) << c.what;
    if (choice.hold) {
      // Every HeldOff case gives ibus "xkb:us::eng", so the hold must carry ibus's layout engine
      // alongside the engine it holds off.
      EXPECT_EQ(choice.hold->layout_engine, "xkb:us::eng") << c.what;
    }
    // Only Pasted cases have a reason; Typed and HeldOff expect it empty.
    EXPECT_EQ(choice.reason, c.reason) << c.what;
    EXPECT_EQ(choice.not_answering, c.not_answering) << c.what;
  }
}

}  // namespace
}  // namespace velloquent::paste
