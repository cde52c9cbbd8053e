// Each take builds its overlay afresh and closes it at its end: once closed, nothing may keep the
// overlay's window, its webview or any widget inside them alive (the webview's own internal ones
// included), or every take leaves them behind for the life of the app.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gtk/overlay_host.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

constexpr int kTakes = 3;
// A closed window and its webview are finalized within a few main-loop turns on an idle machine.
constexpr auto kFinalizeWait = std::chrono::seconds(10);

TEST(OverlayLifetime, EachClosedOverlayIsFinalized) {
  const XSession session;
  session.export_to_environment();
  std::vector<OverlayTakeOutcome> outcomes;
  const auto ran = run_overlay_host([&](OverlayHost& host) -> std::expected<void, std::string> {
    for (int take = 0; take < kTakes; ++take) {
      auto outcome = host.run_take(kFinalizeWait);
      if (!outcome) return std::unexpected(outcome.error());
      outcomes.push_back(*outcome);
    }
    return {};
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kTakes));
  for (std::size_t take = 0; take < outcomes.size(); ++take) {
    EXPECT_TRUE(outcomes[take].window_finalized) << "the window of take " << take << " is still alive";
    EXPECT_TRUE(outcomes[take].webview_finalized) << "the webview of take " << take << " is still alive";
    EXPECT_EQ(outcomes[take].widgets_alive, std::vector<std::string>{}) << "widgets of take " << take << " still alive";
  }
}

}  // namespace
}  // namespace velloquent::testing
