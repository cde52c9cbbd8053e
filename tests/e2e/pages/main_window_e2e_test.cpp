// The main window's page in the real webview of the real velloquent, driven through WebKitWebDriver:
// the history that real takes against the local service leave, a settings switch, deletion and the
// two-step clear, with screenshots of the three views in light and dark mode kept in the build tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "history/history.h"
#include "pages_fixture.h"

namespace velloquent::testing {
namespace {

json answering(const std::string& text) {
  return {{"rules",
           {on_request("StartTranscription", {{{"send", kStarted}}}),
            on_request("StopTranscription", {{{"send", sentence(text)}}, {{"send", kCompleted}}})}}};
}

class MainWindowE2E : public PagesE2E {
 protected:
  // Opens the store afresh on each call so that it reads what the app has written since the last
  // call. A failed open or read gives an empty list, so the size waits below keep polling instead
  // of failing.
  std::vector<history::HistoryEntry> history() const {
    auto store = history::HistoryManager::open(home() / ".velloquent");
    if (!store) return {};
    auto entries = (*store)->get_entries();
    return entries ? *entries : std::vector<history::HistoryEntry>{};
  }

  // One take with voice; returns once its entry is stored.
  void take_with_voice(const std::string& words) {
    // The count is taken before the key goes down, so the wait at the end is met only by this
    // take's own entry.
    const auto before = history().size();
    const auto samples = speech_samples_48k(words, root_.path());
    // Only a "Recording started" line logged after this count satisfies the wait, so an earlier
    // take's line cannot. The voice is fed only after that line, so the samples reach a recording
    // that has started.
    const int started = count_logged("Recording started");
    ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") > started; }, kStartDeadline)) << log_text();
    ASSERT_TRUE(pulse_->feed_source(samples));
    ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return history().size() == before + 1; }, kTakeDeadline)) << log_text();
  }

  // Shows the main window and waits until its page has drawn count history cards.
  void show_history(std::size_t count) {
    show_main_window();
    wait_for_element("[data-testid=history-view]");
    // The script holds only when exactly count cards are present, so a list that is still being
    // drawn does not pass.
    auto drawn = app_->wait_for("return document.querySelectorAll('[data-testid=history-entry]').length === " +
                                std::to_string(count) + ";");
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
  }

  std::vector<std::string> card_texts() {
    std::vector<std::string> out;
    auto texts = app_->session().find_all("[data-testid=history-entry] [data-testid=history-text]");
    if (!texts) return out;
    // A card whose text cannot be read appears as "?" rather than being dropped, so a comparison
    // against the expected texts fails visibly.
    for (const auto& t : *texts) out.push_back(app_->session().text(t).value_or("?"));
    return out;
  }

  void click(const std::string& css) {
    auto element = app_->session().find(css);
    ASSERT_TRUE(element.has_value()) << css << ": " << element.error();
    auto clicked = app_->session().click(*element);
    ASSERT_TRUE(clicked.has_value()) << css << ": " << clicked.error();
  }

  void wait_for_element(const std::string& css) {
    auto shown = app_->wait_for("return document.querySelector(" + json(css).dump() + ") !== null;");
    ASSERT_TRUE(shown.has_value()) << css << ": " << shown.error();
  }
};

class MainWindowSchemes : public MainWindowE2E, public ::testing::WithParamInterface<Scheme> {};

TEST_P(MainWindowSchemes, TheHistoryListsRealTakesNewestFirstAndEachViewIsDrawnInTheScheme) {
  const Scheme scheme = GetParam();
  // Each answering() sets one StopTranscription reply, and there is one for each of the two takes
  // below.
  start_peer({{"connections", {answering("First."), answering("Second.")}}});
  start_app(scheme);
  // Entries are stamped in whole seconds: each take lasts longer than one.
  take_with_voice("the first take of this test, spoken for a while");
  take_with_voice("the second take of this test, spoken for a while");
  show_history(2);
  // The newest entry comes first, so the second take's text leads.
  EXPECT_EQ(card_texts(), (std::vector<std::string>{"Second.", "First."}));

  struct View {
    std::string name;
    std::string open;  // the button that leads to it, empty for the start view
    std::string root;
  };
  const View views[] = {
      {"history", "", "[data-testid=history-view]"},
      {"settings", "[data-testid=open-settings]", "[data-testid=settings-view]"},
      {"about", "[data-testid=open-about]", "[data-testid=about-view]"},
  };
  for (const auto& view : views) {
    SCOPED_TRACE(view.name);
    // Each click happens on the view left by the previous pass, so the order of this array
    // matters.
    if (!view.open.empty()) click(view.open);
    wait_for_element(view.root);
    const auto layout = screenshot("main-" + view.name + "-" + scheme.name);
    expect_scheme(layout, scheme);
    EXPECT_FALSE(layout.empty()) << describe(layout);
  }
}

