// Module-internal pieces shared by the session tasks: a wake-up that many sources can trigger, and
// the session core that queues connection items from the reader so the session loop can check its
// audio queue first and never races (and never cancels) a read.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "transcribe/error.h"
#include "transcribe/session.h"
#include "transcribe/connection.h"

namespace velloquent::transcribe {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// All members are used on the session's strand only; other threads go through remote_notifier().
class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  explicit SessionCore(Strand strand) : strand_(strand), timer_(strand) {}

  const Strand& strand() const { return strand_; }

  void notify() {
    pending_ = true;
    timer_.cancel();
  }

  // A hook for another thread (the pump's channel): posts a notify to the strand; harmless once the
  // session is gone.
  std::function<void()> remote_notifier() {
    std::weak_ptr<SessionCore> weak = weak_from_this();
    Strand strand = strand_;
    return [weak, strand] {
      boost::asio::post(strand, [weak] {
        if (auto self = weak.lock()) {
          self->notify();
        }
      });
    };
  }

  // Waits until notified or the deadline passes; returns at once when a notify is pending.
  boost::asio::awaitable<void> wait(Clock::time_point deadline) {
    if (!pending_) {
      timer_.expires_at(deadline);
      boost::system::error_code ignored;
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    pending_ = false;
  }

  // Feeds the connection's items into the inbox.
  void attach_reader(Connection& connection) {
    auto self = shared_from_this();
    connection.start_reader([self](WsItem item) {
      self->inbox_.push_back(std::move(item));
      self->notify();
    });
  }

  // Once the reader has delivered its last item (the end or a read error) and that was taken, the
  // connection keeps reporting the end of the stream, as a finished stream does.
  bool has_item() const { return !inbox_.empty() || ended_; }
  WsItem take_item() {
    if (inbox_.empty()) {
      return WsItem{WsItem::Kind::End, {}};
    }
    WsItem item = std::move(inbox_.front());
    inbox_.pop_front();
    if (item.kind == WsItem::Kind::End || item.kind == WsItem::Kind::ReadError) {
      ended_ = true;
    }
    return item;
  }

  // The next connection item, or nullopt when the deadline passes first.
  boost::asio::awaitable<std::optional<WsItem>> next_item(Clock::time_point deadline) {
    for (;;) {
      if (has_item()) {
        co_return take_item();
      }
      if (Clock::now() >= deadline) {
        co_return std::nullopt;
      }
      co_await wait(deadline);
    }
  }

 private:
  Strand strand_;
  boost::asio::steady_timer timer_;
  bool pending_ = false;
  bool ended_ = false;
  std::deque<WsItem> inbox_;
};

// A pause on the session's strand.
inline boost::asio::awaitable<void> pause(const Strand& strand, std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(strand, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// The error of a session that an exception escaped (only allocation failure can cause one).
inline Error session_failure() { return Error::plain("Transcription session failed"); }

// The co_spawn completion that hands the result to the caller's callback; an escaped exception
// becomes session_failure().
inline auto deliver_result(ResultCallback done) {
  return [done = std::move(done)](std::exception_ptr failure, Result result) {
    if (failure) {
      result = std::unexpected(session_failure());
    }
    if (done) {
      done(std::move(result));
    }
  };
}

// What the awaitable form of a session hands its caller, from co_spawn's as_tuple completion: an
// escaped exception becomes session_failure(), as deliver_result does for the callback form.
inline Result settle(std::tuple<std::exception_ptr, Result> outcome) {
  if (std::get<0>(outcome)) {
    return std::unexpected(session_failure());
  }
  return std::move(std::get<1>(outcome));
}

// The awaitable form of a one-shot session: task(strand, args...) on a strand of the caller's
// executor, its escaped exception turned into session_failure().
template <class Task, class... Args>
boost::asio::awaitable<Result> await_session(Task task, Args... args) {
  Strand strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto outcome = co_await boost::asio::co_spawn(strand, task(strand, std::move(args)...),
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return settle(std::move(outcome));
}

}  // namespace velloquent::transcribe
