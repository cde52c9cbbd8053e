#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "settings/unique_fd.h"

namespace velloquent::settings::detail {

namespace fs = std::filesystem;

namespace {

// How many temporary names to try when a leftover file already holds one.
constexpr int kMaxTempNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
// Links followed at most, as the kernel does (MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

std::atomic<unsigned> g_temp_counter{0};

// Removes the temporary file unless the rename has consumed it.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path p) : path_(std::move(p)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::unexpected<std::string> system_error(int err) {
  return std::unexpected(std::generic_category().message(err));
}

// The file a chain of symbolic links ends at (the target need not exist yet). A chain longer than the
// system's own limit stops where it is, and the write there fails as the system says.
fs::path resolve_link(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return at;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) return at;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a failure here does not undo a completed replacement.
void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::expected<void, std::string> replace_file_contents(const fs::path& path, std::string_view content) {
  const fs::path target = resolve_link(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  std::optional<mode_t> keep_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_mode = st.st_mode & kPermissionBits;

  fs::path temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < kMaxTempNameAttempts && raw_fd < 0; ++attempt) {
    temp = dir / (target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                  std::to_string(g_temp_counter.fetch_add(1)));
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (raw_fd < 0 && errno != EEXIST) return system_error(errno);
  }
  if (raw_fd < 0) return system_error(EEXIST);
  UniqueFd fd(raw_fd);
  TempFileGuard guard(temp);

  if (keep_mode) ::fchmod(fd.get(), *keep_mode);
  if (!write_all(fd.get(), content)) return system_error(errno);
  if (::fsync(fd.get()) != 0) return system_error(errno);
  if (fd.close() != 0) return system_error(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return system_error(errno);
  guard.release();
  sync_directory(dir);
  return {};
}

}  // namespace velloquent::settings::detail
