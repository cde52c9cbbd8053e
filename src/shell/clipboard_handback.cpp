/*
 * Makes pure decisions on clipboard ownership from a snapshot the caller collects.
 * judge_after_paste chooses whether the user's clipboard goes back after a paste, and
 * judge_exit_handoff picks the first reason not to hand off at exit. targets_to_keep filters
 * offered targets through platform::is_content_target, both for the exit check and for the
 * hand-off itself.
 */
#include "shell/clipboard_handback.h"

#include <algorithm>
#include <array>

#include "platform/selection_targets.h"

namespace velloquent::shell {

namespace {

constexpr std::array<std::string_view, 6> kText = {"UTF8_STRING",   "STRING",     "TEXT",
                                                   "COMPOUND_TEXT", "text/plain", "text/plain;charset=utf-8"};

}  // namespace

bool is_text_target(std::string_view name) {
  // Exact names are checked first, then any charset: "text/plain;charset=iso-8859-1" counts,
  // "text/plain;format=flowed" does not.
  if (std::find(kText.begin(), kText.end(), name) != kText.end()) return true;
  // text/plain in any charset (GTK offers text/plain;charset=utf-8, others name their own).
  return name.starts_with("text/plain;charset=");
}

AfterPaste judge_after_paste(const ClipboardAfterPaste& seen, std::string_view paste_text) {
  // When nobody or this process owns it, the user has not taken it, so the clipboard goes back.
  if (seen.paste_text_still_ours || seen.owner != SelectionOwner::Other) return AfterPaste::GiveBack;
  // Another client owns it: only one that offers nothing but our own text is not the user's copy.
  if (!seen.targets || !seen.text || *seen.text != paste_text) return AfterPaste::LeaveAlone;
  // Targets that are not content are ignored; the owner passes only when every content target is
  // also a text target.
  const bool text_only = std::all_of(seen.targets->begin(), seen.targets->end(), [](const std::string& t) {
    return !platform::is_content_target(t) || is_text_target(t);
  });
  return text_only ? AfterPaste::GiveBack : AfterPaste::LeaveAlone;
}

ExitHandoff judge_exit_handoff(const ClipboardAtExit& seen) {
  // The checks go in this order, so the first failing one names the reason: an owned clipboard
  // holding paste text reports PasteText even when no manager runs.
  if (seen.owner != SelectionOwner::Us) return ExitHandoff::NotOurs;
  if (seen.paste_text) return ExitHandoff::PasteText;
  if (!seen.manager) return ExitHandoff::NoManager;
  if (targets_to_keep(seen.targets).empty()) return ExitHandoff::NothingToKeep;
  return ExitHandoff::HandOff;
}

std::vector<std::string> targets_to_keep(const std::vector<std::string>& offered) {
  std::vector<std::string> keep;
  for (const auto& t : offered) {
    if (platform::is_content_target(t)) keep.push_back(t);
  }
  return keep;
}

const char* handoff_skipped_because(ExitHandoff verdict) {
  switch (verdict) {
    case ExitHandoff::HandOff:
      return "";
    case ExitHandoff::NotOurs:
      return "this process does not own it";
    case ExitHandoff::PasteText:
      return "it holds paste text";
    case ExitHandoff::NoManager:
      return "no clipboard manager runs";
    case ExitHandoff::NothingToKeep:
      return "it offers nothing worth keeping";
  }
  return "";
}

}  // namespace velloquent::shell
