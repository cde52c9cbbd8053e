// The updater's configuration: the release endpoint and public key fixed at build time, the running
// version, this build's platform key, and the schedule, time-outs and size limits. Kept in managed
// state by init_updater.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace velloquent::updater {

using namespace std::chrono_literals;

struct UpdaterTimings {
  std::chrono::milliseconds first_check_delay = 10s;
  std::chrono::milliseconds check_interval = 14'400s;
  std::chrono::milliseconds connect_timeout = 15s;
  std::chrono::milliseconds manifest_timeout = 60s;
  std::chrono::milliseconds package_timeout = 30min;
};

struct UpdaterLimits {
  std::size_t manifest_bytes = 1 << 20;    // 1 MiB
  std::size_t package_bytes = 512u << 20;  // 512 MiB, also the most an archive may unpack to
  long max_redirects = 5;
};

struct UpdaterConfig {
  std::string endpoint;         // https address of the release manifest
  std::string public_key;       // base64 text of a minisign public key file; empty: updates disabled
  std::string current_version;  // the running version
  std::string platform;         // key of this build in the manifest's platforms
  std::filesystem::path executable;  // the file an install replaces; empty: the running executable
  UpdaterTimings timings;
  UpdaterLimits limits;
};

// The configuration this build was made with. Nothing read at run time changes the endpoint or the
// key: the environment can be filled from a .env file in any folder above the working one, and a key
// taken from there would let whoever wrote that file have their own package installed.
UpdaterConfig built_updater_config();

}  // namespace velloquent::updater
