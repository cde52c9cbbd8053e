// The input-method frameworks a Chinese user types through, for the delivery tests: fcitx5 with its
// pinyin engine and ibus with libpinyin, each a real daemon started by the test on its X session with
// a user folder of its own (HOME and the XDG config, data and cache folders, where the engines keep
// what they learn) and a private session bus, so that nothing one session learns or leaves reaches the
// next. Everything a session starts is stopped by pid when it goes: the daemon, its helper processes
// (ibus starts its XIM server, engines, config, panel and extension processes; some leave its process
// tree but stay in its process group) and the bus with what the bus started.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

enum class Framework { Fcitx5, Ibus };

std::string name_of(Framework framework);

// The engine a framework has for the window in front, and whether it is on: fcitx5's current input
// method and whether its input context is active; ibus's global engine, on when it is not a
// keyboard-layout engine.
struct EngineState {
  std::string engine;
  bool on = false;
  bool operator==(const EngineState&) const = default;
};
std::string shown(const EngineState& state);

class InputMethodSession {
 public:
  // The engine that is switched on, and the control that it turns into Chinese: pinyin typed and
  // committed with a space.
  static constexpr const char* kControlKeys = "nihao ";
  static constexpr const char* kControlText = "你好";

  // Programs and engine files the framework needs that are not installed; empty when it can run.
  static std::vector<std::string> missing(Framework framework);

  // Starts the bus and the daemon against the X session of x_env (DISPLAY) and waits until the
  // daemon answers.
  static std::expected<std::unique_ptr<InputMethodSession>, std::string> start(
      Framework framework, const std::map<std::string, std::string>& x_env);
  ~InputMethodSession();
  InputMethodSession(const InputMethodSession&) = delete;
  InputMethodSession& operator=(const InputMethodSession&) = delete;

  Framework framework() const { return framework_; }
  // For every process of this user: DISPLAY, the bus, the user folders and the variables that point
  // the toolkits (GTK_IM_MODULE, QT_IM_MODULE) and XIM clients (XMODIFIERS) at the framework.
  const std::map<std::string, std::string>& environment() const { return env_; }

  // Switches the Chinese engine on for the window in front and waits until the framework says so.
  std::expected<void, std::string> switch_on() const;
  std::expected<EngineState, std::string> engine() const;
  // What the daemon wrote.
  std::string log() const;

 private:
  explicit InputMethodSession(Framework framework) : framework_(framework) {}
  std::expected<void, std::string> start_daemon(const std::map<std::string, std::string>& x_env);
  void stop();

  Framework framework_;
  TempDir folder_;
  std::map<std::string, std::string> env_;
  Child bus_;
  Child daemon_;
};

}  // namespace velloquent::testing
