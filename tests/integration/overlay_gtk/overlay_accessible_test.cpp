// Each take's overlay is embedded in the app's accessible tree as the main window's page is: a screen
// reader walking the app finds the overlay's page, and from the page the chain of parents leads back
// to the app. The accessibility bridge embeds every webview's page, each take's overlay after the
// first among them; an embedding lost for any of them leaves that page without its place in the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/gtk/overlay_host.h"
#include "support/process.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

constexpr int kTakes = 2;
constexpr auto kFinalizeWait = std::chrono::seconds(10);
// The accessible tree of a loaded page is there within a second or two on an idle machine.
constexpr int kProbeDeadlineSeconds = 30;
constexpr auto kProbeWait = std::chrono::seconds(90);
constexpr const char* kOverlayTitle = "Overlay";

struct ProbedDocument {
  bool reaches_app = false;
  std::string name;
};

std::vector<ProbedDocument> parse(const std::string& text) {
  std::vector<ProbedDocument> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back({line.substr(0, tab) == "1", line.substr(tab + 1)});
  }
  return out;
}

TEST(OverlayAccessible, EveryTakesOverlayPageHasItsPlaceInTheAppsTree) {
  const XSession session;
  session.export_to_environment();
  const TempDir scratch;
  const char* probe = std::getenv("VELLOQUENT_ACCESSIBLE_PROBE");
  ASSERT_NE(probe, nullptr);
  std::vector<std::vector<ProbedDocument>> seen;
  std::vector<std::string> failures;
  const auto ran = run_overlay_host([&](OverlayHost& host) -> std::expected<void, std::string> {
    for (int take = 0; take < kTakes; ++take) {
      auto outcome = host.run_take(kFinalizeWait, [&] {
        const auto out = scratch.path() / ("probe-" + std::to_string(take) + ".txt");
        Child::Options options;
        options.stdout_file = out;
        Child child = Child::spawn(
            {probe, std::to_string(::getpid()), kOverlayTitle, std::to_string(kProbeDeadlineSeconds)}, options);
        const auto status = child.wait(kProbeWait);
        if (status != 0) {
          failures.push_back("the probe of take " + std::to_string(take) + " ended with " +
                             (status ? std::to_string(*status) : std::string("no exit")));
        }
        seen.push_back(parse(read_file(out)));
      });
      if (!outcome) return std::unexpected(outcome.error());
    }
    return {};
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(failures, std::vector<std::string>{});
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTakes));
  for (std::size_t take = 0; take < seen.size(); ++take) {
    int overlays = 0;
    for (const auto& doc : seen[take]) {
      if (doc.name.find(kOverlayTitle) != std::string::npos) ++overlays;
      EXPECT_TRUE(doc.reaches_app) << "take " << take << ": the page \"" << doc.name
                                   << "\" does not lead back up to the app";
    }
    EXPECT_EQ(overlays, 1) << "take " << take << ": the overlay's page is not in the app's tree exactly once";
  }
}

}  // namespace
}  // namespace velloquent::testing
