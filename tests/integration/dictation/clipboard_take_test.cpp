// The user's clipboard around a paste take, whatever its owner does: the recorder never waits for the
// backup, an owner that answers before the paste has its content back, one that never answers costs
// only the backup (with a log line that says so), an owner that exits during the take still has its
// copy back, and a paste whose text the clipboard refused sends no chord.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

using velloquent::testing::wait_until;

class ClipboardTakeTest : public TakeTest {
 protected:
  void SetUp() override {
    TakeTest::SetUp();
    change_settings([](auto& s) { s.direct_typing = false; });
  }

  // Ends the take of `session` (the `number`th of the test) once its text is delivered.
  void finish_take(const std::shared_ptr<FakeSession>& session, int number) {
    on_ptt_release(*app_);
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Text."));
    ASSERT_TRUE(wait_history_updated(number));
    ASSERT_TRUE(wait_idle());
  }
};

TEST_F(ClipboardTakeTest, TheRecorderNeverWaitsForTheClipboardAndTheBackupIsWhatItsOwnerAnsweredBeforeThePaste) {
  struct Case {
    const char* name;
    bool stalls;                // the owner does not answer the backup at the press
    bool answers_before_paste;  // ...but does before the final text comes
    bool exits;                 // the owner exits while the key is held
    const char* clipboard_after;
    int restores;
    const char* logged;
  } const cases[] = {
      {"answers at once", false, false, false, "user clipboard", 1, nullptr},
      {"answers late, before the paste", true, true, false, "user clipboard", 1, nullptr},
      {"never answers", true, false, false, "Text.", 0,
       "Clipboard backup of take {} empty: its owner answered nothing within"},
      {"exits during the take", false, false, true, "user clipboard", 1,
       "Clipboard changed since the backup of take {}; the backup stays: nobody owns the clipboard any more"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const int take = static_cast<int>(i + 1);
    desk_.user_copies("user clipboard");
    const int restores = desk_.restores();
    const int reads = desk_.reads_begun();
    desk_.owner_stalls(c.stalls);
    // The take records while the owner has not answered its backup.
    auto session = press_and_record(i);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] { return session->pcm_bytes() > 0; }, 5s));
    EXPECT_EQ(desk_.reads_begun(), reads + 1);
    if (c.answers_before_paste) desk_.owner_stalls(false);
    if (c.exits) desk_.owner_exits();
    session->final_text("Text.");
    ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == i + 1; }, 10s));
    finish_take(session, take);
    desk_.owner_stalls(false);
    EXPECT_EQ(desk_.delivered().back(), "Text.");
    EXPECT_TRUE(logged(fmt::format("Instant paste done: Text.")));
    EXPECT_EQ(desk_.clipboard(), c.clipboard_after);
    EXPECT_EQ(desk_.restores() - restores, c.restores);
    if (c.logged) {
      EXPECT_TRUE(logged(fmt::format(fmt::runtime(c.logged), take)));
    }
  }
}

TEST_F(ClipboardTakeTest, AClipboardThatRefusesTheTextIsAFailedPasteWithoutAChord) {
  desk_.refuse_clipboard_writes = true;
  auto session = press_and_record(0);
  session->final_text("Text.");
  ASSERT_TRUE(
      wait_until([&] { return logged("Instant paste failed: the clipboard did not take the text: refused"); }, 10s));
  finish_take(session, 1);
  EXPECT_TRUE(desk_.chords().empty());
  EXPECT_TRUE(desk_.delivered().empty());
  EXPECT_FALSE(logged("Instant paste done"));
}

}  // namespace
}  // namespace velloquent::dictation::harness
