// Hands a body to the main thread and blocks, without a time limit, until it answers; runs it in
// place when the caller is already there. A body dropped unrun closes its one-shot channel, which
// the caller receives as an error text.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "shell/app.h"

namespace velloquent::paste {

template <class T>
std::expected<T, std::string> run_on_main_waiting(shell::App& app, std::function<T()> body) {
  if (app.on_main_thread()) {
    return body();
  }
  auto channel = std::make_shared<std::promise<T>>();
  auto answer = channel->get_future();
  // Only the closure keeps the sending end, so dropping the closure closes the channel.
  app.post_to_main([channel, body = std::move(body)]() mutable { channel->set_value(body()); });
  channel.reset();
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace velloquent::paste
