/*
 * Exercises HistoryManager against a real SQLite file in a scratch directory. Each test opens a
 * fresh store in SetUp and drives it through add, list, get, update, delete and clear. Results are
 * checked both through the store and through a second connection that reads or writes the file
 * directly. That side connection also plants rows the store would never write, such as chosen
 * timestamps or a non-integer timestamp, and holds the write lock from outside.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "history/history.h"
#include "history_test_support.h"

namespace fs = std::filesystem;
using namespace velloquent::history;
using namespace velloquent::history::test;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

// Wall-clock seconds since the Unix epoch, the unit the stored timestamps are compared in.
std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives in a .velloquent subdirectory of the scratch directory, which open creates;
    // a failed open stops the test before store_ is used.
    auto opened = HistoryManager::open(dir());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = *opened;
  }
  fs::path dir() const { return tmp_.path() / ".velloquent"; }

  // Rows with chosen timestamps, written past the store.
  void insert_rows(int count, int first_timestamp) {
    auto db = side_connection(dir());
    // One transaction around all the inserts, so hundreds of rows commit at once.
    SQLite::Transaction t(db);
    SQLite::Statement q(db, "INSERT INTO transcriptions (text, model, timestamp) VALUES (?1, 'official-asr', ?2)");
    for (int i = 0; i < count; ++i) {
      // Text and timestamp both come from first_timestamp + i: insert_rows(3, 1000) writes "row
      // 1000" to "row 1002" at timestamps 1000 to 1002. reset lets the one prepared statement run
      // again with new bindings.
      q.bind(1, "row " + std::to_string(first_timestamp + i));
      q.bind(2, first_timestamp + i);
      q.exec();
      q.reset();
    }
    t.commit();
  }

  std::vector<HistoryEntry> entries() {
    // A failed list is recorded as a test failure with the store's message, and the caller gets an
    // empty vector so it can go on checking.
    auto list = store_->get_entries();
    EXPECT_TRUE(list.has_value()) << list.error();
    return list.value_or(std::vector<HistoryEntry>{});
  }

  TempDir tmp_;
  std::shared_ptr<HistoryManager> store_;
};

TEST_F(HistoryStoreTest, AddReturnsTheStoredEntry) {
  // before is read first, so the entry's timestamp must fall between it and a later reading.
  const auto before = unix_now();
  auto a = store_->add_entry("hello", "official-asr", std::nullopt, std::nullopt);
  auto b = store_->add_entry("polished", "official-polish", 2500, std::string("/tmp/x.wav"));
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  // Ids start at 1 on a fresh table and follow the order of the adds.
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(b->id, 2);
  EXPECT_GE(a->timestamp, before);
  EXPECT_LE(a->timestamp, unix_now());
  EXPECT_EQ(store_->get_entry_by_id(1).value(), *a);
  EXPECT_EQ(store_->get_entry_by_id(2).value(), *b);
  // Absent optionals are stored as SQL NULL; only the first entry has both columns null, so the
  // count is 1.
  EXPECT_EQ(side_connection(dir()).execAndGet("SELECT count(*) FROM transcriptions WHERE duration_ms IS NULL AND "
                                              "audio_path IS NULL").getInt(),
            1);
  // The JSON of a stored entry keeps null for the fields that were absent.
  EXPECT_TRUE(to_json(*a).ends_with(R"("model":"official-asr","timestamp":)" + std::to_string(a->timestamp) +
                                    R"(,"duration_ms":null,"audio_path":null})"))
      << to_json(*a);
  // Entries added within the same second are both listed.
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(HistoryStoreTest, ListsTheNewest500) {
  // 501 rows with timestamps 1000 through 1500, one more than the list holds.
  insert_rows(501, 1000);
  auto list = entries();
  ASSERT_EQ(list.size(), kMaxListedEntries);
  // The list is newest first, from 1500 down to 1001, so the row at 1000 is the one left out.
  EXPECT_EQ(list.front().timestamp, 1500);
  EXPECT_EQ(list.back().timestamp, 1001);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i - 1].timestamp, list[i].timestamp);
  // Deleting a listed row brings the oldest back.
  ASSERT_TRUE(store_->delete_entry(list.front().id).has_value());
  // With 1500 deleted, the list now runs from 1499 down to 1000.
  list = entries();
  ASSERT_EQ(list.size(), kMaxListedEntries);
  EXPECT_EQ(list.back().timestamp, 1000);
}

TEST_F(HistoryStoreTest, UpdateMovesTheEntryToTheTopAndKeepsItsRecording) {
  {
    auto db = side_connection(dir());
    // Two planted rows: id 1 is older (timestamp 100) and carries a recording; id 2 is newer (200)
    // and has none.
    db.exec("INSERT INTO transcriptions (text, model, timestamp, duration_ms, audio_path) "
            "VALUES ('old', 'official-asr', 100, 1200, '/r/a.wav'), ('newer', 'official-asr', 200, NULL, NULL)");
  }
  ASSERT_TRUE(store_->update_entry(1, "retried", "official-polish").has_value());
  const auto list = entries();
  ASSERT_EQ(list.size(), 2u);
  // The update gives id 1 a fresh timestamp, which puts it above id 2 in the newest-first list
  // while its id stays the same.
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[0].text, "retried");
  EXPECT_EQ(list[0].model, "official-polish");
  EXPECT_GE(list[0].timestamp, unix_now() - 60);
  // The duration and audio path are not touched by an update.
  EXPECT_EQ(list[0].duration_ms, 1200);
  EXPECT_EQ(list[0].audio_path, "/r/a.wav");
  // No row with that id: no error, nothing changes.
  ASSERT_TRUE(store_->update_entry(99, "x", "y").has_value());
  // The update on a missing id leaves the list equal to the one read before it.
  EXPECT_EQ(entries(), list);
}

TEST_F(HistoryStoreTest, MissingIdsAreNoErrors) {
  ASSERT_TRUE(store_->add_entry("a", "official-asr", 1, std::nullopt).has_value());
  // A missing id is a success holding an empty optional, not an error.
  auto none = store_->get_entry_by_id(42);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  // Deleting a missing id also succeeds and leaves the other row in place.
  EXPECT_TRUE(store_->delete_entry(42).has_value());
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(HistoryStoreTest, DeleteRemovesTheRecordingFileButNeverADirectory) {
  // Three entries point at an existing file, at a path with nothing there, and at a directory
  // whose name ends like a recording.
  const fs::path audio = dir() / "audio";
  write_file(audio / "take.wav", "RIFF");
  fs::create_directories(audio / "folder.wav");
  const auto with_file = store_->add_entry("a", "official-asr", 10, (audio / "take.wav").string()).value();
  const auto missing_file = store_->add_entry("b", "official-asr", 10, (audio / "gone.wav").string()).value();
  const auto directory = store_->add_entry("c", "official-asr", 10, (audio / "folder.wav").string()).value();

  ASSERT_TRUE(store_->delete_entry(with_file.id).has_value());
  // The recording file is gone once its entry is deleted.
  EXPECT_FALSE(fs::exists(audio / "take.wav"));
  // With no file at the path, the delete still succeeds.
  ASSERT_TRUE(store_->delete_entry(missing_file.id).has_value());
  ASSERT_TRUE(store_->delete_entry(directory.id).has_value());
  // The directory is left in place, and all three rows are gone.
  EXPECT_TRUE(fs::is_directory(audio / "folder.wav"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(HistoryStoreTest, ClearAllEmptiesTheAudioDirectoryAndIdsKeepCounting) {
  // Three entries, which take ids 1 to 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->add_entry("t", "official-asr", i, std::nullopt).has_value());
  // Files both at the top of audio and inside a subdirectory.
  write_file(dir() / "audio" / "a.wav", "x");
  fs::create_directories(dir() / "audio" / "sub");
  write_file(dir() / "audio" / "sub" / "b.wav", "x");

  ASSERT_TRUE(store_->clear_all().has_value());
  EXPECT_TRUE(entries().empty());
  // The audio directory itself remains, emptied down through its subdirectories.
  EXPECT_TRUE(fs::is_directory(dir() / "audio"));
  EXPECT_TRUE(fs::is_empty(dir() / "audio"));
  auto next = store_->add_entry("after", "official-asr", std::nullopt, std::nullopt);
  ASSERT_TRUE(next.has_value());
  // Clearing does not reset the id counter: the next add gets 4, not 1.
  EXPECT_EQ(next->id, 4);
  // The schema version is unchanged by clearing.
  EXPECT_EQ(user_version(dir()), 2);

  // Without an audio directory, clearing does not create one.
  fs::remove_all(dir() / "audio");
  // With the audio directory removed, clearing still succeeds.
  ASSERT_TRUE(store_->clear_all().has_value());
  EXPECT_FALSE(fs::exists(dir() / "audio"));
}

TEST_F(HistoryStoreTest, UnreadableRowFailsTheListOnly) {
  ASSERT_TRUE(store_->add_entry("good", "official-asr", std::nullopt, std::nullopt).has_value());
  // A text value in the INTEGER timestamp column, which the store cannot read back as an entry;
  // this row takes id 2.
  side_connection(dir()).exec("INSERT INTO transcriptions (text, model, timestamp) VALUES ('bad', 'm', 'soon')");
  auto list = store_->get_entries();
  ASSERT_FALSE(list.has_value());
  // The list fails as a whole, and its message names the timestamp column.
  EXPECT_NE(list.error().find("timestamp"), std::string::npos) << list.error();
  // Looking up the unreadable row by id gives success with no entry rather than an error.
  auto bad = store_->get_entry_by_id(2);
  ASSERT_TRUE(bad.has_value()) << bad.error();
  EXPECT_FALSE(bad->has_value());
  // The good row is still readable on its own.
  EXPECT_TRUE(store_->get_entry_by_id(1).value().has_value());
}

TEST_F(HistoryStoreTest, MalformedTextIsRefused) {
  // Refused text makes the add fail, whether it is in the entry text or in the audio path.
  EXPECT_FALSE(store_->add_entry("\xFF", "official-asr", std::nullopt, std::nullopt).has_value());
  EXPECT_FALSE(store_->add_entry("a", "official-asr", std::nullopt, std::string("\xC0\x80")).has_value());
  ASSERT_TRUE(store_->add_entry("a", "official-asr", std::nullopt, std::nullopt).has_value());
  // A refused update fails too and leaves the row's text as "a".
  EXPECT_FALSE(store_->update_entry(1, "\xED\xA0\x80", "official-asr").has_value());
  const auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "a");
}

// Each add reads the row id of its own insert while other threads add too.
TEST_F(HistoryStoreTest, ConcurrentAddsGetTheirOwnIds) {
  // 6 threads of 20 adds each give 120 entries, all of which must have distinct ids.
  constexpr int kThreads = 6;
  constexpr int kPerThread = 20;
  std::vector<std::vector<HistoryEntry>> added(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto e = store_->add_entry("t" + std::to_string(t) + "-" + std::to_string(i), "official-asr", i, std::nullopt);
        // A failed add is simply not recorded, which then fails the size check below.
        if (e) added[t].push_back(*e);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> ids;
  for (const auto& list : added) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
    for (const auto& e : list) {
      ids.insert(e.id);
      // Each returned entry must equal the row stored under its id, so no thread received another
      // thread's id.
      EXPECT_EQ(store_->get_entry_by_id(e.id).value(), e);
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Another process holding the write lock for a moment delays the statement instead of failing it.
TEST_F(HistoryStoreTest, WaitsForAnotherConnectionsLock) {
  constexpr auto kLockHeld = std::chrono::milliseconds(300);
  // A separate connection to the same file; BEGIN IMMEDIATE takes the write lock at once.
  auto other = side_connection(dir());
  other.exec("BEGIN IMMEDIATE");
  // Another thread commits after 300 ms while the add below waits for the lock.
  std::thread release([&] {
    std::this_thread::sleep_for(kLockHeld);
    other.exec("COMMIT");
  });
  auto e = store_->add_entry("after the lock", "official-asr", std::nullopt, std::nullopt);
  // The join comes before the assertion so the thread is never left running.
  release.join();
  ASSERT_TRUE(e.has_value()) << e.error();
}

}  // namespace
