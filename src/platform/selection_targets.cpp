#include "platform/selection_targets.h"

#include <algorithm>
#include <array>

namespace velloquent::platform {

namespace {

constexpr std::array<std::string_view, 3> kSideEffect = {"DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// The selection itself and its transfer (the ICCCM's and the clipboard managers' conventions, GTK's
// transfer property), the owner's identity and where the selection sits in the owner's document:
// none of it is content that outlives the owner.
constexpr std::array<std::string_view, 21> kBookkeeping = {
    "TARGETS",       "MULTIPLE",  "TIMESTAMP",          "SAVE_TARGETS", "_GTK_SELECTION", "LENGTH",    "LIST_LENGTH",
    "CLIENT_WINDOW", "OWNER_OS",  "HOST_NAME",          "USER",         "PROCESS",        "TASK",      "CLASS",
    "NAME",          "FILE_NAME", "CHARACTER_POSITION", "LINE_NUMBER",  "COLUMN_NUMBER",  "PROCEDURE", "MODULE",
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TargetKind target_kind(std::string_view name) {
  if (among(kSideEffect, name)) return TargetKind::SideEffect;
  if (among(kBookkeeping, name)) return TargetKind::Bookkeeping;
  return TargetKind::Content;
}

}  // namespace velloquent::platform
