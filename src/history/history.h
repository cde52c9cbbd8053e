// The history of transcriptions: HistoryManager, the one owner of the SQLite database history.db in
// the data directory (schema migrations, the seven operations, one mutex around the connection), the
// HistoryEntry record and its compact JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace velloquent::history {

// One stored transcription.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string text;
  std::string model;        // "official-asr" or "official-polish"
  std::int64_t timestamp = 0;  // Unix seconds when added or last updated
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> audio_path;

  bool operator==(const HistoryEntry&) const = default;
};

// get_entries lists at most this many entries, the newest first.
inline constexpr std::size_t kMaxListedEntries = 500;

class HistoryManager {
 public:
  // Creates data_dir and data_dir/audio (with parents), opens data_dir/history.db and brings its
  // schema up to date. Fails on a database from a newer schema.
  static std::expected<std::shared_ptr<HistoryManager>, std::string> open(const std::filesystem::path& data_dir);

  ~HistoryManager();
  HistoryManager(const HistoryManager&) = delete;
  HistoryManager& operator=(const HistoryManager&) = delete;

  // Stores a new entry stamped with the current time. Texts must be valid UTF-8.
  std::expected<HistoryEntry, std::string> add_entry(std::string_view text, std::string_view model,
                                                     std::optional<std::int64_t> duration_ms,
                                                     std::optional<std::string> audio_path);
  // The newest entries (at most kMaxListedEntries); one unreadable row fails the whole list.
  std::expected<std::vector<HistoryEntry>, std::string> get_entries();
  // The entry, or none when no row has the id or the row cannot be read.
  std::expected<std::optional<HistoryEntry>, std::string> get_entry_by_id(std::int64_t id);
  // New text and model, stamped with the current time. An unknown id is no error.
  std::expected<void, std::string> update_entry(std::int64_t id, std::string_view text, std::string_view model);
  // Removes the row and its stored recording file (if any). An unknown id is no error.
  std::expected<void, std::string> delete_entry(std::int64_t id);
  // Empties the audio directory and removes every row; ids keep counting up.
  std::expected<void, std::string> clear_all();

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  struct Token {};

 public:
  HistoryManager(Token, std::filesystem::path data_dir, std::unique_ptr<SQLite::Database> db);

 private:
  const std::filesystem::path data_dir_;
  std::mutex mutex_;  // guards db_: every operation holds it for all of its statements
  std::unique_ptr<SQLite::Database> db_;
};

// The compact JSON object of an entry: id, text, model, timestamp, duration_ms, audio_path.
std::string to_json(const HistoryEntry& entry);
// A compact JSON array of entries, [] when empty.
std::string to_json(const std::vector<HistoryEntry>& entries);

}  // namespace velloquent::history
