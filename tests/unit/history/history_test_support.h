// Helpers for the history tests: a scratch data directory, databases built from the SQL fixtures, and
// a second connection to look at what the store wrote.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::history::test {

inline std::string history_fixture(const std::string& name) {
  const char* root = std::getenv("VELLOQUENT_SOURCE_DIR");
  return velloquent::testing::read_file(std::filesystem::path(root ? root : ".") / "tests/fixtures/history" / name);
}

// Creates dir/history.db from a fixture's SQL.
inline void build_database(const std::filesystem::path& dir, const std::string& fixture) {
  std::filesystem::create_directories(dir);
  SQLite::Database db(dir / "history.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(history_fixture(fixture));
}

inline SQLite::Database side_connection(const std::filesystem::path& dir) {
  return SQLite::Database(dir / "history.db", SQLite::OPEN_READWRITE);
}

inline int user_version(const std::filesystem::path& dir) {
  return side_connection(dir).execAndGet("PRAGMA user_version").getInt();
}

struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null;
  bool primary_key;
  bool operator==(const ColumnInfo&) const = default;
};

inline std::vector<ColumnInfo> columns(const std::filesystem::path& dir) {
  auto db = side_connection(dir);
  SQLite::Statement q(db, "PRAGMA table_info(transcriptions)");
  std::vector<ColumnInfo> out;
  while (q.executeStep()) {
    out.push_back({q.getColumn(1).getString(), q.getColumn(2).getString(), q.getColumn(3).getInt() != 0,
                   q.getColumn(5).getInt() != 0});
  }
  return out;
}

}  // namespace velloquent::history::test
