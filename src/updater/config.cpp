#include "updater/config.h"

#include <cstdlib>

#include "updater/manifest.h"

#ifndef VELLOQUENT_UPDATE_ENDPOINT_DEFAULT
#error "VELLOQUENT_UPDATE_ENDPOINT_DEFAULT must be defined by the build"
#endif
#ifndef VELLOQUENT_UPDATE_PUBKEY_DEFAULT
#error "VELLOQUENT_UPDATE_PUBKEY_DEFAULT must be defined by the build"
#endif
#ifndef VELLOQUENT_VERSION
#error "VELLOQUENT_VERSION must be defined by the build"
#endif

namespace velloquent::updater {

namespace {

constexpr const char* kEndpointVar = "VELLOQUENT_UPDATE_ENDPOINT";
constexpr const char* kPubkeyVar = "VELLOQUENT_UPDATE_PUBKEY";

std::string from_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

UpdaterConfig updater_config_from_environment() {
  UpdaterConfig config;
  config.endpoint = from_env(kEndpointVar, VELLOQUENT_UPDATE_ENDPOINT_DEFAULT);
  config.public_key = from_env(kPubkeyVar, VELLOQUENT_UPDATE_PUBKEY_DEFAULT);
  config.current_version = VELLOQUENT_VERSION;
  config.platform = std::string(current_platform());
  return config;
}

}  // namespace velloquent::updater
