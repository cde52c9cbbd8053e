// Who keeps the clipboard when a paste ends and when the process exits. After a paste the user's
// clipboard goes back, unless another client has taken the clipboard from the paste text with
// content of its own (the user copied something meanwhile): that content is the user's newest and
// stays. A client that only offers the paste text again (a clipboard manager that takes ownership of
// each new content) does not count: the user's clipboard still goes back. At exit, what this process
// holds on the clipboard goes to a clipboard manager only when it is the user's content (never paste
// text, never another client's) and a manager runs. Which targets count as content is the one rule of
// platform/selection_targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::shell {

// Targets that carry plain text in some encoding (UTF8_STRING, STRING, text/plain...).
bool is_text_target(std::string_view name);

enum class SelectionOwner { Nobody, Us, Other };

// The clipboard as found when a paste ends.
struct ClipboardAfterPaste {
  bool paste_text_still_ours = false;  // our ownership with the paste text has not ended
  SelectionOwner owner = SelectionOwner::Nobody;
  // For another owner: its targets and its text, nullopt when it did not give them.
  std::optional<std::vector<std::string>> targets;
  std::optional<std::string> text;
};

enum class AfterPaste {
  GiveBack,    // the user's clipboard goes back
  LeaveAlone,  // another client's content stays
};

AfterPaste judge_after_paste(const ClipboardAfterPaste& seen, std::string_view paste_text);

// The clipboard as found at exit. `targets` are what we offer (read only when the rest allows a
// hand-off).
struct ClipboardAtExit {
  SelectionOwner owner = SelectionOwner::Nobody;
  bool paste_text = false;
  bool manager = false;
  std::vector<std::string> targets;
};

enum class ExitHandoff { HandOff, NotOurs, PasteText, NoManager, NothingToKeep };

ExitHandoff judge_exit_handoff(const ClipboardAtExit& seen);
// The targets the manager is asked to keep: the content ones, in their order.
std::vector<std::string> targets_to_keep(const std::vector<std::string>& offered);
// Why nothing was handed on, for the log ("" for HandOff).
const char* handoff_skipped_because(ExitHandoff verdict);

}  // namespace velloquent::shell
