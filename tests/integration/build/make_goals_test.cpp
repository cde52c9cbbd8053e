// The Makefile's goals against the build graph of this tree: `make run` builds the app with its
// pages and none of the test or benchmark programs, while `make test` and `make bench` still build
// every program they run. Each goal is read with `make -n` (nothing runs) and every build command it
// prints is expanded with `ninja -t commands`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velloquent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kToolDeadline = 120s;

struct Output {
  std::optional<int> status;
  std::string out;
  std::string err;
};

Output run(const std::vector<std::string>& argv, const fs::path& cwd) {
  TempDir dir;
  Child::Options options;
  options.cwd = cwd;
  options.stdout_file = dir.path() / "out";
  options.stderr_file = dir.path() / "err";
  // Run from `make test`, this process inherits the outer make's job server and level.
  options.unset_env = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"};
  Child child = Child::spawn(argv, options);
  Output result;
  result.status = child.wait(kToolDeadline);
  result.out = read_file(dir.path() / "out");
  result.err = read_file(dir.path() / "err");
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class MakeGoals : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("VELLOQUENT_SOURCE_DIR");
    const char* binary = std::getenv("VELLOQUENT_BINARY_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(binary, nullptr);
    source_ = source;
    build_ = fs::canonical(binary);
    ASSERT_TRUE(fs::exists(build_ / "build.ninja")) << "not a Ninja tree: " << build_;
  }

  // Every command that the goal's builds of this tree would run from scratch, and the goal's
  // own lines as `make -n` prints them.
  struct Plan {
    std::vector<std::string> make_lines;
    std::string commands;
  };
  Plan plan_of(const std::string& goal) {
    Plan plan;
    const auto dry = run({"make", "-n", "--no-print-directory", goal, "BUILD=" + build_.string()}, source_);
    EXPECT_EQ(dry.status, std::optional<int>(0)) << dry.err;
    plan.make_lines = lines_of(dry.out);
    for (const auto& line : plan.make_lines) {
      const auto words = words_of(line);
      const auto build = std::find(words.begin(), words.end(), "--build");
      if (build == words.end() || build + 1 == words.end() || fs::path(*(build + 1)) != build_) continue;
      std::vector<std::string> argv{"ninja", "-C", build_.string(), "-t", "commands"};
      for (auto it = build + 2; it != words.end(); ++it) {
        if (*it != "--target" && *it != "-t") continue;
        for (++it; it != words.end() && !it->starts_with("-"); ++it) argv.push_back(*it);
        if (it == words.end()) break;
        --it;
      }
      // No target: the whole tree.
      if (argv.size() == 5) argv.push_back("all");
      const auto commands = run(argv, build_);
      EXPECT_EQ(commands.status, std::optional<int>(0)) << commands.err;
      plan.commands += commands.out;
    }
    return plan;
  }

  // Whether the plan links the program at path (relative to the tree). A custom command (the
  // fuzzers, built by clang) names its output by its absolute path, often at the end of its line.
  bool links(const Plan& plan, const std::string& path) const {
    for (const auto& named : {path, (build_ / path).string()}) {
      for (const char* end : {" ", "\n"}) {
        if (plan.commands.find(" -o " + named + end) != std::string::npos) return true;
      }
    }
    return false;
  }

  // The programs CTest runs from this tree, relative to it.
  std::vector<std::string> test_programs() {
    const auto listed = run({"ctest", "--show-only=json-v1"}, build_);
    EXPECT_EQ(listed.status, std::optional<int>(0)) << listed.err;
    std::vector<std::string> programs;
    const auto doc = nlohmann::json::parse(listed.out, nullptr, false);
    if (doc.is_discarded()) {
      ADD_FAILURE() << "ctest printed no JSON: " << listed.out;
      return programs;
    }
    for (const auto& test : doc.value("tests", nlohmann::json::array())) {
      if (!test.contains("command") || test["command"].empty()) continue;
      const fs::path exe = test["command"][0].get<std::string>();
      const auto rel = fs::relative(exe, build_);
      if (!rel.empty() && !rel.string().starts_with("..")) programs.push_back(rel.string());
    }
    return programs;
  }

  // The benchmark programs (the programs linked into bench/), relative to the tree.
  std::vector<std::string> bench_programs() {
    const auto targets = run({"ninja", "-C", build_.string(), "-t", "targets", "all"}, build_);
    EXPECT_EQ(targets.status, std::optional<int>(0)) << targets.err;
    std::vector<std::string> programs;
    for (const auto& line : lines_of(targets.out)) {
      const auto colon = line.find(": ");
      if (colon == std::string::npos || !line.starts_with("bench/")) continue;
      if (line.find("EXECUTABLE_LINKER", colon) != std::string::npos) programs.push_back(line.substr(0, colon));
    }
    return programs;
  }

  fs::path source_;
  fs::path build_;
};

TEST_F(MakeGoals, RunBuildsTheAppWithItsPagesAndNoTestOrBenchmarkProgram) {
  const auto plan = plan_of("run");
  ASSERT_FALSE(plan.commands.empty()) << ::testing::PrintToString(plan.make_lines);
  // Set-up first, then the app from this tree, then the app itself is started.
  ASSERT_FALSE(plan.make_lines.empty());
  EXPECT_NE(plan.make_lines.front().find("install-deps.sh"), std::string::npos) << plan.make_lines.front();
  EXPECT_NE(plan.make_lines.back().find(std::getenv("VELLOQUENT_EXE_NAME")), std::string::npos)
      << plan.make_lines.back();
  EXPECT_TRUE(links(plan, std::getenv("VELLOQUENT_EXE_NAME")));
  EXPECT_NE(plan.commands.find("embed_pages"), std::string::npos);
  const char* pages_built = std::getenv("VELLOQUENT_PAGES_BUILT");
  if (pages_built && std::string(pages_built) == "ON") {
    EXPECT_NE(plan.commands.find("npm run --silent build"), std::string::npos);
  }

  const auto tests = test_programs();
  const auto benches = bench_programs();
  ASSERT_FALSE(tests.empty());
  for (const auto& program : tests) EXPECT_FALSE(links(plan, program)) << program;
  for (const auto& program : benches) EXPECT_FALSE(links(plan, program)) << program;
}

TEST_F(MakeGoals, TestAndBenchStillBuildEveryProgramTheyRun) {
  struct Case {
    std::string goal;
    std::vector<std::string> programs;
  };
  const std::vector<Case> cases{{"test", test_programs()}, {"bench", bench_programs()}};
  for (const auto& c : cases) {
    EXPECT_FALSE(c.programs.empty()) << c.goal;
    const auto plan = plan_of(c.goal);
    for (const auto& program : c.programs) EXPECT_TRUE(links(plan, program)) << c.goal << ": " << program;
  }
}

}  // namespace
}  // namespace velloquent::testing
