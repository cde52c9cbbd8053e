/*
 * Runs named commands in one of three ways. add and add_replying insert an entry under the mutex,
 * and dispatch copies out its shared pointer and calls it with the lock released. A replying
 * handler gets a once-only Reply and runs on the dispatching thread, a sync handler runs on that
 * thread too, and an async one is posted to app.runtime(). Exceptions from any handler become
 * error results.
 */
#include "shell/commands.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "shell/app.h"

namespace velloquent::shell {

namespace {

constexpr std::string_view kUnknownFailure = "The command failed";

// A handler that throws answers the call with the exception's text instead of taking the process down.
CommandResult run_guarded(const CommandHandler& handler, const CommandCall& call) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string(kUnknownFailure));
  }
}

// Answers at most once: a replying handler that throws after it answered, or answers twice, cannot
// settle the page's call again.
Reply once(Reply reply) {
  // The flag is shared by every copy of the returned Reply; exchange makes the first call win and
  // later ones do nothing.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](CommandResult result) {
    if (!answered->exchange(true)) reply(std::move(result));
  };
}

}  // namespace

bool CommandTable::add(std::string name, CommandRun run, CommandHandler handler) {
  auto entry = std::make_shared<Entry>();
  entry->run = run;
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched and returns false, so a second add of a name
  // loses.
  return entries_.try_emplace(std::move(name), std::move(entry)).second;
}

bool CommandTable::add_replying(std::string name, ReplyingHandler handler) {
  auto entry = std::make_shared<Entry>();
  entry->replying = std::move(handler);
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(std::move(name), std::move(entry)).second;
}

bool CommandTable::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return entries_.find(name) != entries_.end();
}

void CommandTable::dispatch(CommandCall call, Reply reply) const {
  std::shared_ptr<const Entry> entry;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(call.name); it != entries_.end()) {
      // Copying the shared_ptr keeps the entry alive and lets the handler run without the mutex,
      // so a handler may add or dispatch without deadlock.
      entry = it->second;
    }
  }
  if (!entry) {
    reply(std::unexpected(fmt::format("Command {} not found", call.name)));
    return;
  }
  if (entry->replying) {
    Reply answer = once(std::move(reply));
    try {
      entry->replying(call, answer);
    } catch (const std::exception& e) {
      answer(std::unexpected(std::string(e.what())));
    } catch (...) {
      answer(std::unexpected(std::string(kUnknownFailure)));
    }
    return;
  }
  if (entry->run == CommandRun::Sync) {
    reply(run_guarded(entry->handler, call));
    return;
  }
  App& app = call.app;
  // The entry and the call move into the task; call.app is a reference, so the App must outlive
  // the task.
  boost::asio::post(app.runtime(), [entry, call = std::move(call), reply = std::move(reply)]() mutable {
    reply(run_guarded(entry->handler, call));
  });
}

}  // namespace velloquent::shell
