// Checks that find a release: up to date, a newer one (announced, downloaded, verified, held), the
// same one again, a newer one still, the background schedule, overlapping checks and quitting.
#include <thread>

#include "updater_fixture.h"

namespace velloquent::updater::test {
namespace {

// Each version must not count as newer than the running build. Under semantic versioning, build
// metadata such as "+build.7" plays no part in ordering, and a pre-release such as "-rc.1" ranks
// below its release. The check must answer an empty optional and must never request the package.
TEST_F(UpdaterTest, NoNewerReleaseIsUpToDate) {
  configure(config());
  for (const char* version : {"0.3.9", "0.3.8", "0.3.9+build.7", "0.3.9-rc.1", "0.2.12"}) {
    SCOPED_TRACE(version);
    publish(version, fake_package('a'));
    const auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, std::nullopt);
    // A count of zero means the package address was never fetched, so the decision to stop came
    // from the manifest alone.
    EXPECT_EQ(server_.count(package_path(version)), 0u);
  }
  // Five is the number of versions in the loop: each of the five checks logs this line once.
  EXPECT_EQ(times_logged("Updater: already up to date"), 5u);
  EXPECT_TRUE(logged("Updater: checking for updates..."));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(held().has_value());
}

// The first check announces, downloads, verifies and holds 1.0.0. A repeat check reuses what is
// held. A newer pre-release then takes its place.
TEST_F(UpdaterTest, ANewerReleaseIsAnnouncedDownloadedAndHeldThenReplacedByANewerOne) {
  configure(config());
  const auto first = fake_package('a');
  publish("1.0.0", first);
  auto result = check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::optional<std::string>("1.0.0"));
  // The events are recorded in order, and "update-available" must come before "update-downloaded"
  // for the same version.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(update-available {"version":"1.0.0"})",
                                                R"(update-downloaded {"version":"1.0.0"})"}));
  ASSERT_TRUE(held().has_value());
  EXPECT_EQ(held()->release.version, "1.0.0");
  EXPECT_EQ(as_text(held()->bytes), first);
  for (const char* line : {"Updater: checking for updates...", "Updater: new version available: 1.0.0",
                           "Updater: download complete", "Updater: v1.0.0 ready to install"}) {
    EXPECT_TRUE(logged(line)) << line;
  }

  // The same release again: nothing downloaded, nothing emitted, the package stays.
  result = check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::optional<std::string>("1.0.0"));
  // The held package already has this version, so the check answers it again without a second
  // download.
  EXPECT_TRUE(logged("Updater: v1.0.0 already downloaded, skipping"));
  EXPECT_EQ(events().size(), 2u);
  // One request in total means only the first check fetched the package.
  EXPECT_EQ(server_.count(package_path("1.0.0")), 1u);
  EXPECT_EQ(as_text(held()->bytes), first);

  // A newer one still (signed in the legacy form) replaces it.
  const auto second = fake_package('k');
  // Legacy signatures must verify as well. Under semantic versioning the pre-release 1.1.0-beta.2
  // still ranks above 1.0.0.
  publish("1.1.0-beta.2", second, SignatureForm::Legacy);
  result = check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::optional<std::string>("1.1.0-beta.2"));
  // The events accumulate across checks, so the list now holds both pairs in the order they were
  // emitted.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(update-available {"version":"1.0.0"})",
                                                R"(update-downloaded {"version":"1.0.0"})",
                                                R"(update-available {"version":"1.1.0-beta.2"})",
                                                R"(update-downloaded {"version":"1.1.0-beta.2"})"}));
  EXPECT_EQ(held()->release.version, "1.1.0-beta.2");
  EXPECT_EQ(as_text(held()->bytes), second);
}

// The manifest arrives after a redirect to a relative path. The package arrives after a 301
// redirect to an absolute https address, and its response gives no length.
TEST_F(UpdaterTest, RedirectsToOtherHttpsAddressesAreFollowed) {
  configure(config());
  const auto package = fake_package('r');
  const auto signature = testing::release::sign(key_, dir_.path(), package);
  server_.set(kManifestPath, testing::release::redirect("/moved/latest.json"));
  server_.set("/moved/latest.json",
              testing::release::ok(manifest("2.0.0", server_.url("/asset"), signature).dump()));
  server_.set("/asset", testing::release::redirect(server_.url("/cdn/asset"), 301));
  auto chunked = testing::release::ok(package);
  // With no length announced, the end of the body must be found without a Content-Length header.
  chunked.announce_length = false;
  server_.set("/cdn/asset", chunked);
  const auto result = check();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, std::optional<std::string>("2.0.0"));
  EXPECT_EQ(as_text(held()->bytes), package);
}

