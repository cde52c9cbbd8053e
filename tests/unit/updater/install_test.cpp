// Replacing an executable on disk: all or nothing, never a partial file.
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"

namespace velloquent::updater {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Views a string's bytes without copying. The span is valid only while the string lives, which
// holds here because each call uses it within the same full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted so that comparing listings before and after a call does not depend on directory iteration
// order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Install, ReplacesTheFileInOneStepAndKeepsItExecutable) {
  TempDir dir;
  const auto target = dir.path() / "velloquent";
  write_file(target, "old build");
  // 0750 has group bits but no world bits, so the mode check below can show that the mode is kept
  // and execute is added rather than reset.
  fs::permissions(target, fs::perms(0750));
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  const std::string next = "new build, longer than the old one";
  ASSERT_TRUE(replace_executable(target, bytes_of(next)).has_value());
  EXPECT_EQ(read_file(target), next);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // 0750 | 0111 is 0751: the owner and group bits stay and only world execute is added. The 07777
  // mask also keeps the setuid, setgid and sticky bits in the comparison.
  EXPECT_EQ(after.st_mode & 07777, 0750 | 0111);
  // A new file took the name (the running process keeps its old one open), and no temporary remains.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"velloquent"});
}

TEST(Install, AFileThatIsNotThereYetIsCreatedExecutable) {
  TempDir dir;
  const auto target = dir.path() / "velloquent";
  ASSERT_TRUE(replace_executable(target, bytes_of("fresh")).has_value());
  EXPECT_EQ(read_file(target), "fresh");
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Install, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // A folder where the executable should be: the rename over it fails.
  const auto blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inside");
  // The parent folder is never created, so nothing can be written beside this target.
  const auto missing = dir.path() / "no-such-folder" / "velloquent";
  struct Case {
    const char* name;
    fs::path target;
    std::string error;
  } const cases[] = {
      {"target is a folder", blocked, "cannot replace"},
      {"folder missing", missing, "cannot create a file in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = names_in(dir.path());
    const auto r = replace_executable(c.target, bytes_of("new build"));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // An unchanged listing shows that neither failing case left a temporary in the test folder.
    EXPECT_EQ(names_in(dir.path()), before);
  }
  // The refused rename did not remove the folder or its content.
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST(Install, TheRunningExecutableIsFound) {
  const auto self = running_executable();
  ASSERT_TRUE(self.has_value()) << self.error();
  // Holds only when the tests run from the updater_tests binary itself.
  EXPECT_EQ(self->filename(), "updater_tests");
}

}  // namespace
}  // namespace velloquent::updater
