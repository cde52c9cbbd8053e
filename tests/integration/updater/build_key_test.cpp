// The release key and manifest address are the build's own: a .env file in the folder the
// application starts from (or one above it) that names another key and address, as start-up loads
// it into the environment, changes neither, and a package signed with that key is never held.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/dotenv.h"
#include "updater_fixture.h"

namespace velloquent::updater::test {
namespace {

namespace fs = std::filesystem;
using testing::release::ok;

// What this build was configured with, handed to the test by the same cache variables.
constexpr const char* kBuiltKey = VELLOQUENT_BUILT_UPDATE_PUBKEY;
constexpr const char* kBuiltEndpoint = VELLOQUENT_BUILT_UPDATE_ENDPOINT;

// Unsets a variable for the test and gives its old value back afterwards.
class ClearedVariable {
 public:
  explicit ClearedVariable(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~ClearedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ClearedVariable(const ClearedVariable&) = delete;
  ClearedVariable& operator=(const ClearedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(UpdaterTest, AKeyAndAddressNamedByADotenvFileAreNotTrusted) {
  const ClearedVariable key_var("VELLOQUENT_UPDATE_PUBKEY");
  const ClearedVariable endpoint_var("VELLOQUENT_UPDATE_ENDPOINT");
  // Someone else's key signs a release on a server of their choosing.
  const auto intruder = testing::release::make_signing_key(dir_.path(), "intruder");
  const auto package = fake_package('i');
  server_.set(package_path("9.9.9"), ok(package));
  server_.set(kManifestPath, ok(manifest("9.9.9", server_.url(package_path("9.9.9")),
                                         testing::release::sign(intruder, dir_.path(), package))
                                    .dump()));
  // Their .env sits above the folder Velloquent is started from.
  const fs::path start = dir_.path() / "projects" / "notes";
  fs::create_directories(start);
  write_file(dir_.path() / "projects" / ".env", "VELLOQUENT_UPDATE_PUBKEY=" + intruder.public_base64 +
                                                     "\nVELLOQUENT_UPDATE_ENDPOINT=" + server_.url(kManifestPath) +
                                                     "\n");
  ASSERT_EQ(base::load_dotenv_upward(start), std::optional<fs::path>(dir_.path() / "projects" / ".env"));
  ASSERT_NE(std::getenv("VELLOQUENT_UPDATE_PUBKEY"), nullptr) << "the .env file did not fill the environment";

  const auto config = config_of(*app_);
  EXPECT_EQ(config->public_key, kBuiltKey);
  EXPECT_EQ(config->endpoint, kBuiltEndpoint);

  if (!std::string(kBuiltKey).empty()) {
    GTEST_SKIP() << "this build has a release key of its own; its endpoint is not reached from a test";
  }
  // Without a key of its own the build does not update, whatever the environment says.
  const auto result = check();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Updates are disabled: no update public key is configured");
  EXPECT_EQ(server_.count(kManifestPath), 0u);
  EXPECT_EQ(server_.count(package_path("9.9.9")), 0u);
  EXPECT_FALSE(held().has_value());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(logged("ready to install")) << log();
}

}  // namespace
}  // namespace velloquent::updater::test
