#include "base/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/log.h"

namespace velloquent::base {

namespace fs = std::filesystem;

fs::path home_base_dir() {
  // The usual lookup on Linux: HOME first, then the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return result->pw_dir;
  }
  return ".velloquent";
}

namespace {
// True when the file system reports metadata for the path (links followed).
bool exists_at(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}
}  // namespace

fs::path data_dir() {
  const fs::path base = home_base_dir();
  fs::path dir = base / ".velloquent";
  fs::path legacy = base / ".quorbin";
  // Anything readable at that path counts as existing, a plain file too.
  if (exists_at(dir)) {
    return dir;
  }
  if (!exists_at(legacy)) {
    return dir;
  }
  logger(kTargetLib)->info("Migrating data from ~/.quorbin/ to ~/.velloquent/...");
  std::error_code ec;
  fs::rename(legacy, dir, ec);  // a failure leaves both as they are; the next call tries again
  return dir;
}

}  // namespace velloquent::base
