// A headless application whose updater checks a local HTTPS release server (its own certificate
// trusted through VELLOQUENT_CA_FILE) that serves manifests and packages signed by minisign keys.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/log.h"
#include "peer/release_server/minisign_tool.h"
#include "peer/release_server/release_server.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/update_check.h"
#include "updater/updater.h"

namespace velloquent::updater::test {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
using testing::release::ReleaseServer;
using testing::release::Route;
using testing::release::SignatureForm;
using testing::release::SigningKey;

// Both config().endpoint and publish() use this path, so the updater's check lands on the manifest
// publish() serves.
inline constexpr const char* kManifestPath = "/velloquent/releases/latest/download/latest.json";
// Generous: a condition that holds sooner ends the wait at once.
inline constexpr auto kDeadline = 30s;
// config() sets this as the package size limit, and fake_package's default of 100 KiB stays under
// it.
inline constexpr std::size_t kPackageLimit = 256 * 1024;

// Package bytes that look like an executable, distinct per seed.
inline std::string fake_package(char seed, std::size_t size = 100 * 1024) {
  // The literal is split so that the escape \x7f stops before the hex digits E and F; the explicit
  // length 4 keeps exactly the four magic bytes.
  std::string out = std::string("\x7f" "ELF", 4);
  // Each byte after the magic is seed + (i*31)%97; for seed 'a' at i = 4 that is 97 + 27 = 124, so
  // different seeds give different packages of the same size.
  for (std::size_t i = out.size(); i < size; ++i) out.push_back(static_cast<char>(seed + (i * 31) % 97));
  return out;
}

using CheckResult = std::expected<std::optional<std::string>, std::string>;

class UpdaterTest : public ::testing::Test {
 protected:
  // Each test starts logging to "check.log" and trusts the server's self-signed certificate
  // through VELLOQUENT_CA_FILE. It requires CHECKING to be clear first.
  void SetUp() override {
    base::set_log_stdout(false);
    use_log("check");
    write_file(dir_.path() / "ca.pem", certificate_.cert_pem);
    ::setenv("VELLOQUENT_CA_FILE", (dir_.path() / "ca.pem").c_str(), 1);
    ASSERT_FALSE(CHECKING.load());
  }
  void TearDown() override {
    // The app is destroyed before the log closes and before CHECKING is read, so a check it left
    // running shows up as a failure here.
    app_.reset();
    base::close_log_file();
    ::unsetenv("VELLOQUENT_CA_FILE");
    EXPECT_FALSE(CHECKING.load()) << "a check was left marked as running";
  }

  // Closes the current log first, so log() and logged() afterwards read only the file for the new
  // stem.
  void use_log(const std::string& stem) {
    base::close_log_file();
    log_stem_ = stem;
    ASSERT_TRUE(base::init_log_file(logs_.path(), stem));
  }
  std::string log() const { return read_file(logs_.path() / (log_stem_ + ".log")); }
  bool logged(const std::string& fragment) const { return log().find(fragment) != std::string::npos; }
  std::size_t times_logged(const std::string& fragment) const {
    const auto text = log();
    std::size_t n = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" in "aaa" counts
    // 2.
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
  }

  // The executable lies in a folder that does not exist. With the one-hour first delay and
  // interval, no scheduled check falls inside a test's 30-second deadline.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.url(kManifestPath);
    c.public_key = key_.public_base64;
    c.current_version = "0.3.9";
    c.platform = std::string(current_platform());
    c.executable = dir_.path() / "no-such-folder" / "velloquent";
    c.timings.first_check_delay = 1h;
    c.timings.check_interval = 1h;
    c.timings.connect_timeout = 10s;
    c.timings.manifest_timeout = 30s;
    c.timings.package_timeout = 30s;
    c.limits.package_bytes = kPackageLimit;
    return c;
  }
  // Replaces the configuration held in the app's state; a test calls it before check().
  void configure(const UpdaterConfig& c) { app_->state().manage(std::make_shared<UpdaterConfig>(c)); }

  static nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version},
            {"notes", "Release notes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{std::string(current_platform()), {{"url", url}, {"signature", signature}}}}}};
  }
  // For example, version "0.4.0" gives "/download/0.4.0/velloquent".
  std::string package_path(const std::string& version) const { return "/download/" + version + "/velloquent"; }

  // Publishes a release: the manifest names the package, which is served signed by key.
  void publish(const std::string& version, const std::string& package, SignatureForm form = SignatureForm::Prehashed) {
    // The signature is made over the same bytes the server then serves, with the chosen signature
    // form.
    const auto signature = testing::release::sign(key_, dir_.path(), package, form);
    server_.set(package_path(version), testing::release::ok(package));
    // The manifest carries the package's full server URL.
    server_.set(kManifestPath, testing::release::ok(manifest(version, server_.url(package_path(version)), signature).dump()));
  }

  // Runs check_for_update on the app's runtime. After kDeadline it records a failure and returns
  // "no answer" instead of blocking the test.
  CheckResult check() {
    auto future = boost::asio::co_spawn(app_->runtime(), check_for_update(*app_), boost::asio::use_future);
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "check_for_update did not answer";
      return std::unexpected(std::string("no answer"));
    }
    return future.get();
  }

  // Copies the pending update while holding the state's mutex, so the test sees one consistent
  // snapshot.
  std::optional<PendingUpdate> held() {
    const auto state = state_of(*app_);
    std::lock_guard lock(state->mutex);
    return state->pending;
  }
  // Keeps only events whose names start with "update-", as "<event> <payload json>".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app_->events()) {
      if (e.event.starts_with("update-")) out.push_back(e.event + " " + e.payload_json);
    }
    return out;
  }

  TempDir dir_;
  TempDir logs_;
  std::string log_stem_;
  testing::peer::Certificate certificate_ = testing::peer::make_self_signed_certificate();
  ReleaseServer server_{certificate_};
  SigningKey key_ = testing::release::make_signing_key(dir_.path(), "release");
  std::unique_ptr<shell::headless::HeadlessApp> app_ = std::make_unique<shell::headless::HeadlessApp>();
};

inline std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace velloquent::updater::test
