// A whole fake platform for tests: scripted keyboard, in-memory pasteboard, a key monitor source the
// test feeds by hand, and fixed answers for the workspace, screens and permissions.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/input_method_fake.h"
#include "platform/fake/keyboard_fake.h"
#include "platform/fake/pasteboard_fake.h"
#include "platform/platform.h"

namespace velloquent::platform::fake {

class FakeKeyMonitorSource final : public KeyMonitorSource {
 public:
  std::expected<void, std::string> start(Handler handler) override;
  int starts() const;
  // Delivers an event as the platform would (the caller stands in for the main thread).
  void deliver(const KeyEvent& event, bool from_global = true);

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  int starts_ = 0;
};

class FakeWorkspace final : public Workspace {
 public:
  std::optional<std::int32_t> frontmost = std::nullopt;
  std::vector<std::int32_t> running;
  std::vector<std::int32_t> activated;

  std::optional<std::int32_t> frontmost_application_pid() override { return frontmost; }
  std::optional<bool> activate_application(std::int32_t pid) override;
};

class FakeScreens final : public Screens {
 public:
  std::optional<Point> mouse;
  std::vector<Rect> frames;
  std::optional<DisplayMonitor> main_monitor;
  std::vector<void*> joined;

  std::optional<Point> mouse_location() override { return mouse; }
  std::vector<Rect> screen_frames() override { return frames; }
  std::optional<DisplayMonitor> main_display_monitor() override { return main_monitor; }
  void join_all_workspaces(void* native_window) override { joined.push_back(native_window); }
};

class FakeAccessibility final : public Accessibility {
 public:
  bool trusted = true;
  int prompts = 0;
  bool is_process_trusted() override { return trusted; }
  bool is_process_trusted_with_prompt() override;
};

// Counts the requests for access, each of which would show the system's question to the user; the
// answer to one is `grants`, and the status then follows it as the system's does.
class FakeMicrophone final : public Microphone {
 public:
  MicrophoneStatus status = MicrophoneStatus::Authorized;
  bool grants = true;
  MicrophoneStatus authorization_status() override { return status; }
  void request_access(std::function<void(bool)> done) override;
  int requests() const { return requests_.load(); }

 private:
  std::atomic<int> requests_{0};
};

struct FakePlatform {
  KeyboardRecorder keyboard;
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeKeyMonitorSource> key_monitor = std::make_shared<FakeKeyMonitorSource>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  std::shared_ptr<FakeInputMethods> input_methods = std::make_shared<FakeInputMethods>();

  // The bundle to place into managed state; it refers to this object, which must outlive it.
  std::shared_ptr<Platform> bundle();
};

}  // namespace velloquent::platform::fake
