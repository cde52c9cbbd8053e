/*
 * Fills an UpdaterConfig from macros the build must define; the #error lines stop compilation if
 * any is missing, so no run-time fallback exists. Timings and limits keep their defaults.
 */
#include "updater/config.h"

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

UpdaterConfig built_updater_config() {
  UpdaterConfig config;
  config.endpoint = VELLOQUENT_UPDATE_ENDPOINT_DEFAULT;
  config.public_key = VELLOQUENT_UPDATE_PUBKEY_DEFAULT;
  config.current_version = VELLOQUENT_VERSION;
  // Comes from current_platform in manifest.h.
  config.platform = std::string(current_platform());
  return config;
}

}  // namespace velloquent::updater
