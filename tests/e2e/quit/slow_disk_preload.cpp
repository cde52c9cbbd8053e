// Preloaded into the app by the quit's end-to-end test: a disk slow enough that a quit meets a
// command body in the middle of its work. The rename that replaces settings.json is held before it
// happens, and the unlink of a recording (a file under .velloquent/audio/) after it has happened,
// each for $VELLOQUENT_SLOW_DISK_HOLD_MS; the word "rename" or "unlink" is written to
// $VELLOQUENT_SLOW_DISK_MARKER as the hold begins, so the test knows the body is in flight.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// Marks the hold and waits it out; errno is kept for the caller.
void hold(std::string_view what) {
  const int saved = errno;
  if (const char* marker = std::getenv("VELLOQUENT_SLOW_DISK_MARKER")) {
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const auto written = ::write(fd, what.data(), what.size());
      ::close(fd);
    }
  }
  long ms = 0;
  if (const char* text = std::getenv("VELLOQUENT_SLOW_DISK_HOLD_MS")) ms = std::strtol(text, nullptr, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  errno = saved;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (from && to && std::strstr(from, "settings.json.tmp-") && ends_with(to, "/settings.json")) hold("rename\n");
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  const int result = real(path);
  if (path && std::strstr(path, "/.velloquent/audio/")) hold("unlink\n");
  return result;
}
