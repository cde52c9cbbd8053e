/*
 * Checks the .env parser on a table of inputs and the upward loader on a nested scratch tree.
 * Parsing skips comments, blank lines, non-assignments and keys starting with a digit, and drops
 * an export prefix. It trims spaces and unquoted trailing comments, keeps single-quoted text as
 * written and expands escapes inside double quotes. Input opening an unclosed double quote yields
 * nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/dotenv.h"
#include "support/process.h"

using velloquent::base::load_dotenv_upward;
using velloquent::base::parse_dotenv;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

TEST(Dotenv, ParsesTheUsualForms) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\nexport C=3\r\n", {{"C", "3"}}},
      {"D='single # kept'\nE=\"dq\\nline\"\n", {{"D", "single # kept"}, {"E", "dq\nline"}}},
      {"F=bare # trailing comment\n", {{"F", "bare"}}},
      {"G=\nnot an assignment\n1BAD=x\nH = spaced \n", {{"G", ""}, {"H", "spaced"}}},
      {"I=a=b", {{"I", "a=b"}}},
      {"J=\"unclosed\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotenv(c.text), c.want);
  }
}

TEST(Dotenv, FirstFileUpwardWinsAndExistingVariablesKeepTheirValues) {
  TempDir root;
  const auto deep = root.path() / "a" / "b";
  std::filesystem::create_directories(deep);
  // The root .env is farther up than a/.env, since a/b has none, so its variable must stay unset
  // once the nearer file is found.
  write_file(root.path() / ".env", "VQ_TEST_OUTER=outer\n");
  write_file(root.path() / "a" / ".env", "VQ_TEST_KEEP=from-file\nVQ_TEST_NEW=from-file\n");
  ::setenv("VQ_TEST_KEEP", "from-env", 1);
  ::unsetenv("VQ_TEST_NEW");
  ::unsetenv("VQ_TEST_OUTER");
  const auto loaded = load_dotenv_upward(deep);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, root.path() / "a" / ".env");
  // VQ_TEST_KEEP was already set before loading, so the file's value must not replace it.
  EXPECT_STREQ(std::getenv("VQ_TEST_KEEP"), "from-env");
  EXPECT_STREQ(std::getenv("VQ_TEST_NEW"), "from-file");
  EXPECT_EQ(std::getenv("VQ_TEST_OUTER"), nullptr);
}

}  // namespace