// The scheme's name becomes the test-name suffix, for example
// Schemes/MainWindowSchemes.TheHistory.../light if kLight's name is "light".
INSTANTIATE_TEST_SUITE_P(Schemes, MainWindowSchemes, ::testing::Values(kLight, kDark),
                         [](const ::testing::TestParamInfo<Scheme>& p) { return p.param.name; });

TEST_F(MainWindowE2E, ASwitchClickChangesTheSettingsFile) {
  start_peer(kQuietService);
  start_app(kLight);
  show_history(0);
  click("[data-testid=open-settings]");
  wait_for_element("[data-testid=sound-enabled]");
  // The switch's aria-checked must first agree with the file. Then two clicks flip the value and
  // flip it back, so the test leaves the settings as it found them.
  const bool before = settings::get_settings().sound_enabled;
  auto checked = app_->session().execute(
      "return document.querySelector('[data-testid=sound-enabled]').getAttribute('aria-checked');");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, before ? "true" : "false");
  click("[data-testid=sound-enabled]");
  EXPECT_TRUE(wait_until([&] { return settings::get_settings().sound_enabled == !before; }, kTakeDeadline));
  click("[data-testid=sound-enabled]");
  EXPECT_TRUE(wait_until([&] { return settings::get_settings().sound_enabled == before; }, kTakeDeadline));
}

TEST_F(MainWindowE2E, DeleteRemovesOneEntryAndClearNeedsItsConfirmation) {
  {
    // The store lives only inside this block, so its handle is gone before the app starts and
    // opens the same directory.
    auto store = history::HistoryManager::open(home() / ".velloquent");
    ASSERT_TRUE(store.has_value()) << store.error();
    for (const char* text : {"one", "two", "three"}) {
      ASSERT_TRUE((*store)->add_entry(text, "official-asr", 1200, std::nullopt).has_value());
    }
  }
  const auto stored = history();
  ASSERT_EQ(stored.size(), 3u);
  start_peer(kQuietService);
  start_app(kLight);
  show_history(3);

  const auto two = std::find_if(stored.begin(), stored.end(), [](const auto& e) { return e.text == "two"; });
  ASSERT_NE(two, stored.end());
  click("[data-testid=history-entry][data-entry-id=\"" + std::to_string(two->id) + "\"] button[aria-label=Delete]");
  // The store is checked first, then the page's redraw, so both the stored history and the drawn
  // list are shown to lose exactly that entry.
  ASSERT_TRUE(wait_until([&] { return history().size() == 2; }, kTakeDeadline));
  for (const auto& e : history()) EXPECT_NE(e.text, "two");
  auto redrawn = app_->wait_for("return document.querySelectorAll('[data-testid=history-entry]').length === 2;");
  ASSERT_TRUE(redrawn.has_value()) << redrawn.error();
  auto cards = card_texts();
  std::sort(cards.begin(), cards.end());  // stored within one second: their order is not defined
  EXPECT_EQ(cards, (std::vector<std::string>{"one", "three"}));

  // The first click only arms the clear; the history stays.
  click("[data-testid=history-clear]");
  wait_for_element("[data-testid=history-clear-confirm]");
  // The entries are still there while the confirm button is showing, which proves that the first
  // click alone deletes nothing.
  EXPECT_EQ(history().size(), 2u);
  click("[data-testid=history-clear-confirm]");
  ASSERT_TRUE(wait_until([&] { return history().empty(); }, kTakeDeadline));
  // Once the store is empty, the page must switch to its empty state rather than keep stale cards.
  wait_for_element("[data-testid=history-empty]");
}

}  // namespace
}  // namespace velloquent::testing
