/*
 * Checks the updater settings that built_updater_config returns: endpoint, key, version, platform
 * and check schedule. The release address and key must stay the same when the environment names
 * others or names an empty value. EnvironmentVariable sets or clears one variable for a scope and
 * puts back the previous value when it is destroyed, so each test leaves the process environment
 * as it found it.
 */
#include "updater/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "updater/manifest.h"

namespace velloquent::updater {
namespace {

constexpr const char* kReleasePath = "/velloquent/releases/latest/download/latest.json";

// Scoped guard over one environment variable. Guards nested in one test are destroyed in reverse
// order, as C++ locals always are, so the outermost one restores the value from before the test.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    // getenv's pointer may be invalidated by the setenv below, so the old value is copied into a
    // string first. A null result leaves old_ empty, which the destructor reads as unset.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UpdaterConfig, BuildTimeValuesApplyWithoutTheEnvironment) {
  const EnvironmentVariable endpoint("VELLOQUENT_UPDATE_ENDPOINT", nullptr);
  const EnvironmentVariable key("VELLOQUENT_UPDATE_PUBKEY", nullptr);
  const auto config = built_updater_config();
  EXPECT_TRUE(config.endpoint.starts_with("https://")) << config.endpoint;
  EXPECT_TRUE(config.endpoint.ends_with(kReleasePath)) << config.endpoint;
  // An empty key is accepted. Otherwise the key must have the base64 length that the minisign
  // tests also check for a key file.
  EXPECT_TRUE(config.public_key.empty() || config.public_key.size() == 152u);
  EXPECT_EQ(config.current_version, "0.3.9");
  EXPECT_EQ(config.platform, current_platform());
  // The built config leaves the executable path empty.
  EXPECT_TRUE(config.executable.empty());
  // The schedule: ten seconds after start, then every four hours.
  EXPECT_EQ(config.timings.first_check_delay, std::chrono::seconds(10));
  EXPECT_EQ(config.timings.check_interval, std::chrono::seconds(14'400));
}

// The environment is filled from a .env file in any folder above the working one: what it says
// about the release address and key is not taken.
TEST(UpdaterConfig, TheEnvironmentReplacesNeitherEndpointNorKey) {
  const EnvironmentVariable unset_endpoint("VELLOQUENT_UPDATE_ENDPOINT", nullptr);
  const EnvironmentVariable unset_key("VELLOQUENT_UPDATE_PUBKEY", nullptr);
  // Taken with both variables unset, as the baseline that each case must match.
  const auto built = built_updater_config();
  struct Case {
    const char* name;
    const char* endpoint;
    const char* key;
  } const cases[] = {
      {"another address and key", "https://127.0.0.1:8443/x/latest.json", "UldRZjZMUkNHQTlp"},
      {"a plain http address and a short key", "http://127.0.0.1:8080/latest.json", "a2V5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentVariable endpoint("VELLOQUENT_UPDATE_ENDPOINT", c.endpoint);
    const EnvironmentVariable key("VELLOQUENT_UPDATE_PUBKEY", c.key);
    const auto config = built_updater_config();
    EXPECT_EQ(config.endpoint, built.endpoint);
    EXPECT_EQ(config.public_key, built.public_key);
  }
}

TEST(UpdaterConfig, EmptyVariablesDoNotOverride) {
  const EnvironmentVariable unset_endpoint("VELLOQUENT_UPDATE_ENDPOINT", nullptr);
  const auto built = built_updater_config();
  // For getenv an empty value differs from an unset one, yet the endpoint must still equal the
  // baseline.
  const EnvironmentVariable endpoint("VELLOQUENT_UPDATE_ENDPOINT", "");
  EXPECT_EQ(built_updater_config().endpoint, built.endpoint);
}

}  // namespace
}  // namespace velloquent::updater
