#include "history/schema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

namespace velloquent::history::detail {

std::expected<void, std::string> migrate(SQLite::Database& db) {
  int version = 0;
  try {
    version = db.execAndGet("PRAGMA user_version").getInt();
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (version == kSchemaVersion) return {};
  if (version > kSchemaVersion) {
    return std::unexpected(fmt::format(
        "database schema version {} is higher than the highest migration this program knows ({})", version,
        kSchemaVersion));
  }
  if (version < 0) return std::unexpected(fmt::format("database schema version {} is not valid", version));

  try {
    db.exec("BEGIN DEFERRED");
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  try {
    // Index i is the version being left behind: a stored version 1 runs only kMigrations[1], and
    // version 0 runs both.
    for (int i = version; i < kSchemaVersion; ++i) {
      db.exec(std::string(kMigrations[static_cast<std::size_t>(i)]));
    }
    // Written inside the transaction, so the stored version changes only together with the
    // migrations.
    db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
    db.exec("COMMIT");
  } catch (const SQLite::Exception& e) {
    std::string error = e.what();
    // The result of ROLLBACK is ignored; the migration's own error, copied beforehand, is what
    // returns.
    db.tryExec("ROLLBACK");
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace velloquent::history::detail
