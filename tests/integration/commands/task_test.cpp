// Steps of asynchronous commands on the blocking pool: a continuation that throws does not end the
// process; the command is answered with the exception's text, once, and the pool goes on serving.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "command_fixture.h"
#include "commands/task.h"
#include "shell/runtime.h"

namespace velloquent::commands::test {
namespace {

using Answer = std::expected<std::string, std::string>;

// Runs one step whose continuation is given; returns what the task's failure path was handed.
std::optional<std::string> failure_of(shell::App& app, std::function<void(std::expected<int, std::string>)> then) {
  auto failure = std::make_shared<std::promise<std::string>>();
  auto answered = failure->get_future();
  on_blocking_pool<int>(
      app, [] { return 1; }, std::move(then), [failure](std::string text) { failure->set_value(std::move(text)); });
  if (answered.wait_for(kAnswerDeadline) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

TEST(BlockingTask, AContinuationThatThrowsHandsItsTextToTheAnswer) {
  shell::headless::HeadlessApp app;
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string text;
  } const cases[] = {
      {"a standard exception", [] { throw std::runtime_error("the reply could not be shaped"); },
       "the reply could not be shaped"},
      {"an out-of-memory failure", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"a value that is no exception", [] { throw 7; }, std::string(kUnknownFailure)},
  };
  // More cases than the pool has threads: a thread lost to a throw would leave a later case unserved.
  for (int round = 0; round < shell::Runtime::kBlockingThreads; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(failure_of(app, [&c](std::expected<int, std::string>) { c.thrower(); }), std::optional(c.text));
    }
  }
  // A step's own exception still reaches the continuation as its error.
  auto result = std::make_shared<std::promise<std::expected<int, std::string>>>();
  on_blocking_pool<int>(
      app, []() -> std::expected<int, std::string> { throw std::runtime_error("the disk is gone"); },
      [result](std::expected<int, std::string> r) { result->set_value(std::move(r)); }, [](std::string) {});
  auto step = result->get_future();
  ASSERT_EQ(step.wait_for(kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(step.get(), (std::expected<int, std::string>(std::unexpected(std::string("the disk is gone")))));
}

TEST(BlockingTask, AnAnswerGivenBeforeTheContinuationThrewIsTheOnlyOne) {
  shell::headless::HeadlessApp app;
  auto answers = std::make_shared<std::vector<Answer>>();
  auto mutex = std::make_shared<std::mutex>();
  const auto answer = answer_once<Answer>([answers, mutex](Answer a) {
    std::lock_guard lock(*mutex);
    answers->push_back(std::move(a));
  });
  auto failed = std::make_shared<std::atomic<bool>>(false);
  on_blocking_pool<int>(
      app, [] { return 1; },
      [answer](std::expected<int, std::string>) {
        answer(std::string("\"done\""));
        throw std::runtime_error("broke after answering");
      },
      [answer, failed](std::string text) {
        answer(std::unexpected(std::move(text)));
        failed->store(true);
      });
  ASSERT_TRUE(velloquent::testing::wait_until([&] { return failed->load(); }, kAnswerDeadline));
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*answers, std::vector<Answer>{Answer(std::string("\"done\""))});
}

}  // namespace
}  // namespace velloquent::commands::test
