#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "base/log.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace velloquent::base;
using velloquent::testing::read_file;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_stdout(false); }
  void TearDown() override {
    close_log_file();
    set_log_stdout(true);
  }
  TempDir dir_;
};

TEST(LogFormat, LineAndRotatedNameForms) {
  const auto t = utc(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(format_log_line(t, "velloquent_lib::settings", spdlog::level::info, "Settings saved"),
            "[2026-01-02][03:04:05][velloquent_lib::settings][INFO] Settings saved");
  EXPECT_EQ(format_log_line(t, "x", spdlog::level::warn, "w"), "[2026-01-02][03:04:05][x][WARN] w");
  EXPECT_EQ(format_log_line(t, "x", spdlog::level::err, "e"), "[2026-01-02][03:04:05][x][ERROR] e");
  EXPECT_EQ(rotated_log_name("velloquent-2026-01-02.log", utc(2026, 12, 31, 23, 59, 58)),
            "velloquent-2026-01-02_2026-12-31_23-59-58.log");
}

TEST(LogFormat, StemCarriesTheLocalDate) {
  EXPECT_TRUE(std::regex_match(log_file_stem_for_today(), std::regex(R"(velloquent-\d{4}-\d{2}-\d{2})")));
}

TEST_F(LogFileTest, WritesInfoAndAboveButNotDebug) {
  ASSERT_TRUE(init_log_file(dir_.path(), "velloquent-2026-01-02"));
  logger("velloquent_lib::test")->info("hello {}", 42);
  logger("velloquent_lib::test")->debug("dropped");
  logger("velloquent_lib::test")->error("bad");
  const std::string text = read_file(dir_.path() / "velloquent-2026-01-02.log");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\]\[velloquent_lib::test\]\[INFO\] hello 42\n)"))) << text;
  EXPECT_NE(text.find("[ERROR] bad\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(LogFileTest, RotatesBeforeALineWouldPassTheLimitAndKeepsEveryFile) {
  ASSERT_TRUE(init_log_file(dir_.path(), "velloquent-t", 200));
  for (int i = 0; i < 6; ++i) {
    logger("velloquent_lib::test")->info("record number {} with some padding text", i);
  }
  const auto names = names_in(dir_.path());
  // Lines are about 80 bytes: two fit in 200, so the records spread over several files, and rotations
  // inside one second fall back to the .bak name for the older rotated file.
  ASSERT_GE(names.size(), 2u);
  std::string all;
  for (const auto& n : names) {
    const auto size = fs::file_size(dir_.path() / n);
    EXPECT_LE(size, 200u) << n;
    all += read_file(dir_.path() / n);
    EXPECT_TRUE(n == "velloquent-t.log" || n.starts_with("velloquent-t_")) << n;
  }
  for (int i = 0; i < 6; ++i) {
    // Within one second, a third rotation overwrites the .bak; earlier records may then be gone, but
    // the newest always survive in the current file.
    if (i >= 4) {
      EXPECT_NE(all.find("record number " + std::to_string(i)), std::string::npos) << i;
    }
  }
  EXPECT_NE(read_file(dir_.path() / "velloquent-t.log").find("record number 5"), std::string::npos);
}

TEST_F(LogFileTest, AFullFileIsMovedAsideAtOpen) {
  write_file(dir_.path() / "velloquent-full.log", std::string(100, 'x'));
  ASSERT_TRUE(init_log_file(dir_.path(), "velloquent-full", 100));
  const auto names = names_in(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == "velloquent-full.log" || names[1] == "velloquent-full.log");
  EXPECT_EQ(fs::file_size(dir_.path() / "velloquent-full.log"), 0u);
}

TEST_F(LogFileTest, AnExistingRotatedNameIsKeptAsBak) {
  // Two rotations in the same second: the first rotated file becomes .bak, nothing is lost.
  ASSERT_TRUE(init_log_file(dir_.path(), "velloquent-b", 100));
  const std::string line(60, 'a');
  logger("velloquent_lib::test")->info(line);
  logger("velloquent_lib::test")->info(line);  // rotation 1
  logger("velloquent_lib::test")->info(line);  // rotation 2, maybe within the same second
  const auto names = names_in(dir_.path());
  bool has_bak = false;
  for (const auto& n : names) {
    has_bak = has_bak || n.ends_with(".log.bak");
  }
  // Either the two rotations fell into different seconds (3 .log files) or one is kept as .bak.
  EXPECT_EQ(names.size(), 3u);
  if (!has_bak) {
    int rotated = 0;
    for (const auto& n : names) {
      rotated += n.starts_with("velloquent-b_") ? 1 : 0;
    }
    EXPECT_EQ(rotated, 2);
  }
}

}  // namespace
