/*
 * Exercises the command registry of a headless app. Handlers are registered by exact name as Sync,
 * Async or replying, and dispatch answers with a CommandResult, a value string or an unexpected
 * error text, through a callback. The fixture turns that callback into a blocking call with a
 * promise, so each test reads the answer directly. The tests check which thread runs each kind of
 * handler, how returned errors and thrown exceptions become error texts, that a replying handler
 * is answered once, and that a duplicate name keeps its first handler.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "shell/headless/headless_app.h"

namespace velloquent::shell {
namespace {

class Commands : public ::testing::Test {
 protected:
  // Blocks on the future until the callback fires, whichever thread calls it. Capturing the
  // promise by reference holds because get() does not return before set_value.
  CommandResult dispatch(const std::string& name, const std::string& args = "{}") {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    app_.commands().dispatch(CommandCall{app_, name, args, "main"},
                             [&](CommandResult r) { answer.set_value(std::move(r)); });
    return future.get();
  }
  headless::HeadlessApp app_;
};

TEST_F(Commands, SyncHandlersRunOnTheCallingThreadAndSeeTheirArguments) {
  std::thread::id ran_on;
  // add reports whether the name was new; a false return is tested below.
  ASSERT_TRUE(app_.commands().add("echo", CommandRun::Sync, [&](const CommandCall& call) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return call.args_json;
  }));
  EXPECT_EQ(dispatch("echo", R"({"a":1})"), CommandResult(std::string(R"({"a":1})")));
  // A Sync handler runs inside dispatch on the caller's thread.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(Commands, AsyncHandlersRunOnTheRuntime) {
  std::thread::id ran_on;
  // ran_on is read only after future.get(), and the promise makes the handler's write visible
  // there.
  app_.commands().add("slow", CommandRun::Async, [&](const CommandCall&) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return std::string("true");
  });
  EXPECT_EQ(dispatch("slow"), CommandResult(std::string("true")));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(Commands, ReplyingHandlersAnswerLater) {
  app_.commands().add_replying("later", [](const CommandCall&, Reply reply) {
    // The reply is moved into a detached thread, so the answer arrives after the handler has
    // returned, and dispatch still waits for it.
    std::thread([reply = std::move(reply)] { reply(std::string("\"done\"")); }).detach();
  });
  EXPECT_EQ(dispatch("later"), CommandResult(std::string("\"done\"")));
}

TEST_F(Commands, ErrorsAndThrowsAreAnsweredAsErrorTexts) {
  app_.commands().add("fails", CommandRun::Sync,
                      [](const CommandCall&) -> CommandResult { return std::unexpected(std::string("nope")); });
  app_.commands().add("throws", CommandRun::Async,
                      [](const CommandCall&) -> CommandResult { throw std::runtime_error("broken"); });
  EXPECT_EQ(dispatch("fails"), CommandResult(std::unexpected(std::string("nope"))));
  EXPECT_EQ(dispatch("throws"), CommandResult(std::unexpected(std::string("broken"))));
}

TEST_F(Commands, AReplyingHandlerThatThrowsIsAnsweredOnce) {
  // Throwing before any reply is answered with the exception's text.
  app_.commands().add_replying("throws_early", [](const CommandCall&, Reply) { throw std::runtime_error("early"); });
  app_.commands().add_replying("throws_late", [](const CommandCall&, Reply reply) {
    reply(std::string("1"));
    // The reply already sent stands and the throw of a non-std value adds no second answer; a
    // second set_value on the helper's promise would throw.
    throw 42;
  });
  EXPECT_EQ(dispatch("throws_early"), CommandResult(std::unexpected(std::string("early"))));
  EXPECT_EQ(dispatch("throws_late"), CommandResult(std::string("1")));
}

TEST_F(Commands, NamesAreExactAndTheFirstHandlerIsKept) {
  app_.commands().add("get_settings", CommandRun::Sync, [](const CommandCall&) -> CommandResult { return "1"; });
  // The second add returns false and the first handler, answering "1", stays.
  EXPECT_FALSE(app_.commands().add("get_settings", CommandRun::Sync,
                                   [](const CommandCall&) -> CommandResult { return "2"; }));
  EXPECT_EQ(dispatch("get_settings"), CommandResult(std::string("1")));
  // Lookup is exact and case-sensitive, and a miss is answered with "Command <name> not found".
  EXPECT_EQ(dispatch("Get_Settings"), CommandResult(std::unexpected(std::string("Command Get_Settings not found"))));
  EXPECT_EQ(dispatch("get_setting"), CommandResult(std::unexpected(std::string("Command get_setting not found"))));
}

}  // namespace
}  // namespace velloquent::shell
