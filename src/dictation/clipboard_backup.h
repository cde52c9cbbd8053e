// What a take's paste gives back of the user's clipboard. The backup is read beside the take, never
// before its recorder: the paste takes what the owner has answered by then, waiting at most until
// CLIPBOARD_READ_LIMIT after the read began. When the clipboard changed hands since (the user copied,
// or its owner exited or gave it up), it is read again, bounded the same way, and only content that
// a new owner offers replaces the backup: a clipboard that nobody owns any more, or whose new owner
// gives nothing in time, leaves the backup to go back.
#pragma once

#include <chrono>
#include <string>

#include "dictation/services.h"

namespace velloquent::dictation {

// When a paste stops waiting for the backup begun at `started`: once it has come whole, at the
// latest CLIPBOARD_READ_LIMIT after `started`, never before `now`.
std::chrono::steady_clock::time_point backup_wait_until(std::chrono::steady_clock::time_point started,
                                                        std::chrono::steady_clock::time_point now);

// How the backup stood when the paste took it.
enum class BackupState {
  Whole,       // every content type the owner offers, or nothing to save (no owner, nothing offered)
  Partial,     // some types came, the owner has not answered the others
  Unanswered,  // the owner answered nothing in time: nothing to give back
  PasteText,   // the clipboard held our own paste text: nothing of the user's to give back
};
BackupState backup_state(const ClipboardFound& found);

// What a read again before the paste does to the backup.
enum class Reread {
  TakeNewCopy,     // a new owner's content replaces the backup
  KeepNobodyOwns,  // the clipboard has no owner any more (exited, or gave it up)
  KeepNothingNew,  // the new owner gave no content in time
  KeepOurs,        // the clipboard holds our own paste text
};
Reread choose_after_reread(const ClipboardFound& reread);
// For the log: why the backup stays ("" for TakeNewCopy).
const char* backup_kept_because(Reread verdict);

}  // namespace velloquent::dictation
