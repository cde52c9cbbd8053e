// Launch at login through an XDG autostart entry (~/.config/autostart/velloquent.desktop): enable
// writes it, disable removes it, query reads whether it is present and not hidden. Placed in managed
// state by the framework.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velloquent::shell {

class LaunchAtLogin {
 public:
  // autostart_dir: usually $XDG_CONFIG_HOME/autostart; executable: what the entry starts.
  LaunchAtLogin(std::filesystem::path autostart_dir, std::filesystem::path executable);

  // $XDG_CONFIG_HOME (else ~/.config) + "/autostart".
  static std::filesystem::path default_autostart_dir();

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;

  std::filesystem::path entry_path() const { return dir_ / "velloquent.desktop"; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
};

}  // namespace velloquent::shell
