// Every way a release can be bad or unreachable: the background check logs the failure, nothing is
// held, the flag is clear again, and "update-downloaded" is never emitted.
#include <sodium.h>

#include <functional>

#include "updater_fixture.h"

namespace velloquent::updater::test {
namespace {

using testing::release::ok;
using testing::release::redirect;

// The transfer limit of the stalling cases: it must cover the connection, the TLS handshake and the
// request, which come before the stall, so that the limit ends the stalled transfer itself ("Operation
// timed out") and not the handshake on a busy machine.
constexpr auto kStalledTransferLimit = 5s;

// One way a release can fail. The two flags decide the events and the "download complete" line
// that run() expects. Verification failures set both flags. Package fetch failures set only
// announced. Manifest and configuration failures set neither.
struct FailureCase {
  const char* name;
  std::function<void(UpdaterConfig&)> arrange;  // the server and the configuration for the case
  std::string error;                            // a fragment of the logged failure
  bool announced = false;                       // the manifest was good: "update-available" went out first
  bool transferred = false;                     // the package arrived whole: its end was logged before the failure
};

class UpdaterFailure : public UpdaterTest {
 public:
  // Runs one case through the background check on a fresh app and waits for its failure line. It
  // then checks the logged error fragment, that the CHECKING flag is clear, and that nothing is
  // held. The emitted events must match c.announced, and the "download complete" line must match
  // c.transferred.
  void run(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    app_ = std::make_unique<shell::headless::HeadlessApp>();
    // Each case writes to its own numbered log, so lines left by an earlier case are never
    // matched.
    use_log(std::string("case-") + std::to_string(++case_number_));
    auto cfg = config();
    // With no delay, the background check starts as soon as init_updater returns.
    cfg.timings.first_check_delay = 0ms;
    // The case's arrange step runs before configure, because it may change the time-outs, the
    // endpoint or the key.
    c.arrange(cfg);
    configure(cfg);
    init_updater(*app_);
    ASSERT_TRUE(wait_until([&] { return logged("Update check failed: "); }, kDeadline)) << log();
    EXPECT_TRUE(logged("Update check failed: ")) << log();
    EXPECT_NE(log().find(c.error), std::string::npos) << log();
    EXPECT_FALSE(CHECKING.load());
    EXPECT_FALSE(held().has_value());
    EXPECT_EQ(events(), c.announced ? std::vector<std::string>{R"(update-available {"version":"1.0.0"})"}
                                    : std::vector<std::string>{});
    EXPECT_FALSE(logged("ready to install"));
    const auto text = log();
    const auto complete = text.find("Updater: download complete");
    EXPECT_EQ(complete != std::string::npos, c.transferred) << text;
    if (c.transferred) {
      // The transfer must finish before verification fails, so the complete line comes before the
      // failure line.
      EXPECT_LT(complete, text.find("Update check failed: ")) << text;
    }
    // Destroying the app ends its background task before the next case starts.
    app_.reset();
  }
  // Publishes 1.0.0 with the given package bytes served and the given signature in the manifest.
  void publish_raw(const std::string& served, const std::string& signature) {
    // The served bytes and the signed bytes are passed separately, so a case can make them differ.
    server_.set(package_path("1.0.0"), ok(served));
    server_.set(kManifestPath, ok(manifest("1.0.0", server_.url(package_path("1.0.0")), signature).dump()));
  }
  std::string sign(const std::string& data) { return testing::release::sign(key_, dir_.path(), data); }
  int case_number_ = 0;
};

// The signature file's text with its trusted comment changed.
std::string altered_comment(const std::string& sig_base64) {
  // Decoded base64 is never longer than its text, so a buffer of the same size suffices. It is cut
  // to the decoded length afterwards.
  std::string text(sig_base64.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), sig_base64.data(), sig_base64.size(),
                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  text.resize(len);
  // Adding 1 skips the newline, so at points to the start of the "trusted comment:" line and end
  // to its newline.
  const auto at = text.find("\ntrusted comment: ") + 1;
  const auto end = text.find('\n', at);
  // Only the comment line changes. The signature over the package still matches, so verification
  // must fail on the comment's own signature.
  text.replace(at, end - at, "trusted comment: timestamp:0\tfile:velloquent\tversion 9.9.9");
  return testing::release::base64(text);
}

TEST_F(UpdaterFailure, NothingIsHeldAndTheFailureIsLogged) {
  const std::string package = fake_package('p');
  const testing::release::SigningKey other = testing::release::make_signing_key(dir_.path(), "other");
  // A second server with a newly made certificate. The case using it expects the check to reject
  // that certificate.
  ReleaseServer untrusted(testing::peer::make_self_signed_certificate());
  auto& s = server_;
  // The plain http address uses the TLS server's port. The expected errors show that the request
  // is refused by scheme, not by anything the server answers.
  const auto plain_url = [&](const std::string& path) { return "http://127.0.0.1:" + std::to_string(s.port()) + path; };
  const auto manifest_for = [&](const std::string& url, const std::string& signature) {
    s.set(kManifestPath, ok(manifest("1.0.0", url, signature).dump()));
  };
  // The package is one byte over kPackageLimit and is correctly signed, so only the size can fail.
  // Turning announce off makes the limit apply while the body is counted, not just from the
  // announced length.
  const auto big_package = [&](bool announce) {
    const auto big = fake_package('b', kPackageLimit + 1);
    publish_raw(big, sign(big));
    Route r = ok(big);
    r.announce_length = announce;
    s.set(package_path("1.0.0"), r);
  };
  const std::string verify = "The update's signature does not verify: ";
  const std::string fetch = "Failed to fetch the release manifest from " + s.url(kManifestPath) + ": ";
  const auto download = [](const std::string& url) { return "Failed to download the update from " + url + ": "; };
  // The first four cases fail verification after a full download. The package cases fail after the
  // announcement. The rest fail before any release is announced.
  const FailureCase cases[] = {
      {"signature of other bytes", [&](UpdaterConfig&) { publish_raw(package, sign("other bytes")); },
       verify + "the signature does not match the package", true, true},
      {"signature by another key",
       [&](UpdaterConfig&) { publish_raw(package, testing::release::sign(other, dir_.path(), package)); },
       verify + "the signature was made with another key", true, true},
      {"truncated package", [&](UpdaterConfig&) { publish_raw(package.substr(0, package.size() - 1000), sign(package)); },
       verify + "the signature does not match the package", true, true},
      {"altered trusted comment", [&](UpdaterConfig&) { publish_raw(package, altered_comment(sign(package))); },
       verify + "the signature's trusted comment does not verify", true, true},
      {"manifest garbage", [&](UpdaterConfig&) { s.set(kManifestPath, ok("<html>Moved</html>")); },
       "The release manifest is not JSON"},
      {"manifest without this platform",
       [&](UpdaterConfig&) {
         // The manifest names only a different platform, so the lookup for the current platform
         // finds nothing.
         auto m = manifest("1.0.0", s.url("/p"), "c2ln");
         m["platforms"] = {{"linux-riscv64", {{"url", s.url("/p")}, {"signature", "c2ln"}}}};
         s.set(kManifestPath, ok(m.dump()));
       },
       "The release manifest names no package for the platform \"" + std::string(current_platform()) + "\""},
      {"manifest version not semantic",
       [&](UpdaterConfig&) { s.set(kManifestPath, ok(manifest("v2", s.url("/p"), "c2ln").dump())); },
       "The release manifest's version is unusable: not a semantic version: \"v2\""},
      {"manifest 404", [&](UpdaterConfig&) {}, fetch + "the server answered with HTTP status 404"},
      {"manifest 500",
       [&](UpdaterConfig&) {
         Route r = ok("oops");
         r.status = 500;
         s.set(kManifestPath, r);
       },
       fetch + "the server answered with HTTP status 500"},
      {"package 404", [&](UpdaterConfig&) { manifest_for(s.url("/gone"), sign(package)); },
       download(s.url("/gone")) + "the server answered with HTTP status 404", true},
      {"redirect loop",
       [&](UpdaterConfig&) {
         // The routes redirect a to b and back to a indefinitely. The expected text shows the
         // transfer gives up after five redirects.
         s.set(kManifestPath, redirect("/loop/a"));
         s.set("/loop/a", redirect("/loop/b"));
         s.set("/loop/b", redirect("/loop/a"));
       },
       fetch + "Maximum (5) redirects followed"},
      {"redirect to plain http", [&](UpdaterConfig&) { s.set(kManifestPath, redirect(plain_url("/plain.json"))); },
       fetch + "Protocol \"http\" not supported"},
      {"package address not https", [&](UpdaterConfig&) { manifest_for(plain_url(package_path("1.0.0")), sign(package)); },
       download(plain_url(package_path("1.0.0"))) + "only https addresses are allowed", true},
      {"package over the size limit", [&](UpdaterConfig&) { big_package(true); },
       download(s.url(package_path("1.0.0"))) + "the response exceeds the size limit of 262144 bytes", true},
      {"package over the size limit, no length announced", [&](UpdaterConfig&) { big_package(false); },
       download(s.url(package_path("1.0.0"))) + "the response exceeds the size limit of 262144 bytes", true},
      {"manifest stalls",
       [&](UpdaterConfig& c) {
         // A route that accepts the request and never answers. The manifest time-out is shortened,
         // so the fetch ends well inside kDeadline.
         Route r;
         r.stall_before_answer = true;
         s.set(kManifestPath, r);
         c.timings.manifest_timeout = kStalledTransferLimit;
       },
       fetch + "Operation timed out"},
      {"package stalls half-way",
       [&](UpdaterConfig& c) {
         c.timings.package_timeout = kStalledTransferLimit;
         publish_raw(package, sign(package));
         Route r = ok(package);
         // Half the package is sent before the stall, so the package time-out ends a transfer that
         // is already under way.
         r.stall_after = package.size() / 2;
         s.set(package_path("1.0.0"), r);
       },
       download(s.url(package_path("1.0.0"))) + "Operation timed out", true},
      {"server certificate not trusted",
       [&](UpdaterConfig& c) {
         untrusted.set(kManifestPath, ok(manifest("1.0.0", untrusted.url("/p"), "c2ln").dump()));
         // Pointing the endpoint at the untrusted server is enough: the check fails at the TLS
         // handshake.
         c.endpoint = untrusted.url(kManifestPath);
       },
       "Failed to fetch the release manifest from " + untrusted.url(kManifestPath) + ": SSL certificate problem"},
      {"no public key configured", [&](UpdaterConfig& c) { c.public_key.clear(); },
       "Updates are disabled: no update public key is configured"},
      {"endpoint not https", [&](UpdaterConfig& c) { c.endpoint = plain_url(kManifestPath); },
       "The update endpoint is not an https address"},
  };
  for (const auto& c : cases) {
    // The manifest route is reset to a 404 answer before each case, so one case's route never
    // carries over. "manifest 404" relies on this, since its arrange step does nothing.
    s.set(kManifestPath, Route{404, "not found", {}, true, std::nullopt, false});
    run(c);
  }
}

// A bad newer release leaves an earlier verified package exactly as it was.
TEST_F(UpdaterTest, AFailedNewerReleaseKeepsTheHeldPackage) {
  configure(config());
  const auto first = fake_package('a');
  publish("1.0.0", first);
  ASSERT_TRUE(check().has_value());
  const auto second = fake_package('z');
  server_.set(package_path("1.1.0"), testing::release::ok(second));
  // The signature covers other bytes, so 1.1.0 is announced and downloaded but fails verification.
  server_.set(kManifestPath, testing::release::ok(
                                 manifest("1.1.0", server_.url(package_path("1.1.0")),
                                          testing::release::sign(key_, dir_.path(), "something else"))
                                     .dump()));
  const auto result = check();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("The update's signature does not verify: the signature does not match the package"), std::string::npos) << result.error();
  EXPECT_EQ(held()->release.version, "1.0.0");
  EXPECT_EQ(as_text(held()->bytes), first);
  // The newer release was announced before it failed, but no "update-downloaded" event was added
  // for it.
  EXPECT_EQ(events().back(), R"(update-available {"version":"1.1.0"})");
  // The command reports the failure itself and logs no warning of its own.
  EXPECT_FALSE(logged("Update check failed"));
}

}  // namespace
}  // namespace velloquent::updater::test
