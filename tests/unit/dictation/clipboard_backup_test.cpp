// What a paste gives back of the user's clipboard, as tables of what the reads found: how the backup
// stood when the paste took it, and when a read again replaces it.
#include "dictation/clipboard_backup.h"

#include <gtest/gtest.h>

#include <string>

namespace velloquent::dictation {
namespace {

// Builds a SavedClipboard with the given format count and an empty callable; only the count
// differs between cases.
SavedClipboard saved(std::size_t formats) {
  return SavedClipboard{formats, [] {}};
}

TEST(ClipboardBackup, TheBackupIsWholeOnlyWhenTheOwnerAnsweredEverything) {
  struct Case {
    const char* name;
    ClipboardFound found;
    BackupState state;
  } const cases[] = {
      {"every type came", {true, false, true, saved(3)}, BackupState::Whole},
      {"nobody owned the clipboard", {false, false, true, std::nullopt}, BackupState::Whole},
      {"the owner offers no content", {true, false, true, std::nullopt}, BackupState::Whole},
      {"some types came, the rest never", {true, false, false, saved(1)}, BackupState::Partial},
      {"the owner answered targets but no data", {true, false, false, std::nullopt}, BackupState::Unanswered},
      {"our own paste text", {true, true, true, std::nullopt}, BackupState::PasteText},
  };
  // Read across the table: with the second flag set the state is PasteText. Otherwise a true third
  // flag gives Whole whether or not content was saved, and a false third flag gives Partial when
  // some content was saved and Unanswered when none was.
  for (const auto& c : cases) {
    EXPECT_EQ(backup_state(c.found), c.state) << c.name;
  }
}

TEST(ClipboardBackup, OnlyContentANewOwnerOffersReplacesTheBackup) {
  struct Case {
    const char* name;
    ClipboardFound reread;
    Reread verdict;
  } const cases[] = {
      {"the user copied", {true, false, true, saved(2)}, Reread::TakeNewCopy},
      {"a manager took over after the owner exited", {true, false, true, saved(4)}, Reread::TakeNewCopy},
      {"the new owner gave part in time", {true, false, false, saved(1)}, Reread::TakeNewCopy},
      {"the owner exited", {false, false, true, std::nullopt}, Reread::KeepNobodyOwns},
      {"the owner gave the clipboard up (Emacs at DELETE)", {false, false, true, std::nullopt}, Reread::KeepNobodyOwns},
      {"the new owner never answers", {true, false, false, std::nullopt}, Reread::KeepNothingNew},
      {"the new owner offers no content", {true, false, true, std::nullopt}, Reread::KeepNothingNew},
      {"our own paste text", {true, true, true, std::nullopt}, Reread::KeepOurs},
  };
  // Unlike backup_state, a reread with any saved content takes the new copy even when the third
  // flag is false. With nothing saved, a false first flag keeps the backup because nobody owns the
  // clipboard, and a true one keeps it because nothing new came.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_after_reread(c.reread), c.verdict) << c.name;
    // Every kept verdict must come with a non-empty reason, and TakeNewCopy with an empty one.
    EXPECT_EQ(std::string(backup_kept_because(c.verdict)).empty(), c.verdict == Reread::TakeNewCopy) << c.name;
  }
}

}  // namespace
}  // namespace velloquent::dictation
