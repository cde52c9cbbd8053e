// The schema of history.db: its migrations in order and the step that applies the missing ones, with
// the version kept in PRAGMA user_version. Internal to the history module (tests read the texts).
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace velloquent::history::detail {

inline constexpr std::string_view kMigration1 =
    "CREATE TABLE IF NOT EXISTS transcriptions (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            text TEXT NOT NULL,\n"
    "            model TEXT NOT NULL,\n"
    "            timestamp INTEGER NOT NULL,\n"
    "            duration_ms INTEGER\n"
    "        );";

inline constexpr std::string_view kMigration2 = "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;";

inline constexpr std::array<std::string_view, 2> kMigrations = {kMigration1, kMigration2};

// The schema version this program writes: the number of migrations.
inline constexpr int kSchemaVersion = static_cast<int>(kMigrations.size());

// Applies the migrations above the database's version in one transaction; all or nothing. A version
// above kSchemaVersion fails without touching the database.
std::expected<void, std::string> migrate(SQLite::Database& db);

}  // namespace velloquent::history::detail
