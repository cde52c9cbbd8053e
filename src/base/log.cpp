/*
 * Implements the log facility: a registry built on first use holds one shared FacilitySink and a
 * map of named spdlog loggers, so every logger writes through that sink. The sink formats each
 * record with format_log_line and writes it to standard output when enabled, and to the log file
 * when one is open. Before a record would push the file past its limit, the file is renamed to a
 * timestamped name. Until init_log_file opens a file, and after close_log_file, records go only to
 * standard output.
 */
#include "base/log.h"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

namespace velloquent::base {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// strftime returns 0 when the text does not fit in 64 bytes, and that gives an empty string.
std::string utc_stamp(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    // Every level above warn, including critical and off, prints as ERROR.
    default: return "ERROR";
  }
}

// The one sink every logger writes through: standard output plus the optional per-start file with
// keep-all rotation.
class FacilitySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool open_file(const fs::path& dir, const std::string& stem, std::uintmax_t max_bytes) {
    std::lock_guard lock(mutex_);
    dir_ = dir;
    current_ = dir / (stem + ".log");
    max_bytes_ = max_bytes;
    std::error_code ec;
    const auto existing = fs::file_size(current_, ec);
    // A file already at or over the limit is renamed away before appending, so a new start does
    // not grow it further.
    if (!ec && existing >= max_bytes_) {
      move_aside();
    }
    return reopen();
  }

  void close_file() {
    std::lock_guard lock(mutex_);
    file_.reset();
  }

  void set_stdout(bool enabled) {
    std::lock_guard lock(mutex_);
    stdout_ = enabled;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_log_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    if (stdout_) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    if (!file_) {
      return;
    }
    // The size_ > 0 test lets a line longer than the limit go into an empty file rather than
    // rotate again on each record; otherwise a line that would cross max_bytes_ first moves the
    // file aside.
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
      move_aside();
      if (!reopen()) {
        return;
      }
    }
    // size_ grows only after a complete write, so a short write is not counted.
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size()) {
      size_ += line.size();
    }
    std::fflush(file_.get());
  }

  void flush_() override {
    if (file_) {
      std::fflush(file_.get());
    }
  }

 private:
  void move_aside() {
    file_.reset();
    std::error_code ec;
    const fs::path target = dir_ / rotated_log_name(current_.filename().string(), std::chrono::system_clock::now());
    // If the rotated name is taken, as with two rotations in the same second, the older file
    // becomes target.bak before the current file takes the name.
    if (fs::exists(target, ec)) {
      fs::rename(target, fs::path(target.string() + ".bak"), ec);
    }
    fs::rename(current_, target, ec);
  }

  bool reopen() {
    // Append mode keeps earlier content, and size_ is then read from the file so that rotation
    // counts bytes already there; if the size cannot be read, counting starts at 0.
    file_.reset(std::fopen(current_.c_str(), "ab"));
    if (!file_) {
      return false;
    }
    std::error_code ec;
    const auto sz = fs::file_size(current_, ec);
    size_ = ec ? 0 : sz;
    return true;
  }

  fs::path dir_;
  fs::path current_;
  std::uintmax_t max_bytes_ = kLogMaxFileBytes;
  std::uintmax_t size_ = 0;
  FilePtr file_;
  bool stdout_ = true;
};

struct Registry {
  std::shared_ptr<FacilitySink> sink = std::make_shared<FacilitySink>();
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives until exit: loggers are used from detached threads
  return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) {
    return it->second;
  }
  // Each new logger shares the registry's single sink; the lock keeps two threads from creating
  // the same target twice.
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  l->set_level(spdlog::level::info);
  r.loggers.emplace(std::string(target), l);
  return l;
}

// The stem uses the local date, while record stamps and rotated names use UTC.
std::string log_file_stem_for_today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return "velloquent-" + std::string(buf, n);
}

bool init_log_file(const fs::path& dir, const std::string& stem, std::uintmax_t max_bytes) {
  return registry().sink->open_file(dir, stem, max_bytes);
}

void close_log_file() { registry().sink->close_file(); }

void set_log_stdout(bool enabled) { registry().sink->set_stdout(enabled); }

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message) {
  std::string line;
  line.reserve(40 + target.size() + message.size());
  line += '[';
  line += utc_stamp(when, "%Y-%m-%d");
  line += "][";
  line += utc_stamp(when, "%H:%M:%S");
  line += "][";
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

std::string rotated_log_name(std::string_view current_name, std::chrono::system_clock::time_point when) {
  std::string_view stem = current_name;
  // Only a trailing .log is removed before the stamp and a new .log are appended; any other name
  // keeps its full text.
  if (stem.ends_with(".log")) {
    stem.remove_suffix(4);
  }
  return std::string(stem) + "_" + utc_stamp(when, "%Y-%m-%d_%H-%M-%S") + ".log";
}

}  // namespace velloquent::base
