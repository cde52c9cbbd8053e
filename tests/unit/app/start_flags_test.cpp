// The start flags: the automation mode only under its exact flag, wherever it stands after the
// program name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/start_flags.h"

namespace velloquent::app {
namespace {

StartFlags parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_start_flags(argv);
}

TEST(StartFlags, AutomationOnlyUnderItsExactFlag) {
  struct Case {
    std::vector<std::string> args;
    bool automation;
  };
  const Case cases[] = {
      {{"velloquent"}, false},
      {{"velloquent", "--automation"}, true},
      {{"velloquent", "--other", "--automation"}, true},
      {{"--automation"}, false},  // the program name itself is no flag
      {{"velloquent", "--automation=1"}, false},
      {{"velloquent", "--Automation"}, false},
      {{"velloquent", "-automation"}, false},
      {{"velloquent", "automation"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(parse(c.args).automation, c.automation) << joined;
  }
}

}  // namespace
}  // namespace velloquent::app
