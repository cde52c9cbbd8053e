/*
 * Finds the running executable through /proc/self/exe and replaces a file on disk. The new bytes
 * go into a hidden temporary file in the same folder, which is then renamed over the target. Fd
 * closes a descriptor when it goes out of scope. TempFile unlinks the temporary file on every
 * early return until keep() is called after the rename. The steps run in a fixed order: write, set
 * mode, fsync, close, rename, then sync the folder.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velloquent::updater {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr mode_t kDefaultMode = 0755;
// Keeps the permission, setuid, setgid and sticky bits of st_mode and drops its file-type bits;
// for example 0100644 becomes 0644, then 0755 once kExecuteBits is added.
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kExecuteBits = 0111;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Returns close's own result, which can carry a late write error that the destructor would drop;
  // setting -1 keeps the destructor from closing the descriptor again.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the install got as far as renaming it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::string not_writable(const std::filesystem::path& dir, int err) {
  return fmt::format(
      "the folder {} of the application cannot be written ({}); an installation made by the system's package "
      "manager is updated through the package manager",
      dir.string(), errno_text(err));
}

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(fmt::format("cannot find the running executable: {}", ec.message()));
  }
  if (path.string().ends_with(kDeletedSuffix)) {
    return std::unexpected(std::string("the running executable has been removed from disk"));
  }
  return path;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  const auto dir = target.parent_path();
  struct stat old_stat {};
  mode_t mode = kDefaultMode;
  // An existing target keeps its permission bits, with execute added for everyone; if stat fails,
  // for example because the target is absent, 0755 is used.
  if (::stat(target.c_str(), &old_stat) == 0) {
    mode = (old_stat.st_mode & kPermissionBits) | kExecuteBits;
  }

  // The temporary file sits in the target's folder so the rename stays inside one file system.
  // mkostemp overwrites the six X's in place, which is why temp is a mutable string and why the
  // guard gets the final name.
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // O_CLOEXEC keeps the descriptor out of any process started with exec.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (is_permission_error(err)) return std::unexpected(not_writable(dir, err));
    return std::unexpected(fmt::format("cannot create a file in {}: {}", dir.string(), errno_text(err)));
  }
  TempFile guard(temp);

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot write {}: {}", temp, errno_text(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) {
    return std::unexpected(fmt::format("cannot make {} executable: {}", temp, errno_text(errno)));
  }
  // The data must be on disk before the name points at it, or a crash could leave the target name
  // on a partial file.
  if (::fsync(fd.get()) != 0) {
    return std::unexpected(fmt::format("cannot sync {}: {}", temp, errno_text(errno)));
  }
  if (fd.release_and_close() != 0) {
    return std::unexpected(fmt::format("cannot close {}: {}", temp, errno_text(errno)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (is_permission_error(err)) return std::unexpected(not_writable(dir, err));
    return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), errno_text(err)));
  }
  guard.keep();
  // The rename itself reaches the disk with the folder's entry.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or synced is not reported, since the replacement has already
  // taken place.
  if (dir_fd.get() >= 0) {
    ::fsync(dir_fd.get());
  }
  return {};
}

}  // namespace velloquent::updater
