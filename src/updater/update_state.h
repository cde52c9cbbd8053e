// What the updater keeps between checks: the verified package waiting for the user's restart, behind
// its mutex, and the flag that lets one check run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "updater/manifest.h"

namespace velloquent::updater {

// The release found and its package bytes as downloaded and verified.
struct PendingUpdate {
  Release release;
  std::vector<std::uint8_t> bytes;
};

// Managed state: at most one pending update; a newer one replaces it. Never locked across the network.
struct UpdateState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
};

// True while one check (background or command) runs.
inline std::atomic<bool> CHECKING{false};

}  // namespace velloquent::updater
