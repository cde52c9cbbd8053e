// Who keeps the clipboard after a paste and at exit, as tables of what the clipboard shows.
#include "shell/clipboard_handback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velloquent::shell {
namespace {

using Targets = std::vector<std::string>;

TEST(ClipboardAfterPaste, TheUsersClipboardGoesBackUnlessAnotherClientCopiedContentOfItsOwn) {
  // A full text owner's target list: bookkeeping targets plus every plain-text encoding, with no
  // markup or image target among them.
  const Targets gtk_text = {"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS", "UTF8_STRING", "COMPOUND_TEXT",
                            "TEXT",      "STRING",  "text/plain;charset=utf-8", "text/plain"};
  struct Case {
    const char* name;
    // The braces in the table fill this, in order, with whether our paste text is still on the
    // clipboard, who owns it, the targets the owner answered with (nullopt when it did not answer)
    // and the text read back (nullopt when none came).
    ClipboardAfterPaste seen;
    AfterPaste verdict;
  } const cases[] = {
      {"our paste text is still there", {true, SelectionOwner::Other, std::nullopt, std::nullopt}, AfterPaste::GiveBack},
      {"nobody owns it", {false, SelectionOwner::Nobody, std::nullopt, std::nullopt}, AfterPaste::GiveBack},
      {"we own it with other content", {false, SelectionOwner::Us, std::nullopt, std::nullopt}, AfterPaste::GiveBack},
      {"a manager offers our text again", {false, SelectionOwner::Other, gtk_text, "Pasted."}, AfterPaste::GiveBack},
      {"a manager offers it as UTF8_STRING only",
       {false, SelectionOwner::Other, Targets{"TARGETS", "UTF8_STRING"}, "Pasted."},
       AfterPaste::GiveBack},
      {"the user copied other text", {false, SelectionOwner::Other, gtk_text, "Copied."}, AfterPaste::LeaveAlone},
      {"the user copied our text with markup",
       {false, SelectionOwner::Other, Targets{"TARGETS", "UTF8_STRING", "text/html"}, "Pasted."},
       AfterPaste::LeaveAlone},
      {"the user copied an image", {false, SelectionOwner::Other, Targets{"TARGETS", "image/png"}, std::nullopt},
       AfterPaste::LeaveAlone},
      {"the new owner does not answer", {false, SelectionOwner::Other, std::nullopt, std::nullopt},
       AfterPaste::LeaveAlone},
      {"the new owner gives no text", {false, SelectionOwner::Other, gtk_text, std::nullopt}, AfterPaste::LeaveAlone},
  };
  // Across the rows, the clipboard goes back when our text is still there, when nobody owns it, or
  // when we own it. When another client owns it, it goes back only if the text read back equals
  // ours and every target offered is bookkeeping or a plain-text encoding; one extra text/html
  // target, an image, no answer or no text leaves it alone.
  for (const auto& c : cases) {
    // "Pasted." is the paste text that each row's read-back text is compared with; the row name is
    // streamed so a failing row names itself.
    EXPECT_EQ(judge_after_paste(c.seen, "Pasted."), c.verdict) << c.name;
  }
}

TEST(ClipboardAtExit, OnlyTheUsersContentThatWeHoldGoesToARunningManager) {
  // Two bookkeeping targets and two content targets, so a hand-off has something to keep.
  const Targets users = {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/html"};
  struct Case {
    const char* name;
    // Braced in the order the rows use: the owner, whether the clipboard holds our paste text,
    // whether a manager is running, and the targets on offer.
    ClipboardAtExit seen;
    ExitHandoff verdict;
  } const cases[] = {
      {"the user's content we gave back", {SelectionOwner::Us, false, true, users}, ExitHandoff::HandOff},
      {"another client's", {SelectionOwner::Other, false, true, users}, ExitHandoff::NotOurs},
      {"nobody's", {SelectionOwner::Nobody, false, true, {}}, ExitHandoff::NotOurs},
      {"our paste text", {SelectionOwner::Us, true, true, users}, ExitHandoff::PasteText},
      {"no manager", {SelectionOwner::Us, false, false, users}, ExitHandoff::NoManager},
      {"only bookkeeping targets", {SelectionOwner::Us, false, true, {"TARGETS", "TIMESTAMP"}},
       ExitHandoff::NothingToKeep},
  };
  // Each row changes one input from the HandOff row: owner Other or Nobody gives NotOurs, paste
  // text gives PasteText, no manager gives NoManager, and only TARGETS and TIMESTAMP gives
  // NothingToKeep.
  for (const auto& c : cases) {
    EXPECT_EQ(judge_exit_handoff(c.seen), c.verdict) << c.name;
  }
  // Bookkeeping targets (TARGETS, MULTIPLE, SAVE_TARGETS) and DELETE are dropped, and the content
  // targets keep their order: UTF8_STRING, then text/html.
  EXPECT_EQ(targets_to_keep({"TARGETS", "UTF8_STRING", "MULTIPLE", "SAVE_TARGETS", "text/html", "DELETE"}),
            (Targets{"UTF8_STRING", "text/html"}));
  // Each skipped verdict has a readable reason; PasteText's reason is checked here.
  EXPECT_STREQ(handoff_skipped_because(ExitHandoff::PasteText), "it holds paste text");
}

TEST(ClipboardTargets, TextTargetsAreTheEncodingsOfPlainText) {
  // text/plain is accepted bare and with either charset shown; markup, file lists, images,
  // application formats and TARGETS are not text.
  for (const char* t : {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain", "text/plain;charset=utf-8",
                        "text/plain;charset=ISO-8859-1"}) {
    EXPECT_TRUE(is_text_target(t)) << t;
  }
  for (const char* t : {"text/html", "text/uri-list", "image/png", "application/x-velloquent-user", "TARGETS"}) {
    EXPECT_FALSE(is_text_target(t)) << t;
  }
}

}  // namespace
}  // namespace velloquent::shell
