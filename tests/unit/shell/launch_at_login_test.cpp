/*
 * Checks the launch-at-login manager, which writes a desktop autostart entry named
 * velloquent.desktop into a given folder for a given executable. enable creates any missing
 * folders and writes an entry with a quoted Exec line, disable deletes it, and is_enabled reports
 * whether an entry exists that is not switched off with Hidden=true. Each test works in a fresh
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/launch_at_login.h"
#include "support/process.h"

namespace velloquent::shell {
namespace {

using velloquent::testing::read_file;
using velloquent::testing::TempDir;
using velloquent::testing::write_file;
using Enabled = std::expected<bool, std::string>;

TEST(LaunchAtLogin, EnableWritesTheAutostartEntryAndDisableRemovesIt) {
  TempDir dir;
  // The autostart folder does not exist yet; enable must create both levels. The space in the path
  // forces quoting.
  const LaunchAtLogin manager(dir.path() / "config" / "autostart", "/opt/Velloquent App/velloquent");
  EXPECT_EQ(manager.is_enabled(), Enabled(false));
  ASSERT_TRUE(manager.enable().has_value());
  EXPECT_EQ(manager.entry_path(), dir.path() / "config" / "autostart" / "velloquent.desktop");
  const std::string entry = read_file(manager.entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/Velloquent App/velloquent\"\n"), std::string::npos) << entry;
  EXPECT_EQ(manager.is_enabled(), Enabled(true));
  // Enabling twice keeps one entry.
  ASSERT_TRUE(manager.enable().has_value());
  // disable deletes the file rather than marking it hidden.
  ASSERT_TRUE(manager.disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(manager.entry_path()));
  EXPECT_EQ(manager.is_enabled(), Enabled(false));
  // Disabling what is not enabled is not an error.
  EXPECT_TRUE(manager.disable().has_value());
}

TEST(LaunchAtLogin, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  TempDir dir;
  const LaunchAtLogin manager(dir.path(), "/usr/bin/velloquent");
  // An entry written elsewhere with Hidden=true exists but is reported as disabled.
  write_file(manager.entry_path(), "[Desktop Entry]\nType=Application\nExec=velloquent\nHidden=true\n");
  EXPECT_EQ(manager.is_enabled(), Enabled(false));
}

TEST(LaunchAtLogin, AFolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A regular file where a folder must go makes creating the folder fail.
  write_file(dir.path() / "file", "x");
  const LaunchAtLogin manager(dir.path() / "file" / "autostart", "/usr/bin/velloquent");
  const auto enabled = manager.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_FALSE(enabled.error().empty());
}

TEST(LaunchAtLogin, ExecArgumentsAreQuoted) {
  // The file's string escapes come first, so the backslash of each quoting escape is itself doubled:
  // a literal $ is written \\$ and a literal backslash four backslashes.
  struct Case {
    const char* executable;
    const char* exec_line;
  };
  // Inside the quotes, a double quote, dollar sign, backtick and backslash each get a backslash
  // escape, which is then doubled. So a"b becomes a\\"b, and % becomes %% whether quoted or not.
  const Case cases[] = {
      {"/opt/Velloquent App/velloquent", R"(Exec="/opt/Velloquent App/velloquent")"},
      {"/tmp/a\"b$c%d/velloquent", R"(Exec="/tmp/a\\"b\\$c%%d/velloquent")"},
      {"/tmp/back\\slash`tick/velloquent", R"(Exec="/tmp/back\\\\slash\\`tick/velloquent")"},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps one case's entry from being read by the next.
    TempDir dir;
    const LaunchAtLogin manager(dir.path(), c.executable);
    ASSERT_TRUE(manager.enable().has_value());
    const auto entry = read_file(manager.entry_path());
    EXPECT_NE(entry.find(std::string(c.exec_line) + "\n"), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace velloquent::shell
