/*
 * Gives the fake workspace, accessibility, microphone and key monitor their answers from fields
 * tests set, and gathers every fake into one Platform.
 */
#include "platform/fake/platform_fake.h"

#include <algorithm>

namespace velloquent::platform::fake {

std::expected<void, std::string> FakeKeyMonitorSource::start(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  ++starts_;
  return {};
}

int FakeKeyMonitorSource::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

void FakeKeyMonitorSource::deliver(const KeyEvent& event, bool from_global) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Copies the handler under the lock and calls it outside, so the handler may call start;
    // before start, events are dropped.
    handler = handler_;
  }
  if (handler) {
    handler(event, from_global);
  }
}

std::optional<bool> FakeWorkspace::activate_application(std::int32_t pid) {
  // A pid not in running gets nullopt and is not recorded as activated.
  if (std::find(running.begin(), running.end(), pid) == running.end()) {
    return std::nullopt;
  }
  activated.push_back(pid);
  return true;
}

bool FakeAccessibility::is_process_trusted_with_prompt() {
  if (!trusted) {
    ++prompts;
  }
  return trusted;
}

void FakeMicrophone::request_access(std::function<void(bool)> done) {
  ++requests_;
  // The status is set before done runs, so the callback already sees it; done runs on the calling
  // thread.
  status = grants ? MicrophoneStatus::Authorized : MicrophoneStatus::Denied;
  done(grants);
}

std::shared_ptr<Platform> FakePlatform::bundle() {
  // Shares the fakes' pointers, so the test sees what the code under test does through the bundle.
  auto p = std::make_shared<Platform>();
  p->pasteboard = pasteboard;
  p->make_keyboard = keyboard.factory();
  p->key_monitor = key_monitor;
  p->workspace = workspace;
  p->screens = screens;
  p->accessibility = accessibility;
  p->microphone = microphone;
  p->input_methods = input_methods;
  return p;
}

}  // namespace velloquent::platform::fake
