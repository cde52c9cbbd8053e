// history.db's write lock, held from a connection of the test's own as another program may hold it
// (a backup, an sqlite3 shell): every write of the app's store waits for it, up to the store's busy
// timeout, and holds whatever runs that write (the command lane) as long. Link SQLiteCpp to use it.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

namespace velloquent::testing {

class HistoryWriteLock {
 public:
  static constexpr int kTakeWaitMs = 15000;

  // Waits for a write of the app's that is under way (up to kTakeWaitMs).
  explicit HistoryWriteLock(const std::filesystem::path& db) : db_(db.string(), SQLite::OPEN_READWRITE) {
    db_.setBusyTimeout(kTakeWaitMs);
    db_.exec("BEGIN IMMEDIATE");
  }
  ~HistoryWriteLock() { release(); }
  HistoryWriteLock(const HistoryWriteLock&) = delete;
  HistoryWriteLock& operator=(const HistoryWriteLock&) = delete;

  // Lets the waiting writes go on; once only.
  void release() {
    if (held_) db_.exec("ROLLBACK");
    held_ = false;
  }

 private:
  SQLite::Database db_;
  bool held_ = true;
};

}  // namespace velloquent::testing
