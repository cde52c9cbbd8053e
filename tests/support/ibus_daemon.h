// Test support: an ibus-daemon of a test program's own, on its X display and session bus, with a
// home of its own (its engines learn nothing across runs), the panel off, and stopped by pid with
// the helpers it started (engines, config). The calling process is meant to share that home (HOME
// and the XDG folders set before GLib first reads them) so that libibus finds the daemon's address
// file. The `ibus` command line sets and reads the global engine for the test's own checks.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

class IbusDaemon {
 public:
  // env: the session's environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS) with the home folders.
  explicit IbusDaemon(std::map<std::string, std::string> env);
  ~IbusDaemon();
  IbusDaemon(const IbusDaemon&) = delete;
  IbusDaemon& operator=(const IbusDaemon&) = delete;

  // Empty once the daemon answers; otherwise why it does not (missing, did not come up).
  const std::string& problem() const { return problem_; }
  pid_t pid() const { return daemon_.pid(); }
  // The global engine ("" when none is set), as the command line reads it.
  std::string engine();
  // Sets the global engine, waiting (bounded) for its process to come up.
  bool set_engine(const std::string& name);

 private:
  // Runs `ibus <args>`; its output, nullopt when it failed.
  std::optional<std::string> ibus(const std::vector<std::string>& args);

  std::map<std::string, std::string> env_;
  TempDir scratch_;
  Child daemon_;
  std::string problem_;
};

}  // namespace velloquent::testing
