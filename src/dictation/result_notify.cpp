/*
 * A waiter lives as a timer whose pending handler owns it, while the queue holds it only weakly.
 * notify wakes the oldest live waiter by recording the take and cancelling its timer. With no live
 * waiter, notify stores the take as a permit, which the next wait consumes by posting done. The
 * finished flag, read and set under the mutex, makes done run at most once per waiter.
 */
#include "dictation/result_notify.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velloquent::dictation {

struct ResultNotify::Waiter {
  explicit Waiter(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  std::function<void(std::optional<std::uint64_t>)> done;
  std::optional<std::uint64_t> take;  // set by a notification
  bool finished = false;
};

void ResultNotify::notify(std::uint64_t take) {
  std::lock_guard lock(mutex_);
  // Pops entries whose handler already ran or timed out. For example, if the first waiter timed
  // out and the second is live, the second gets the take, and both are removed.
  while (!waiters_.empty()) {
    auto waiter = waiters_.front().lock();
    waiters_.pop_front();
    if (waiter && !waiter->finished) {
      waiter->take = take;
      waiter->timer.cancel();  // its handler runs at once and sees the notification
      return;
    }
  }
  permit_ = take;
}

void ResultNotify::wait(boost::asio::io_context& io, std::chrono::steady_clock::duration timeout,
                        std::function<void(std::optional<std::uint64_t>)> done) {
  std::lock_guard lock(mutex_);
  if (permit_) {
    const auto take = *permit_;
    permit_.reset();
    // done is posted rather than called, so it runs on a runtime thread after wait has released
    // the mutex.
    boost::asio::post(io, [done = std::move(done), take] { done(take); });
    return;
  }
  auto waiter = std::make_shared<Waiter>(io);
  waiter->done = std::move(done);
  waiters_.push_back(waiter);
  waiter->timer.expires_after(timeout);
  // The pending handler is the only owner of the waiter; the queue holds it weakly.
  waiter->timer.async_wait([this, waiter](const boost::system::error_code&) {
    std::optional<std::uint64_t> take;
    {
      std::lock_guard inner(mutex_);
      if (waiter->finished) {
        return;
      }
      waiter->finished = true;
      take = waiter->take;
    }
    // Called outside the lock, so done may call notify or wait again without deadlocking on the
    // mutex.
    waiter->done(take);
  });
}

void ResultNotify::clear() {
  std::lock_guard lock(mutex_);
  permit_.reset();
}

bool ResultNotify::has_permit() {
  std::lock_guard lock(mutex_);
  return permit_.has_value();
}

}  // namespace velloquent::dictation
