// Running a step of an asynchronous command on the runtime's blocking pool: the step's exception
// becomes its error text, and so does an exception of the continuation that takes the step's result,
// which then goes to the command's answer. No failure inside a task can end the process.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "shell/app.h"

namespace velloquent::commands {

inline constexpr std::string_view kUnknownFailure = "The command failed";

// The text of the exception being handled; call it only inside a catch block.
inline std::string current_failure_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownFailure);
  }
}

// The answer of a task, given at most once: a continuation that answered and then threw, or the
// failure path after it, cannot answer the page a second time.
template <class Result>
std::function<void(Result)> answer_once(std::function<void(Result)> done) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, done = std::move(done)](Result result) {
    if (!answered->exchange(true)) done(std::move(result));
  };
}

// Runs step on the blocking pool and hands its result to then (on the same pool thread). When then
// throws, fail receives the exception's text: the caller answers the page with it. The pool thread
// survives both, and an exception of fail itself is only logged.
template <class T, class Step>
void on_blocking_pool(shell::App& app, Step step, std::function<void(std::expected<T, std::string>)> then,
                      std::function<void(std::string)> fail) {
  boost::asio::post(app.blocking_pool(), [step = std::move(step), then = std::move(then),
                                          fail = std::move(fail)]() mutable {
    std::expected<T, std::string> result;
    try {
      result = step();
    } catch (...) {
      result = std::unexpected(current_failure_text());
    }
    try {
      then(std::move(result));
    } catch (...) {
      const std::string failure = current_failure_text();
      try {
        fail(failure);
      } catch (...) {
        base::logger(base::kTargetCommands)->error("A task's failure could not be answered: {}", failure);
      }
    }
  });
}

}  // namespace velloquent::commands
