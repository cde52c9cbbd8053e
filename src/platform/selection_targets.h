// Which targets of an X selection every reader of the clipboard converts: the backup of a take, the
// read again before a paste, the look after a paste, PRIMARY's save and the hand-off at exit all ask
// this one rule. A target carries the selection's content unless it has a side effect (converting
// DELETE asks the owner to delete the selection, and Emacs then gives the clipboard up) or it only
// describes the selection or its owner (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS and the like);
// those are never converted, nor kept, nor offered again. Every reader also has the same bound for
// the whole of one read (the targets and all their data).
#pragma once

#include <chrono>
#include <string_view>

namespace velloquent::platform {

// The longest a reader waits for a selection's owner over one whole read: an owner that never
// answers (a hung application, a remote-desktop or virtual-machine clipboard bridge) holds nobody
// longer.
inline constexpr auto SELECTION_READ_LIMIT = std::chrono::milliseconds(1500);

enum class TargetKind {
  Content,      // converted, saved, offered again
  SideEffect,   // converting it makes the owner act: DELETE, INSERT_SELECTION, INSERT_PROPERTY
  Bookkeeping,  // describes the selection, its transfer or its owner rather than carrying the content
};

TargetKind target_kind(std::string_view name);
// Whether a reader converts the target: only content targets are.
inline bool is_content_target(std::string_view name) { return target_kind(name) == TargetKind::Content; }

}  // namespace velloquent::platform
