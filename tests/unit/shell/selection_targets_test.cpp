// The one rule for which targets of the clipboard a reader converts, as a table of what owners offer:
// Emacs (which gives the clipboard up when DELETE is converted), GTK and Qt applications, browsers,
// file managers, image editors and terminals.
#include "platform/selection_targets.h"

#include <gtest/gtest.h>

namespace velloquent::platform {
namespace {

TEST(SelectionTargets, OnlyContentTargetsAreConverted) {
  struct Case {
    const char* target;
    TargetKind kind;
  } const cases[] = {
      // Content: text in every encoding, rich text, images, files, application formats.
      {"UTF8_STRING", TargetKind::Content},
      {"STRING", TargetKind::Content},
      {"TEXT", TargetKind::Content},
      {"COMPOUND_TEXT", TargetKind::Content},
      {"text/plain", TargetKind::Content},
      {"text/plain;charset=utf-8", TargetKind::Content},
      {"text/html", TargetKind::Content},
      {"text/uri-list", TargetKind::Content},
      {"x-special/gnome-copied-files", TargetKind::Content},
      {"image/png", TargetKind::Content},
      {"application/x-qt-image", TargetKind::Content},
      {"chromium/x-web-custom-data", TargetKind::Content},
      {"_EMACS_INTERNAL", TargetKind::Content},
      {"application/x-velloquent-test", TargetKind::Content},
      // Side effects: converting them makes the owner act on its selection.
      {"DELETE", TargetKind::SideEffect},
      {"INSERT_SELECTION", TargetKind::SideEffect},
      {"INSERT_PROPERTY", TargetKind::SideEffect},
      // Bookkeeping: the selection's own description and transfer.
      {"TARGETS", TargetKind::Bookkeeping},
      {"MULTIPLE", TargetKind::Bookkeeping},
      {"TIMESTAMP", TargetKind::Bookkeeping},
      {"SAVE_TARGETS", TargetKind::Bookkeeping},
      {"_GTK_SELECTION", TargetKind::Bookkeeping},
      {"LENGTH", TargetKind::Bookkeeping},
      {"LIST_LENGTH", TargetKind::Bookkeeping},
      // ...the owner's identity and where the selection sits in its document (Emacs offers these).
      {"CLIENT_WINDOW", TargetKind::Bookkeeping},
      {"OWNER_OS", TargetKind::Bookkeeping},
      {"HOST_NAME", TargetKind::Bookkeeping},
      {"USER", TargetKind::Bookkeeping},
      {"PROCESS", TargetKind::Bookkeeping},
      {"TASK", TargetKind::Bookkeeping},
      {"CLASS", TargetKind::Bookkeeping},
      {"NAME", TargetKind::Bookkeeping},
      {"FILE_NAME", TargetKind::Bookkeeping},
      {"CHARACTER_POSITION", TargetKind::Bookkeeping},
      {"LINE_NUMBER", TargetKind::Bookkeeping},
      {"COLUMN_NUMBER", TargetKind::Bookkeeping},
      // Atom names are case-sensitive: these are other targets.
      {"delete", TargetKind::Content},
      {"Targets", TargetKind::Content},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_kind(c.target), c.kind) << c.target;
    EXPECT_EQ(is_content_target(c.target), c.kind == TargetKind::Content) << c.target;
  }
}

}  // namespace
}  // namespace velloquent::platform
