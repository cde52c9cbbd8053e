#include "shell/launch_at_login.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/data_dir.h"

namespace velloquent::shell {

namespace {

// Quotes an Exec argument as the desktop-entry rules ask: in double quotes, with " ` $ and \ each
// preceded by a backslash. The file's string escapes are undone before the quoting is read, so every
// backslash of the quoted form is itself written doubled (a literal backslash becomes four). A
// literal % is doubled, since % starts a field code.
std::string quote_exec_arg(const std::string& arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path autostart_dir, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)) {}

std::filesystem::path LaunchAtLogin::default_autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  return base::home_base_dir() / ".config" / "autostart";
}

std::expected<void, std::string> LaunchAtLogin::enable() const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    return std::unexpected(fmt::format("Failed to create {}: {}", dir_.string(), ec.message()));
  }
  const std::string text = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Velloquent\n"
      "Comment=Velloquent startup script\n"
      "Exec={}\n"
      "StartupNotify=false\n"
      "Terminal=false\n",
      quote_exec_arg(executable_.string()));
  const auto tmp = entry_path().string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      return std::unexpected(fmt::format("Failed to write {}", tmp));
    }
  }
  std::filesystem::rename(tmp, entry_path(), ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected(fmt::format("Failed to write {}: {}", entry_path().string(), ec.message()));
  }
  return {};
}

std::expected<void, std::string> LaunchAtLogin::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) {
    return std::unexpected(fmt::format("Failed to remove {}: {}", entry_path().string(), ec.message()));
  }
  return {};
}

std::expected<bool, std::string> LaunchAtLogin::is_enabled() const {
  std::error_code ec;
  if (!std::filesystem::exists(entry_path(), ec)) {
    if (ec) {
      return std::unexpected(fmt::format("Failed to read {}: {}", entry_path().string(), ec.message()));
    }
    return false;
  }
  std::ifstream in(entry_path(), std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("Failed to read {}", entry_path().string()));
  }
  // An entry the user switched off in the desktop's settings stays on disk with Hidden=true.
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
      return false;
    }
  }
  return true;
}

}  // namespace velloquent::shell
