// Runs blocking work (a transfer) on the app's blocking pool and resumes the awaiting coroutine on
// its own executor with the result, so no runtime thread waits on the network. Work that throws
// resumes the coroutine with its exception instead of ending the pool thread (and the process).
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace velloquent::updater {

template <class F>
auto on_blocking_pool(boost::asio::thread_pool& pool, F work) {
  using Result = std::invoke_result_t<F&>;
  static_assert(std::is_default_constructible_v<Result>, "the result stands empty beside a failure");
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [&pool](auto handler, F fn) {
        boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
          std::exception_ptr failure;
          Result result{};
          try {
            result = fn();
          } catch (...) {
            failure = std::current_exception();
          }
          auto resume_on = boost::asio::get_associated_executor(handler);
          boost::asio::post(resume_on, [handler = std::move(handler), failure,
                                        result = std::move(result)]() mutable {
            std::move(handler)(failure, std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace velloquent::updater
