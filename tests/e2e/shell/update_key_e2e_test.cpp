// The real velloquent started from a folder below a .env file that names another release key and
// manifest address (a local HTTPS release server serving a newer package signed with that key):
// the updater's first check uses the build's own key and address, and nothing is fetched or held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "peer/release_server/minisign_tool.h"
#include "peer/release_server/release_server.h"
#include "support/process.h"
#include "support/x_session.h"
#include "updater/manifest.h"

namespace velloquent::testing {
namespace {

namespace fs = std::filesystem;

// The first check runs 10 seconds after start; this leaves a loaded machine ample room.
constexpr auto kFirstCheckDeadline = std::chrono::seconds(60);
constexpr const char* kManifestPath = "/velloquent/releases/latest/download/latest.json";
constexpr const char* kPackagePath = "/download/9.9.9/velloquent";
// The release key this build was made with.
constexpr const char* kBuiltKey = VELLOQUENT_BUILT_UPDATE_PUBKEY;

std::string logs_of(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home / ".velloquent" / "logs", ec)) out += read_file(entry.path());
  return out;
}

TEST(UpdateKeyE2E, ADotenvFileNamingAnotherKeyAndAddressUpdatesNothing) {
  if (!std::string(kBuiltKey).empty()) {
    GTEST_SKIP() << "this build has a release key of its own; its endpoint is not reached from a test";
  }
  const char* exe = std::getenv("VELLOQUENT_EXE");
  ASSERT_NE(exe, nullptr);
  XSession session;
  TempDir root;
  const fs::path home = root.path() / "home";
  const fs::path work = root.path() / "work" / "sub";
  fs::create_directories(work);

  // Someone else's key signs a newer release on their own server.
  const auto certificate = peer::make_self_signed_certificate();
  release::ReleaseServer server(certificate);
  const auto intruder = release::make_signing_key(root.path(), "intruder");
  const std::string package = "\x7f" "ELF not a velloquent build";
  server.set(kPackagePath, release::ok(package));
  const nlohmann::json manifest = {
      {"version", "9.9.9"},
      {"notes", ""},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{std::string(updater::current_platform()),
         {{"url", server.url(kPackagePath)}, {"signature", release::sign(intruder, root.path(), package)}}}}}};
  server.set(kManifestPath, release::ok(manifest.dump()));
  write_file(root.path() / "ca.pem", certificate.cert_pem);
  write_file(root.path() / "work" / ".env", "VELLOQUENT_UPDATE_PUBKEY=" + intruder.public_base64 + "\n" +
                                                "VELLOQUENT_UPDATE_ENDPOINT=" + server.url(kManifestPath) + "\n" +
                                                "VELLOQUENT_CA_FILE=" + (root.path() / "ca.pem").string() + "\n");

  Child::Options options;
  options.env = session.environment();
  options.env["HOME"] = home.string();
  options.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  options.unset_env = {"VELLOQUENT_UPDATE_PUBKEY", "VELLOQUENT_UPDATE_ENDPOINT", "VELLOQUENT_CA_FILE"};
  options.cwd = work;
  options.stdout_file = root.path() / "stdout.log";
  options.stderr_file = root.path() / "stderr.log";
  Child app = Child::spawn({exe}, options);

  ASSERT_TRUE(wait_until(
      [&] {
        const auto text = logs_of(home);
        return text.find("Update check failed: ") != std::string::npos ||
               text.find("ready to install") != std::string::npos;
      },
      kFirstCheckDeadline))
      << logs_of(home) << read_file(root.path() / "stderr.log");
  const auto text = logs_of(home);
  EXPECT_NE(text.find("Update check failed: Updates are disabled: no update public key is configured"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ready to install"), std::string::npos) << text;
  EXPECT_EQ(server.count(kManifestPath), 0u);
  EXPECT_EQ(server.count(kPackagePath), 0u);
  EXPECT_TRUE(app.running());
  app.stop();
}

}  // namespace
}  // namespace velloquent::testing
