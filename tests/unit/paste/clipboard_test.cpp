/*
 * Tests backup_clipboard and restore_clipboard against the fake pasteboard from PasteFixture. A
 * backup is the pasteboard's entries, each a type name and its bytes, or nothing at all. A restore
 * clears the pasteboard and writes entries back, and the fake records each call in order.
 */
#include <gmock/gmock.h>

#include "paste/paste.h"
#include "paste_fixture.h"

namespace velloquent::paste {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

using ClipboardTest = PasteFixture;

TEST_F(ClipboardTest, BackupKeepsEveryTypeWithDataInOrder) {
  fake.pasteboard->put({{"text/plain", bytes("hi")},
                        {"text/html", {}},
                        {"image/png", bytes("\x89PNG")},
                        {"application/x-withheld", bytes("x")},
                        {std::string("bad\xff", 4), bytes("y")}});
  // This type is listed, but the fake gives no data for it.
  fake.pasteboard->withhold_data("application/x-withheld");
  const auto backup = backup_clipboard(app);
  ASSERT_TRUE(backup);
  // Of the five types, the one with empty data and the withheld one are dropped, leaving three in
  // their original order.
  ASSERT_EQ(backup->size(), 3u);
  EXPECT_EQ((*backup)[0].uti, "text/plain");
  EXPECT_EQ((*backup)[0].data, bytes("hi"));
  EXPECT_EQ((*backup)[1].uti, "image/png");
  // The type name that is not valid text is kept under the altered name written here, not dropped.
  EXPECT_EQ((*backup)[2].uti, "bad\xEF\xBF\xBD");
}

TEST_F(ClipboardTest, EmptyOrDatalessPasteboardBacksUpAsNone) {
  EXPECT_FALSE(backup_clipboard(app));
  fake.pasteboard->put({{"text/plain", {}}});
  // A pasteboard whose only entry has empty data also gives no backup.
  EXPECT_FALSE(backup_clipboard(app));
}

// The clipboard still holds the text of our last paste (that paste had nothing to give back): that
// is not the user's content, and a take starting now saves nothing.
TEST_F(ClipboardTest, OurOwnPasteTextOnTheClipboardBacksUpAsNone) {
  fake.pasteboard->put({{"UTF8_STRING", bytes("Only.")}, {"text/plain;charset=utf-8", bytes("Only.")}});
  // Only the app's flag decides: the same content backs up once the flag is cleared.
  app.set_clipboard_holds_paste_text(true);
  EXPECT_FALSE(backup_clipboard(app));
  app.set_clipboard_holds_paste_text(false);
  ASSERT_TRUE(backup_clipboard(app));
}

TEST_F(ClipboardTest, RestoreClearsThenWritesEachEntrySkippingEmptyOnes) {
  fake.pasteboard->put({{"old", bytes("old")}});
  // An entry is skipped if either its type name or its data is empty, and each skip logs a warning
  // with the type and the byte length.
  restore_clipboard(app, {{"text/plain", bytes("hi")}, {"", bytes("orphan")}, {"text/html", {}}, {"image/png", bytes("p")}});
  EXPECT_THAT(fake.pasteboard->calls(), ElementsAre("clear", "set text/plain", "set image/png"));
  EXPECT_EQ(fake.pasteboard->items().size(), 2u);
  EXPECT_EQ(log.count("warning [clipboard] skipping empty entry (uti=, len=6)"), 1);
  EXPECT_EQ(log.count("warning [clipboard] skipping empty entry (uti=text/html, len=0)"), 1);
}

TEST_F(ClipboardTest, RestoreOfAnEmptyListStillClears) {
  fake.pasteboard->put({{"old", bytes("old")}});
  // The clear happens even with nothing to write.
  restore_clipboard(app, {});
  EXPECT_THAT(fake.pasteboard->calls(), ElementsAre("clear"));
  EXPECT_TRUE(fake.pasteboard->items().empty());
}

TEST_F(ClipboardTest, BackupThenRestoreGivesBackEveryType) {
  const std::vector<platform::fake::FakePasteboard::Item> original = {{"a", bytes("1")}, {"b", bytes("22")}};
  fake.pasteboard->put(original);
  const auto backup = backup_clipboard(app);
  ASSERT_TRUE(backup);
  fake.pasteboard->put({{"text/plain", bytes("dictated")}});
  restore_clipboard(app, *backup);
  // Restoring the backup puts back exactly the original entries, replacing the dictated text.
  EXPECT_EQ(fake.pasteboard->items(), original);
}

TEST_F(ClipboardTest, ClosedChannelGivesNoneAndRestoreReturns) {
  fake.pasteboard->put({{"a", bytes("1")}});
  // With work dropped, backup gives nothing, and restore makes no pasteboard call at all, not even
  // a clear.
  app.drop_work(true);
  EXPECT_FALSE(backup_clipboard(app));
  restore_clipboard(app, {{"a", bytes("1")}});
  EXPECT_TRUE(fake.pasteboard->calls().empty());
}

}  // namespace
}  // namespace velloquent::paste
