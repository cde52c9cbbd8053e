/*
 * Exercises reading and saving the settings file at $HOME/.velloquent/settings.json under a
 * scratch home. Log records go to a scratch file, so each test can check exactly what was logged.
 * Reads fall back to defaults for missing or undecodable files and never rewrite them. Saves write
 * the pretty form through a temporary file and a rename, keep an existing file's mode and symlink,
 * and log failures while leaving the old file whole. Concurrent saves must never expose a partial
 * record to readers.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "base/log.h"
#include "settings/settings.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace velloquent::settings;
using velloquent::testing::read_file;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;

namespace {

constexpr const char* kLogStem = "settings-test";

// Points the data directory into a scratch home and collects the log records in a scratch file.
class SettingsFileTest : public ::testing::Test {
 protected:
  // HOME is saved so TearDown can restore or unset it. Logging goes only to the file, so log_text
  // sees every record.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
    velloquent::base::set_log_stdout(false);
    ASSERT_TRUE(velloquent::base::init_log_file(logs_.path(), kLogStem));
  }
  // Undone in reverse order: the log file is closed before stdout logging returns, then HOME is
  // restored.
  void TearDown() override {
    velloquent::base::close_log_file();
    velloquent::base::set_log_stdout(true);
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  fs::path data() const { return home_.path() / ".velloquent"; }
  fs::path file() const { return data() / "settings.json"; }
  std::string log_text() const { return read_file(logs_.path() / (std::string(kLogStem) + ".log")); }
  void put(std::string_view content) {
    fs::create_directories(data());
    write_file(file(), content);
  }
  // The names are sorted so comparisons are stable; tests use this to prove no temporary file is
  // left beside settings.json.
  std::vector<std::string> data_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The start of the record logged when a file exists but cannot be decoded; the parse detail
  // follows the ": ".
  std::string corrupted_line() const {
    return "[velloquent_lib::settings][ERROR] Settings file corrupted (" + file().string() + "), using defaults: ";
  }

  TempDir home_;
  TempDir logs_;
  std::optional<std::string> saved_home_;
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  EXPECT_EQ(get_settings(), default_settings());
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsFileTest, ContentsThatReadAsDefaults) {
  struct Case {
    std::string name;
    std::string content;
    bool logged;
  };
  // An empty object, an empty array (a positional record with no fields) and invalid UTF-8 read as
  // defaults silently. Every other malformed content logs the corrupted line with a position.
  const std::vector<Case> cases = {
      {"empty object", "{}", false},
      {"empty array", "[]\n", false},
      {"not UTF-8", "{\"language\":\"\xFF\"}", false},
      {"empty file", "", true},
      {"one bad key fails every key", R"({"ptt_key":"Fn","sound_enabled":true,"language":null})", true},
      {"bad service element", R"({"ai_services":[{"name":"n"}],"ptt_key":"Fn"})", true},
      {"repeated key", R"({"ptt_key":"Fn","ptt_key":"Fn"})", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", true},
      {"text after the value", "{}x", true},
      {"number for a bool", R"({"direct_typing":0})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.content);
    // The log file grows across cases, so only the text added by this read is checked.
    const std::string before = log_text();
    EXPECT_EQ(get_settings(), default_settings());
    const std::string added = log_text().substr(before.size());
    if (c.logged) {
      EXPECT_NE(added.find(corrupted_line()), std::string::npos) << added;
      EXPECT_NE(added.find(" at line "), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "");
    }
    EXPECT_EQ(read_file(file()), c.content) << "a read never rewrites the file";
  }
}

TEST_F(SettingsFileTest, DirectoryInPlaceOfTheFileGivesDefaultsSilently) {
  // This makes a directory at the file's own path.
  fs::create_directories(file());
  EXPECT_EQ(get_settings(), default_settings());
  EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsFileTest, SaveWritesThePrettyFormAndEveryReadSeesIt) {
  // With umask 022 the newly created file is expected at 0644, which is checked below.
  const mode_t old_mask = ::umask(022);
  AppSettings s = default_settings();
  s.ptt_key = "RightAlt";
  s.ai_services.clear();
  save_settings_file(s);
  ::umask(old_mask);

  EXPECT_EQ(read_file(file()), to_pretty_json(s));
  EXPECT_EQ(get_settings(), s);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));
  EXPECT_EQ(data_entries(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsFileTest, UnknownKeyIsGoneAfterTheNextSave) {
  put(R"({"ptt_key":"Fn","legacy_key":[1,2]})");
  AppSettings s = get_settings();
  EXPECT_EQ(s.ptt_key, "Fn");
  save_settings_file(s);
  EXPECT_EQ(read_file(file()).find("legacy_key"), std::string::npos);
  EXPECT_EQ(get_settings(), s);
}

TEST_F(SettingsFileTest, ReplacingKeepsTheFileModeAndFollowsALink) {
  put("{}");
  // A mode set on the existing file must survive the replace.
  fs::permissions(file(), fs::perms(0600));
  save_settings_file(default_settings());
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));

  const fs::path real = home_.path() / "dotfiles-settings.json";
  write_file(real, "{}");
  fs::remove(file());
  // The save must write through the link into its target rather than replace the link itself.
  fs::create_symlink(real, file());
  AppSettings s = default_settings();
  s.language = "en-us";
  save_settings_file(s);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(real), to_pretty_json(s));
  EXPECT_EQ(get_settings(), s);
}

// The write goes through a temporary file and a rename, so a write that fails part-way (here the
// file-size limit stands in for a full disk) leaves the previous settings whole.
TEST_F(SettingsFileTest, FailedWriteKeepsTheOldFile) {
  AppSettings old = default_settings();
  old.language = "zh-hk";
  save_settings_file(old);
  const std::string old_text = read_file(file());

  AppSettings big = default_settings();
  // The 256 KiB shortcut exceeds the 64 KiB size limit set below.
  big.shortcut = std::string(256 * 1024, 'x');
  constexpr rlim_t kLimit = 64 * 1024;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that exceeding the limit fails the write with an error instead of ending
  // the process; the limit and the handler are restored right after the save.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  save_settings_file(big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_file(file()), old_text);
  EXPECT_EQ(get_settings(), old);
  EXPECT_EQ(data_entries(), std::vector<std::string>{"settings.json"}) << "the temporary file is removed";
  EXPECT_NE(log_text().find("[velloquent_lib::settings][ERROR] Failed to write settings to " + file().string() + ": "),
            std::string::npos)
      << log_text();
}

TEST_F(SettingsFileTest, DataDirectoryThatCannotBeCreatedIsLogged) {
  // With HOME pointing at a plain file, the data directory beneath it cannot be created.
  write_file(home_.path() / "plain-file", "x");
  ::setenv("HOME", (home_.path() / "plain-file").c_str(), 1);
  save_settings_file(default_settings());
  const fs::path dir = home_.path() / "plain-file" / ".velloquent";
  EXPECT_NE(log_text().find("[velloquent_lib::settings][ERROR] Failed to create data dir " + dir.string() + ": "),
            std::string::npos)
      << log_text();
}

TEST_F(SettingsFileTest, RecordThatCannotBeSerializedIsLoggedAndNotWritten) {
  save_settings_file(default_settings());
  const std::string old_text = read_file(file());
  AppSettings bad = default_settings();
  // This web_url is refused by the serializer, so the previous file must stay untouched and the
  // failure must be logged.
  bad.web_url = "\xC0\xAF";
  save_settings_file(bad);
  EXPECT_EQ(read_file(file()), old_text);
  EXPECT_NE(log_text().find("[velloquent_lib::settings][ERROR] Failed to serialize settings: "), std::string::npos)
      << log_text();
}

// Saves from several threads at once: the later write wins, and a read that overlaps a write sees one
// whole record, never a partly written file.
TEST_F(SettingsFileTest, ReadsDuringConcurrentSavesSeeWholeRecords) {
  // With four writers, 25 saves each and a 4096-character shortcut, every file is several KiB,
  // which leaves room for a read to land part-way through a write.
  constexpr int kWriters = 4;
  constexpr int kSavesEach = 25;
  save_settings_file(default_settings());
  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      AppSettings s = default_settings();
      s.language = "writer-" + std::to_string(w);
      s.shortcut = std::string(4096, static_cast<char>('a' + w));
      for (int i = 0; i < kSavesEach; ++i) save_settings_file(s);
      --writers_left;
    });
  }
  std::set<std::string> seen;
  while (writers_left > 0) seen.insert(get_settings().language);
  for (auto& t : writers) t.join();
  seen.insert(get_settings().language);
  for (const auto& language : seen) {
    // "auto" comes from the default save made before the writers start.
    EXPECT_TRUE(language == "auto" || language.starts_with("writer-")) << language;
  }
  // A read of a partial file would log the corrupted line, so an empty log shows that every read
  // saw a whole record.
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(data_entries(), std::vector<std::string>{"settings.json"});
}

}  // namespace
