// Running a step of an asynchronous command on the runtime's blocking pool: the step's exception
// becomes its error text, so no failure inside a task can end the process.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "shell/app.h"

namespace velloquent::commands {

inline constexpr std::string_view kUnknownFailure = "The command failed";

// Runs step on the blocking pool and hands its result to then (on the same pool thread).
template <class T, class Step>
void on_blocking_pool(shell::App& app, Step step, std::function<void(std::expected<T, std::string>)> then) {
  boost::asio::post(app.blocking_pool(), [step = std::move(step), then = std::move(then)]() mutable {
    std::expected<T, std::string> result;
    try {
      result = step();
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
      result = std::unexpected(std::string(kUnknownFailure));
    }
    then(std::move(result));
  });
}

}  // namespace velloquent::commands
