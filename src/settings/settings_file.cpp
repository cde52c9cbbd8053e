/*
 * Reads and writes settings.json in the data directory. get_settings rereads the file on every
 * call and falls back to the defaults when it cannot be opened, is not valid UTF-8 or fails to
 * parse; only the parse failure is logged. save_settings_file creates the directory, serializes
 * with the strict writer and hands the text to replace_file_contents, logging any failure and
 * returning nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/data_dir.h"
#include "base/log.h"
#include "base/utf8.h"
#include "settings/atomic_file.h"
#include "settings/settings.h"
#include "settings/unique_fd.h"

namespace velloquent::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFileName = "settings.json";
constexpr std::size_t kReadChunk = 16 * 1024;

fs::path settings_path() { return base::data_dir() / kSettingsFileName; }

// The whole file, or nothing when it cannot be opened or read (missing, no permission, a directory).
std::optional<std::string> read_whole_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of child processes, and UniqueFd closes it on every return
  // path.
  const detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string out;
  char buf[kReadChunk];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried, while any other error discards whatever was read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

AppSettings get_settings() {
  const fs::path path = settings_path();
  const auto text = read_whole_file(path);
  // Invalid UTF-8 gives the defaults without a log entry, unlike a document that fails to parse.
  if (!text || !base::is_valid_utf8(*text)) return default_settings();
  auto parsed = parse_settings(*text);
  if (!parsed) {
    base::logger(base::kTargetSettings)
        ->error("Settings file corrupted ({}), using defaults: {}", path.string(), parsed.error());
    return default_settings();
  }
  return std::move(*parsed);
}

void save_settings_file(const AppSettings& settings) {
  const auto log = base::logger(base::kTargetSettings);
  const fs::path dir = base::data_dir();
  std::error_code ec;
  // An existing directory is not an error for create_directories.
  fs::create_directories(dir, ec);
  if (ec) {
    log->error("Failed to create data dir {}: {}", dir.string(), ec.message());
    return;
  }
  // The strict form turns text that is not valid UTF-8 into a failed save that leaves the old file
  // untouched, instead of writing replacement characters.
  const auto text = try_pretty_json(settings);
  if (!text) {
    log->error("Failed to serialize settings: {}", text.error());
    return;
  }
  // Written beside the old file and renamed over it, so a crash or a full disk never leaves a
  // truncated settings.json behind.
  const fs::path path = dir / kSettingsFileName;
  if (auto written = detail::replace_file_contents(path, *text); !written) {
    log->error("Failed to write settings to {}: {}", path.string(), written.error());
  }
}

}  // namespace velloquent::settings