// With no first delay and a 20 ms interval, several checks run in a short time. Only the first one
// downloads, and the others log that the package is already held.
TEST_F(UpdaterTest, TheBackgroundTaskChecksAfterItsDelayAndThenOnSchedule) {
  auto c = config();
  c.timings.first_check_delay = 0ms;
  c.timings.check_interval = 20ms;
  configure(c);
  publish("1.0.0", fake_package('s'));
  init_updater(*app_);
  EXPECT_TRUE(logged("Updater: initialized"));
  // Three manifest requests prove that the schedule repeats rather than running once.
  ASSERT_TRUE(wait_until([&] { return server_.count(kManifestPath) >= 3; }, kDeadline));
  ASSERT_TRUE(wait_until([&] { return logged("Updater: v1.0.0 already downloaded, skipping"); }, kDeadline));
  EXPECT_EQ(server_.count(package_path("1.0.0")), 1u);
  EXPECT_EQ(events().size(), 2u);
}

// An hour's delay keeps the background check from running during the test, so the single manifest
// request must come from the on-demand check.
TEST_F(UpdaterTest, TheFirstBackgroundCheckWaitsForItsDelay) {
  auto c = config();
  c.timings.first_check_delay = 1h;
  configure(c);
  publish("1.0.0", fake_package('s'));
  init_updater(*app_);
  // An on-demand check runs at once; the background one has not run meanwhile.
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(server_.count(kManifestPath), 1u);
}

TEST_F(UpdaterTest, ACheckWhileAnotherRunsAnswersAtOnceWithTheHeldVersion) {
  auto c = config();
  c.timings.manifest_timeout = 10min;  // the running check would wait this long for its stalled manifest
  configure(c);
  publish("1.0.0", fake_package('c'));
  // This first check holds 1.0.0, which is the version the overlapping check is expected to
  // answer.
  ASSERT_TRUE(check().has_value());

  // This route accepts the request and never answers, so the running check stays inside its
  // manifest fetch.
  Route stalled;
  stalled.stall_before_answer = true;
  server_.set(kManifestPath, stalled);
  // The check runs on the app's runtime, and the future lets the test see that it has not
  // finished.
  auto running = boost::asio::co_spawn(app_->runtime(), check_for_update(*app_), boost::asio::use_future);
  // The count reaches two from the first check plus the one now stalled. Only then is CHECKING
  // known to be set.
  ASSERT_TRUE(wait_until([&] { return server_.count(kManifestPath) == 2; }, kDeadline));
  ASSERT_TRUE(CHECKING.load());

  // The manifest count stays at two, so the second check answered from the held package without
  // fetching anything.
  const auto second = check();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, std::optional<std::string>("1.0.0"));
  EXPECT_TRUE(logged("Updater: check already in progress, skipping"));
  EXPECT_EQ(server_.count(kManifestPath), 2u);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);

  // Quitting does not wait for the stalled transfer: the app goes down well before its time-out.
  std::atomic<bool> gone{false};
  // The app is destroyed on another thread, so a hung shutdown shows up as a missed deadline
  // instead of blocking the test.
  std::thread quit([&] {
    app_.reset();
    gone = true;
  });
  const bool quit_in_time = wait_until([&] { return gone.load(); }, kDeadline);
  quit.join();
  EXPECT_TRUE(quit_in_time) << "quitting waited for the download";
  // Shutting down ends the stalled check, and the flag must not be left set.
  EXPECT_FALSE(CHECKING.load());
}

TEST_F(UpdaterTest, QuittingDuringAPackageDownloadDoesNotWaitForIt) {
  auto c = config();
  c.timings.package_timeout = 10min;
  configure(c);
  const auto package = fake_package('q');
  publish("1.0.0", package);
  Route slow = testing::release::ok(package);
  // The server sends a third of the package and then stalls, so the download is in progress when
  // the app quits.
  slow.stall_after = package.size() / 3;
  server_.set(package_path("1.0.0"), slow);
  init_updater(*app_);
  auto running = boost::asio::co_spawn(app_->runtime(), check_for_update(*app_), boost::asio::use_future);
  // One package request means the download has started before quitting begins.
  ASSERT_TRUE(wait_until([&] { return server_.count(package_path("1.0.0")) == 1; }, kDeadline));

  std::atomic<bool> gone{false};
  std::thread quit([&] {
    app_.reset();
    gone = true;
  });
  const bool quit_in_time = wait_until([&] { return gone.load(); }, kDeadline);
  quit.join();
  EXPECT_TRUE(quit_in_time) << "quitting waited for the download";
}

}  // namespace
}  // namespace velloquent::updater::test
