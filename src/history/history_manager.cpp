/*
 * Implements HistoryManager over one SQLiteCpp connection. open creates the directories, opens the
 * database and migrates it; each operation then locks mutex_ and turns any thrown exception into
 * an error string. Texts are checked for valid UTF-8 before they are written. On the way out,
 * read_row checks each column's storage type and its UTF-8 again, so a malformed row gives an
 * error instead of an entry. Recording files live under data_dir/audio, and delete_entry and
 * clear_all remove them along with the rows.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/utf8.h"
#include "history/history.h"
#include "history/schema.h"

namespace velloquent::history {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseFileName = "history.db";
constexpr const char* kAudioDirName = "audio";
// How long a statement waits for another process's lock before it fails with SQLite's busy error.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kInsertSql =
    "INSERT INTO transcriptions (text, model, timestamp, duration_ms, audio_path) VALUES (?1, ?2, ?3, ?4, ?5)";
// The LIMIT matches kMaxListedEntries. Because update_entry restamps an entry, an edited entry
// moves to the top. Entries with the same second keep no defined order among themselves.
constexpr const char* kSelectNewestSql =
    "SELECT id, text, model, timestamp, duration_ms, audio_path FROM transcriptions ORDER BY timestamp DESC LIMIT 500";
constexpr const char* kSelectByIdSql =
    "SELECT id, text, model, timestamp, duration_ms, audio_path FROM transcriptions WHERE id = ?1";
// duration_ms and audio_path are left untouched by an update.
constexpr const char* kUpdateSql = "UPDATE transcriptions SET text = ?1, model = ?2, timestamp = ?3 WHERE id = ?4";
constexpr const char* kSelectAudioPathSql = "SELECT audio_path FROM transcriptions WHERE id = ?1";
constexpr const char* kDeleteSql = "DELETE FROM transcriptions WHERE id = ?1";
constexpr const char* kDeleteAllSql = "DELETE FROM transcriptions";

using Error = std::unexpected<std::string>;

Error error_of(const std::exception& e) { return Error(std::string(e.what())); }

std::int64_t unix_now() {
  using namespace std::chrono;
  // The stamp has whole-second resolution, so two entries added within one second share a
  // timestamp.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    // Covers SQLITE_NULL and any code not listed above.
    default: return "NULL";
  }
}

Error wrong_type(const SQLite::Column& c, int index, const char* expected) {
  // For example: "invalid column type NULL at index 3 (timestamp), expected INTEGER".
  return Error("invalid column type " + std::string(type_name(c.getType())) + " at index " + std::to_string(index) +
               " (" + c.getName() + "), expected " + expected);
}

std::expected<std::int64_t, std::string> read_integer(const SQLite::Column& c, int index) {
  // No type conversion is done: a REAL, or TEXT holding digits, fails instead of being coerced.
  if (c.getType() != SQLITE_INTEGER) return wrong_type(c, index, "INTEGER");
  return c.getInt64();
}

std::expected<std::string, std::string> read_text(const SQLite::Column& c, int index) {
  if (c.getType() != SQLITE_TEXT) return wrong_type(c, index, "TEXT");
  const char* p = c.getText();
  // The length comes from getBytes, so the copy does not stop at an embedded NUL; the UTF-8 check
  // below then sees every byte.
  std::string out(p, static_cast<std::size_t>(c.getBytes()));
  if (!base::is_valid_utf8(out)) return Error("invalid UTF-8 in column " + std::to_string(index) + " (" + c.getName() + ")");
  return out;
}

// Columns 0 to 5 of a selected row, in the order of HistoryEntry's fields.
std::expected<HistoryEntry, std::string> read_row(const SQLite::Statement& q) {
  HistoryEntry e;
  auto id = read_integer(q.getColumn(0), 0);
  if (!id) return Error(id.error());
  auto text = read_text(q.getColumn(1), 1);
  if (!text) return Error(text.error());
  auto model = read_text(q.getColumn(2), 2);
  if (!model) return Error(model.error());
  auto ts = read_integer(q.getColumn(3), 3);
  if (!ts) return Error(ts.error());
  e.id = *id;
  e.text = std::move(*text);
  e.model = std::move(*model);
  e.timestamp = *ts;
  // Columns 4 and 5 may be NULL, which yields nullopt; any other type that is not the expected one
  // fails the row.
  if (const auto c = q.getColumn(4); !c.isNull()) {
    auto d = read_integer(c, 4);
    if (!d) return Error(d.error());
    e.duration_ms = *d;
  }
  if (const auto c = q.getColumn(5); !c.isNull()) {
    auto p = read_text(c, 5);
    if (!p) return Error(p.error());
    e.audio_path = std::move(*p);
  }
  return e;
}

// The store writes only well-formed UTF-8, so that every row it wrote can be listed and sent to the
// pages as JSON.
std::expected<void, std::string> check_utf8(std::string_view value, const char* what) {
  if (!base::is_valid_utf8(value)) return Error(std::string(what) + " is not valid UTF-8");
  return {};
}

std::expected<void, std::string> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(ec.message());
  return {};
}

}  // namespace

HistoryManager::HistoryManager(Token, fs::path data_dir, std::unique_ptr<SQLite::Database> db)
    : data_dir_(std::move(data_dir)), db_(std::move(db)) {}

HistoryManager::~HistoryManager() = default;

std::expected<std::shared_ptr<HistoryManager>, std::string> HistoryManager::open(const fs::path& data_dir) {
  if (auto r = create_dirs(data_dir); !r) return Error(r.error());
  if (auto r = create_dirs(data_dir / kAudioDirName); !r) return Error(r.error());
  const fs::path path = data_dir / kDatabaseFileName;
  // SQLite takes the path as a C string, which would cut it at the first NUL and open a different
  // file.
  if (path.native().find('\0') != std::string::npos) return Error("database path contains a NUL character");
  std::unique_ptr<SQLite::Database> db;
  try {
    // The store's own mutex serialises every use of the connection, so SQLite's is not needed.
    db = std::make_unique<SQLite::Database>(
        path.native(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
        kBusyTimeoutMs);
  } catch (const std::exception& e) {
    return error_of(e);
  }
  // Errors then report SQLite's extended result codes rather than only the primary ones.
  sqlite3_extended_result_codes(db->getHandle(), 1);
  // On a failed migration, db goes out of scope and closes the connection, and no manager is
  // created.
  if (auto r = detail::migrate(*db); !r) return Error(r.error());
  // Token is private, so only open can reach the public constructor that make_shared needs.
  return std::make_shared<HistoryManager>(Token{}, data_dir, std::move(db));
}

std::expected<HistoryEntry, std::string> HistoryManager::add_entry(std::string_view text, std::string_view model,
                                                                   std::optional<std::int64_t> duration_ms,
                                                                   std::optional<std::string> audio_path) {
  // Invalid input is rejected before the lock is taken and before any statement runs.
  if (auto r = check_utf8(text, "text"); !r) return Error(r.error());
  if (auto r = check_utf8(model, "model"); !r) return Error(r.error());
  if (audio_path) {
    if (auto r = check_utf8(*audio_path, "audio path"); !r) return Error(r.error());
  }
  std::lock_guard lock(mutex_);
  const std::int64_t now = unix_now();
  std::int64_t id = 0;
  try {
    SQLite::Statement q(*db_, kInsertSql);
    q.bind(1, std::string(text));
    q.bind(2, std::string(model));
    q.bind(3, now);
    // bind with no value binds NULL.
    if (duration_ms) q.bind(4, *duration_ms); else q.bind(4);
    if (audio_path) q.bind(5, *audio_path); else q.bind(5);
    q.exec();
    // Read under the same lock as the insert, so no other insert through this manager can come in
    // between.
    id = db_->getLastInsertRowid();
  } catch (const std::exception& e) {
    return error_of(e);
  }
  // Built from the values bound to the insert, so it matches what get_entry_by_id would read back.
  return HistoryEntry{id, std::string(text), std::string(model), now, duration_ms, std::move(audio_path)};
}

std::expected<std::vector<HistoryEntry>, std::string> HistoryManager::get_entries() {
  std::lock_guard lock(mutex_);
  std::vector<HistoryEntry> out;
  try {
    SQLite::Statement q(*db_, kSelectNewestSql);
    while (q.executeStep()) {
      auto e = read_row(q);
      // One bad row fails the whole list, and the entries read so far are discarded.
      if (!e) return Error(e.error());
      out.push_back(std::move(*e));
    }
  } catch (const std::exception& e) {
    return error_of(e);
  }
  return out;
}

std::expected<std::optional<HistoryEntry>, std::string> HistoryManager::get_entry_by_id(std::int64_t id) {
  std::lock_guard lock(mutex_);
  std::optional<SQLite::Statement> q;
  try {
    // Only a failure to prepare the statement is reported as an error.
    q.emplace(*db_, kSelectByIdSql);
  } catch (const std::exception& e) {
    return error_of(e);
  }
  // Past the prepare, any failure means no entry.
  try {
    q->bind(1, id);
    if (!q->executeStep()) return std::optional<HistoryEntry>{};
    auto e = read_row(*q);
    // A row that cannot be read is reported as no entry, the same as an id that matches no row.
    if (!e) return std::optional<HistoryEntry>{};
    return std::optional<HistoryEntry>(std::move(*e));
  } catch (const std::exception&) {
    return std::optional<HistoryEntry>{};
  }
}

std::expected<void, std::string> HistoryManager::update_entry(std::int64_t id, std::string_view text,
                                                              std::string_view model) {
  if (auto r = check_utf8(text, "text"); !r) return Error(r.error());
  if (auto r = check_utf8(model, "model"); !r) return Error(r.error());
  std::lock_guard lock(mutex_);
  const std::int64_t now = unix_now();
  try {
    SQLite::Statement q(*db_, kUpdateSql);
    q.bind(1, std::string(text));
    q.bind(2, std::string(model));
    q.bind(3, now);
    // An id that matches no row updates nothing, and exec does not fail.
    q.bind(4, id);
    q.exec();
  } catch (const std::exception& e) {
    return error_of(e);
  }
  return {};
}

std::expected<void, std::string> HistoryManager::delete_entry(std::int64_t id) {
  std::lock_guard lock(mutex_);
  try {
    // The path must be read before the row is deleted, because afterwards it cannot be looked up.
    SQLite::Statement q(*db_, kSelectAudioPathSql);
    q.bind(1, id);
    if (q.executeStep()) {
      const SQLite::Column c = q.getColumn(0);
      // A NULL or non-text audio_path has no file to remove.
      if (c.getType() == SQLITE_TEXT) {
        const std::string path(c.getText(), static_cast<std::size_t>(c.getBytes()));
        // The path is used exactly as stored. unlink never removes a directory, and a path with a NUL
        // in it would name a different file, so it is left alone. Failures are of no consequence.
        if (!path.empty() && path.find('\0') == std::string::npos) ::unlink(path.c_str());
      }
    }
  } catch (const std::exception&) {
    // Without a readable path there is no file to remove; the row still goes.
  }
  try {
    SQLite::Statement d(*db_, kDeleteSql);
    d.bind(1, id);
    // An unknown id deletes nothing and returns success.
    d.exec();
  } catch (const std::exception& e) {
    return error_of(e);
  }
  return {};
}

std::expected<void, std::string> HistoryManager::clear_all() {
  // The recordings go first and without the lock; failures here do not stop the rows from going.
  const fs::path audio = data_dir_ / kAudioDirName;
  std::error_code ec;
  // Errors go into ec and are ignored. Removing and recreating the directory leaves it empty; if
  // it does not exist, nothing is created.
  if (fs::exists(audio, ec)) {
    fs::remove_all(audio, ec);
    fs::create_directories(audio, ec);
  }
  std::lock_guard lock(mutex_);
  try {
    // All rows go in one statement, and a failure here is the only error clear_all reports.
    db_->exec(kDeleteAllSql);
  } catch (const std::exception& e) {
    return error_of(e);
  }
  return {};
}

}  // namespace velloquent::history
