// The hand-over notification between a take's streaming session and its result waiter (each take
// has its own): at most one stored permit, each notification tagged with the take's number, and a
// wait that runs on the runtime's timer so that no runtime thread blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace boost::asio {
class io_context;
}

namespace velloquent::dictation {

class ResultNotify {
 public:
  // Wakes the oldest waiter with take, or stores take as the single permit (replacing an older one).
  void notify(std::uint64_t take);
  // Calls done once, on a runtime thread: with the take of a notification (a stored permit is
  // consumed at once), or with nullopt when timeout passes first.
  void wait(boost::asio::io_context& io, std::chrono::steady_clock::duration timeout,
            std::function<void(std::optional<std::uint64_t>)> done);
  // Drops the stored permit (tests).
  void clear();
  bool has_permit();

 private:
  struct Waiter;
  std::mutex mutex_;
  std::optional<std::uint64_t> permit_;
  std::deque<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace velloquent::dictation
