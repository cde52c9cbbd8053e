/*
 * Runs the application under WebKitWebDriver. start brings up the driver service, then a session
 * that launches exe with the automation flag, and records the first window handle as the main one.
 * switch_to_overlay and the destructor both rely on that handle: the first to find the other
 * window, the second to switch back before ending the session. wait_for polls a script every 50 ms
 * until its result settles.
 */
#include "driven_app.h"

#include <algorithm>

namespace velloquent::testing {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr std::string_view kAutomationFlag = "--automation";

// Errors, null and false keep polling. Any other value counts as settled, including 0 and the
// empty string.
bool settled(const WebDriverResult& value) {
  return value && !value->is_null() && !(value->is_boolean() && !value->get<bool>());
}

}  // namespace

std::expected<std::unique_ptr<DrivenApp>, std::string> DrivenApp::start(
    const std::string& exe, const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
    const std::filesystem::path& log) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<DrivenApp> app(new DrivenApp());
  auto service = WebDriverService::start({env, cwd, log});
  if (!service) return std::unexpected(service.error());
  app->service_ = std::move(*service);
  auto session = WebDriverSession::create(*app->service_, exe, {std::string(kAutomationFlag)});
  if (!session) return std::unexpected(session.error());
  app->session_ = std::move(*session);
  // The session starts in the main window, so the handle read right away is the main window's.
  auto handle = app->session_->window_handle();
  if (!handle) return std::unexpected("no main window handle: " + handle.error());
  app->main_handle_ = *handle;
  return app;
}

DrivenApp::~DrivenApp() {
  if (session_) {
    switch_to_main();
    session_->end();
  }
}

std::expected<std::string, std::string> DrivenApp::switch_to_overlay(std::chrono::milliseconds deadline) {
  std::string overlay;
  // This message stays if the handles were read but only the main one was listed.
  std::string last_error = "no second window appeared";
  const bool found = wait_until(
      [&] {
        auto handles = session_->window_handles();
        if (!handles) {
          last_error = handles.error();
          return false;
        }
        // With several extra windows, the first one listed that is not main is taken.
        const auto other =
            std::find_if(handles->begin(), handles->end(), [&](const std::string& h) { return h != main_handle_; });
        if (other == handles->end()) return false;
        overlay = *other;
        return true;
      },
      deadline, kPoll);
  if (!found) return std::unexpected(last_error);
  if (auto switched = session_->switch_to_window(overlay); !switched) return std::unexpected(switched.error());
  return overlay;
}

bool DrivenApp::switch_to_main() { return session_->switch_to_window(main_handle_).has_value(); }

WebDriverResult DrivenApp::wait_for(const std::string& script, std::chrono::milliseconds deadline) {
  // This value is returned only if the lambda never ran.
  WebDriverResult last = std::unexpected(std::string("not run"));
  wait_until(
      [&] {
        last = session_->execute(script);
        return settled(last);
      },
      deadline, kPoll);
  // A null or false value becomes an error that names the value and the script. A failed call
  // returns its own error unchanged.
  if (!settled(last) && last) return std::unexpected("still " + last->dump() + " for: " + script);
  return last;
}

}  // namespace velloquent::testing
