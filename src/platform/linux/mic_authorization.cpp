/*
 * Reports microphone access as granted when a short-lived client connection to the sound server
 * reaches the ready state within two seconds, and as denied otherwise. Each status query and each
 * access request builds a fresh main loop and context, polls them in 20 ms steps and frees both on
 * return through the unique_ptr deleters.
 */
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>

#include "platform/linux/x11_permissions.h"

namespace velloquent::platform::x11 {

namespace {

// How long the sound server may take to accept a connection.
constexpr auto kConnectTimeout = std::chrono::seconds(2);
// One wait of the connection loop.
constexpr int kIterateMs = 20;

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextUnref {
  // Disconnect comes before the unref so that a connection still being attempted is ended, not
  // left running.
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

// Whether a client connection to the sound server becomes ready.
bool sound_server_answers() {
  std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  if (!loop) {
    return false;
  }
  std::unique_ptr<pa_context, ContextUnref> context(pa_context_new(pa_mainloop_get_api(loop.get()), "velloquent"));
  // NOAUTOSPAWN: no server is launched when none runs, so a missing server reads as denied.
  if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) {
      return true;
    }
    // A failed or terminated context ends the wait at once instead of waiting out the two seconds.
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return false;
    }
    pa_mainloop_prepare(loop.get(), kIterateMs * 1000);
    pa_mainloop_poll(loop.get());
    pa_mainloop_dispatch(loop.get());
  }
  return false;
}

class SoundServerMicrophone final : public Microphone {
 public:
  MicrophoneStatus authorization_status() override {
    return sound_server_answers() ? MicrophoneStatus::Authorized : MicrophoneStatus::Denied;
  }
  void request_access(std::function<void(bool)> done) override {
    // done runs before request_access returns, and no prompt is shown.
    done(authorization_status() == MicrophoneStatus::Authorized);
  }
};

}  // namespace

std::shared_ptr<Microphone> make_sound_server_microphone() { return std::make_shared<SoundServerMicrophone>(); }

}  // namespace velloquent::platform::x11
