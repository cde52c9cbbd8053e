#include <gtest/gtest.h>

#include <algorithm>

#include "history/history.h"
#include "history/schema.h"
#include "history_test_support.h"

namespace fs = std::filesystem;
using namespace velloquent::history;
using namespace velloquent::history::test;
using velloquent::testing::read_file;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

// The table after both migrations: id is the primary key without an explicit NOT NULL, text, model
// and timestamp are NOT NULL, and duration_ms and audio_path may be null.
const std::vector<ColumnInfo> kCurrentColumns = {
    {"id", "INTEGER", false, true},         {"text", "TEXT", true, false},
    {"model", "TEXT", true, false},         {"timestamp", "INTEGER", true, false},
    {"duration_ms", "INTEGER", false, false}, {"audio_path", "TEXT", false, false},
};

TEST(HistorySchema, MigrationTexts) {
  // Pins migration 1's exact length, newline count and both ends, so any edit to its text shows up
  // here.
  EXPECT_EQ(detail::kMigration1.size(), 241u);
  EXPECT_EQ(std::count(detail::kMigration1.begin(), detail::kMigration1.end(), '\n'), 6);
  EXPECT_TRUE(detail::kMigration1.starts_with("CREATE TABLE IF NOT EXISTS transcriptions (\n            id "));
  EXPECT_TRUE(detail::kMigration1.ends_with("duration_ms INTEGER\n        );"));
  EXPECT_EQ(detail::kMigration2, "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;");
  EXPECT_EQ(detail::kSchemaVersion, 2);
}

TEST(HistorySchema, FreshDirectoryGetsDirectoriesDatabaseAndCurrentSchema) {
  TempDir tmp;
  // Two levels below the scratch directory, so open must create the parents as well.
  const fs::path dir = tmp.path() / "a" / ".velloquent";
  auto store = HistoryManager::open(dir);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_TRUE(fs::is_directory(dir / "audio"));
  EXPECT_TRUE(fs::is_regular_file(dir / "history.db"));
  EXPECT_EQ(user_version(dir), 2);
  EXPECT_EQ(columns(dir), kCurrentColumns);
  // AUTOINCREMENT keeps its counter in sqlite_sequence.
  auto db = side_connection(dir);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'").getInt(), 1);
  // The schema creates no index.
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index'").getInt(), 0);
  // Opening again finds version 2 and leaves it alone.
  store->reset();
  // The first manager was released by reset before this second open of the same directory; at
  // version 2 there is nothing left to migrate.
  ASSERT_TRUE(HistoryManager::open(dir).has_value());
  EXPECT_EQ(columns(dir), kCurrentColumns);
}

TEST(HistorySchema, OlderDatabasesAreMigratedAndKeepTheirRows) {
  struct Case {
    std::string fixture;
    std::vector<std::string> texts;  // newest first
  };
  // One fixture is at version 0 with a table lacking audio_path, the other at version 1; both must
  // end at version 2 with the current columns.
  for (const Case& c : {Case{"v0_table_without_audio_path.sql", {"from version 0"}},
                        Case{"v1.sql", {"second", "from version 1"}}}) {
    SCOPED_TRACE(c.fixture);
    TempDir tmp;
    build_database(tmp.path(), c.fixture);
    auto store = HistoryManager::open(tmp.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(user_version(tmp.path()), 2);
    EXPECT_EQ(columns(tmp.path()), kCurrentColumns);
    auto list = (*store)->get_entries();
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), c.texts.size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      EXPECT_EQ((*list)[i].text, c.texts[i]);
      // Rows written before the migration have no audio path.
      EXPECT_FALSE((*list)[i].audio_path.has_value());
    }
  }
}

TEST(HistorySchema, FailedMigrationChangesNothing) {
  TempDir tmp;
  // A version 0 table that already has audio_path, so migration 2's ALTER TABLE fails with a
  // duplicate column.
  build_database(tmp.path(), "v0_table_with_audio_path.sql");
  const auto before = columns(tmp.path());
  auto store = HistoryManager::open(tmp.path());
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().find("duplicate column name: audio_path"), std::string::npos) << store.error();
  // The version stays 0, the columns stay as they were and the row "kept" survives: the failed
  // open leaves no partial migration behind.
  EXPECT_EQ(user_version(tmp.path()), 0);
  EXPECT_EQ(columns(tmp.path()), before);
  EXPECT_EQ(side_connection(tmp.path()).execAndGet("SELECT text FROM transcriptions").getString(), "kept");
}

TEST(HistorySchema, NewerSchemaIsRefusedAndTheFileLeftUntouched) {
  TempDir tmp;
  build_database(tmp.path(), "v3.sql");
  // The file is read byte for byte before the open so it can be compared afterwards.
  const std::string bytes = read_file(tmp.path() / "history.db");
  auto store = HistoryManager::open(tmp.path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(),
            "database schema version 3 is higher than the highest migration this program knows (2)");
  // Refusing the newer version leaves the file byte-identical.
  EXPECT_EQ(read_file(tmp.path() / "history.db"), bytes);
}

TEST(HistorySchema, OpenFailures) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "db-is-a-dir" / "history.db");
  fs::create_directories(tmp.path() / "audio-blocked");
  write_file(tmp.path() / "audio-blocked" / "audio", "x");
  fs::create_directories(tmp.path() / "not-a-db");
  write_file(tmp.path() / "not-a-db" / "history.db", std::string(4096, 'x'));
  // Five directories that cannot be opened: a path under a regular file, a regular file itself,
  // one whose audio is a file, one whose history.db is a directory, and one whose history.db is
  // 4096 bytes of 'x' and not a database. Each must fail with a non-empty message.
  for (const fs::path& dir : {tmp.path() / "file" / "data", tmp.path() / "file", tmp.path() / "audio-blocked",
                              tmp.path() / "db-is-a-dir", tmp.path() / "not-a-db"}) {
    SCOPED_TRACE(dir.string());
    auto store = HistoryManager::open(dir);
    ASSERT_FALSE(store.has_value());
    EXPECT_FALSE(store.error().empty());
  }
}

}  // namespace
