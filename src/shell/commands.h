// The command table the pages call through the bridge: a name maps to a handler that takes the JSON
// text of the argument object and answers a JSON text or an error text. Sync handlers run on the
// thread that delivers the call, async ones on the runtime; reply handlers answer whenever they like.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velloquent::shell {

class App;

// A JSON text on success, an error text on failure.
using CommandResult = std::expected<std::string, std::string>;

struct CommandCall {
  App& app;
  std::string name;
  std::string args_json;     // the arguments' JSON text as the page sent it (normally an object)
  std::string window_label;  // the calling window
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON; args_json is then empty
};

// Answers a call exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;

using CommandHandler = std::function<CommandResult(const CommandCall&)>;
using ReplyingHandler = std::function<void(const CommandCall&, Reply)>;

enum class CommandRun { Sync, Async };

class CommandTable {
 public:
  // Adds a handler; a name that is already taken keeps its first handler. Returns whether it was added.
  bool add(std::string name, CommandRun run, CommandHandler handler);
  bool add_replying(std::string name, ReplyingHandler handler);
  bool contains(std::string_view name) const;

  // Runs the call: "Command {} not found" when no handler takes the name.
  void dispatch(CommandCall call, Reply reply) const;

 private:
  struct Entry {
    CommandRun run = CommandRun::Sync;
    CommandHandler handler;
    ReplyingHandler replying;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
};

}  // namespace velloquent::shell
