#include "updater/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "updater/manifest.h"

namespace velloquent::updater {
namespace {

constexpr const char* kReleasePath = "/velloquent/releases/latest/download/latest.json";

class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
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
  const auto config = updater_config_from_environment();
  EXPECT_TRUE(config.endpoint.starts_with("https://")) << config.endpoint;
  EXPECT_TRUE(config.endpoint.ends_with(kReleasePath)) << config.endpoint;
  EXPECT_TRUE(config.public_key.empty() || config.public_key.size() == 152u);
  EXPECT_EQ(config.current_version, "0.3.9");
  EXPECT_EQ(config.platform, current_platform());
  EXPECT_TRUE(config.executable.empty());
  // The schedule: ten seconds after start, then every four hours.
  EXPECT_EQ(config.timings.first_check_delay, std::chrono::seconds(10));
  EXPECT_EQ(config.timings.check_interval, std::chrono::seconds(14'400));
}

TEST(UpdaterConfig, TheEnvironmentOverridesEndpointAndKey) {
  const EnvironmentVariable endpoint("VELLOQUENT_UPDATE_ENDPOINT", "https://127.0.0.1:8443/x/latest.json");
  const EnvironmentVariable key("VELLOQUENT_UPDATE_PUBKEY", "a2V5");
  const auto config = updater_config_from_environment();
  EXPECT_EQ(config.endpoint, "https://127.0.0.1:8443/x/latest.json");
  EXPECT_EQ(config.public_key, "a2V5");
}

TEST(UpdaterConfig, EmptyVariablesDoNotOverride) {
  const EnvironmentVariable unset_endpoint("VELLOQUENT_UPDATE_ENDPOINT", nullptr);
  const auto built = updater_config_from_environment();
  const EnvironmentVariable endpoint("VELLOQUENT_UPDATE_ENDPOINT", "");
  EXPECT_EQ(updater_config_from_environment().endpoint, built.endpoint);
}

}  // namespace
}  // namespace velloquent::updater
