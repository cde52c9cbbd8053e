/*
 * Small pure decisions about the clipboard backup, used by the paste path: how long to wait for
 * the backup read, how complete the read was, whether a second read replaces it, and the log
 * reason when it does not.
 */
#include "dictation/clipboard_backup.h"

#include <algorithm>

#include "paste/paste.h"

namespace velloquent::dictation {

std::chrono::steady_clock::time_point backup_wait_until(std::chrono::steady_clock::time_point started,
                                                        std::chrono::steady_clock::time_point now) {
  // The deadline is the read's bound, but never earlier than now: started at t with limit L and
  // now past t+L, the answer is now, so the wait gives up at once.
  return std::max(started + paste::CLIPBOARD_READ_LIMIT, now);
}

BackupState backup_state(const ClipboardFound& found) {
  // Our own paste text is checked first, so it counts as PasteText even when the read came whole.
  if (found.paste_text) return BackupState::PasteText;
  if (found.complete) return BackupState::Whole;
  return found.saved ? BackupState::Partial : BackupState::Unanswered;
}

// Our own text wins first, then a lost owner, then an empty answer; only a new owner's saved
// content replaces the backup.
Reread choose_after_reread(const ClipboardFound& reread) {
  if (reread.paste_text) return Reread::KeepOurs;
  if (!reread.owned) return Reread::KeepNobodyOwns;
  if (!reread.saved) return Reread::KeepNothingNew;
  return Reread::TakeNewCopy;
}

const char* backup_kept_because(Reread verdict) {
  switch (verdict) {
    case Reread::TakeNewCopy:
      return "";
    case Reread::KeepNobodyOwns:
      return "nobody owns the clipboard any more";
    case Reread::KeepNothingNew:
      return "its new owner gave nothing in time";
    case Reread::KeepOurs:
      return "it holds our own paste text";
  }
  // Reached only for a value outside the four listed cases.
  return "";
}

}  // namespace velloquent::dictation
