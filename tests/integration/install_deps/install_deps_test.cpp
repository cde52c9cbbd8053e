// scripts/install-deps.sh on a machine where another apt or dpkg run holds one of the package
// manager's locks: it says what it waits for, runs apt-get only once the lock is free, and gives up
// with a message at its bound. The locks are files of a scratch folder, held by this test process as
// apt and dpkg hold theirs (a POSIX write lock); apt-get is a stand-in that records its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {
namespace {

namespace fs = std::filesystem;

// The script looks at the locks every second; on a busy machine its lines come within a few.
constexpr auto kLineDeadline = std::chrono::seconds(30);
constexpr auto kExitDeadline = std::chrono::seconds(60);
constexpr std::string_view kAbsentPackage = "velloquent-test-absent-package";
constexpr std::string_view kWaiting = "install-deps: waiting for the package manager's lock";

// A POSIX write lock on a file, held until destroyed or released.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(find_program("lslocks").empty());
    fs::create_directories(dir_.path() / "deps");
    write_file(dir_.path() / "deps" / "test.txt",
               std::string("# not installed anywhere\n") + std::string(kAbsentPackage) + "\n");
    write_file(apt_get_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + apt_log_.string() + "'\n");
    fs::permissions(apt_get_, fs::perms::owner_all);
    for (const char* name : {"lock-frontend", "lock", "lists-lock"}) {
      locks_.push_back(dir_.path() / name);
      write_file(locks_.back(), "");
    }
  }

  Child start(int wait_s) {
    const char* source = std::getenv("VELLOQUENT_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    Child::Options options;
    options.env = {{"VELLOQUENT_DEPS_DIR", (dir_.path() / "deps").string()},
                   {"VELLOQUENT_APT_GET", apt_get_.string()},
                   {"VELLOQUENT_APT_LOCKS", locks_[0].string() + " " + locks_[1].string() + " " + locks_[2].string()},
                   {"VELLOQUENT_APT_LOCK_WAIT_S", std::to_string(wait_s)}};
    options.pipe_stdout = true;
    options.stderr_file = dir_.path() / "stderr.log";
    return Child::spawn({"bash", std::string(source) + "/scripts/install-deps.sh"}, options);
  }

  // The next line of the script's output that holds text.
  std::optional<std::string> line_holding(Child& child, std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kLineDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_stdout_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  std::string stderr_text() const { return read_file(dir_.path() / "stderr.log"); }

  TempDir dir_;
  fs::path apt_get_ = dir_.path() / "apt-get";
  fs::path apt_log_ = dir_.path() / "apt-get.log";
  std::vector<fs::path> locks_;
};

// A bound no run of this test reaches.
constexpr int kLongWaitS = 600;

TEST_F(InstallDeps, WaitsForEachLockHeldByAnotherProcessThenInstalls) {
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(locks_[i].filename().string());
    fs::remove(apt_log_);
    HeldLock lock(locks_[i]);
    ASSERT_TRUE(lock.held());
    Child script = start(kLongWaitS);
    const auto waiting = line_holding(script, kWaiting);
    ASSERT_TRUE(waiting.has_value()) << stderr_text();
    EXPECT_NE(waiting->find(locks_[i].string()), std::string::npos) << *waiting;
    // Still waiting: nothing has been run while the lock is held.
    EXPECT_TRUE(script.running());
    EXPECT_FALSE(fs::exists(apt_log_));
    lock.release();
    EXPECT_EQ(script.wait(kExitDeadline), 0) << stderr_text();
    const auto runs = lines_of(read_file(apt_log_));
    ASSERT_EQ(runs.size(), 2u) << read_file(apt_log_);
    EXPECT_NE(runs[0].find("update"), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find("install"), std::string::npos) << runs[1];
    EXPECT_NE(runs[1].find(kAbsentPackage), std::string::npos) << runs[1];
    // Should another run take dpkg's locks just after the wait, apt-get waits for them itself.
    for (const auto& run : runs) EXPECT_NE(run.find("DPkg::Lock::Timeout="), std::string::npos) << run;
  }
}

TEST_F(InstallDeps, RunsAtOnceWhenNoLockIsHeld) {
  Child script = start(kLongWaitS);
  EXPECT_EQ(script.wait(kExitDeadline), 0) << stderr_text();
  EXPECT_EQ(lines_of(read_file(apt_log_)).size(), 2u) << read_file(apt_log_);
}

TEST_F(InstallDeps, GivesUpAtItsBoundWithoutRunningAptGet) {
  HeldLock lock(locks_[2]);
  ASSERT_TRUE(lock.held());
  Child script = start(1);
  const auto status = script.wait(kExitDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(stderr_text().find("the package manager's lock is still held (" + locks_[2].string() + ")"),
            std::string::npos)
      << stderr_text();
  EXPECT_FALSE(fs::exists(apt_log_));
}

}  // namespace
}  // namespace velloquent::testing
