// One HTTPS GET into memory with libcurl: verified TLS (the system store plus the PEM bundle named by
// VELLOQUENT_CA_FILE), https only, a few redirects, connect and total time-outs and a size limit.
// Blocking: run it on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velloquent::updater {

struct FetchLimits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  long max_redirects = 0;
};

// Called for every chunk received: its length, and the total length the server announced, if any.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
// Polled during the transfer (also while it waits); true ends the transfer at once.
using CancelCheck = std::function<bool()>;

// The body of a 200 answer, or the cause of the failure as text.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchLimits& limits,
                                                                const ChunkCallback& on_chunk,
                                                                const CancelCheck& cancelled);

}  // namespace velloquent::updater
