/*
 * Checks data_dir with HOME pointed at a scratch folder. It names .velloquent there without
 * creating it. When only a .quorbin folder exists, it moves that folder and its contents into the
 * new place. When .velloquent already exists, as a folder or as a plain file, it leaves the old
 * folder untouched. The fixture sets HOME before each test and restores the earlier value
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/data_dir.h"
#include "support/process.h"

namespace fs = std::filesystem;
using velloquent::base::data_dir;
using velloquent::testing::read_file;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When HOME was unset, saved_ stays empty and TearDown then sets HOME to the empty string.
    if (const char* h = std::getenv("HOME")) {
      saved_ = h;
    }
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", saved_.c_str(), 1); }
  TempDir home_;
  std::string saved_;
};

TEST_F(DataDirTest, IsDotVelloquentUnderHomeAndNeverCreated) {
  EXPECT_EQ(data_dir(), home_.path() / ".velloquent");
  EXPECT_FALSE(fs::exists(home_.path() / ".velloquent"));
}

TEST_F(DataDirTest, LegacyDirectoryMovesOnceWithItsContents) {
  fs::create_directories(home_.path() / ".quorbin" / "audio");
  write_file(home_.path() / ".quorbin" / "settings.json", "{}");
  EXPECT_EQ(data_dir(), home_.path() / ".velloquent");
  EXPECT_FALSE(fs::exists(home_.path() / ".quorbin"));
  EXPECT_EQ(read_file(home_.path() / ".velloquent" / "settings.json"), "{}");
  EXPECT_TRUE(fs::is_directory(home_.path() / ".velloquent" / "audio"));
}

TEST_F(DataDirTest, NothingMovesWhenTheDataDirectoryExists) {
  struct Case {
    const char* name;
    bool as_file;
  };
  for (const Case c : {Case{"directory", false}, Case{"plain file", true}}) {
    SCOPED_TRACE(c.name);
    // Each case builds its own home and points HOME at it, so the fixture's home_ is not used
    // here; TearDown still restores the saved value.
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directories(home.path() / ".quorbin");
    write_file(home.path() / ".quorbin" / "history.db", "old");
    if (c.as_file) {
      write_file(home.path() / ".velloquent", "");
    } else {
      fs::create_directories(home.path() / ".velloquent");
    }
    EXPECT_EQ(data_dir(), home.path() / ".velloquent");
    // The old file still being readable at its old path shows that no move took place.
    EXPECT_EQ(read_file(home.path() / ".quorbin" / "history.db"), "old");
  }
}

}  // namespace
