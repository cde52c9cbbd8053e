// What an input-method framework adds to a typing take: the typing road's calls to the frameworks
// (the probe, and with ibus' engine on the hold and the give-back) against the typing of the same
// take, on a real X server (Xvfb, US layout) and session bus. First with no framework running (the
// anchor: the same take as without an input method), then with an ibus-daemon of its own (fresh
// home, libpinyin as its global engine, stopped by pid), then with fcitx5 alone. Skips the
// framework rows with the reason when a daemon is missing. Goal: under 20 ms a take. Apart from the
// calls, a held engine goes back INPUT_METHOD_SETTLE after the last key: the paste thread waits
// that long, the main thread is free meanwhile.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "dictation/timings.h"
#include "doubles/gtk_thread_app.h"
#include "paste/paste.h"
#include "paste/typing_road.h"
#include "platform/linux/input_method_linux.h"
#include "platform/linux/x11_platform.h"
#include "support/ibus_daemon.h"
#include "support/process.h"
#include "support/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace vt = velloquent::testing;
namespace paste = velloquent::paste;

constexpr int kRounds = 10;
constexpr const char* kText = "Hello world, this is a test.";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Take {
  double input_method_ms = 0;  // probe, and hold and give back when held
  double probe_ms = 0;
  double hold_ms = 0;
  double back_ms = 0;
  double typing_ms = 0;
  paste::TypingRoad road = paste::TypingRoad::Typed;
};

// One typing take as the typing road runs it: the probe, the road, the hold around the typing.
Take take(velloquent::shell::App& app, velloquent::platform::InputMethods& methods) {
  Take t;
  auto start = Clock::now();
  const auto choice = paste::choose_typing_road(methods.probe());
  t.road = choice.road;
  t.probe_ms = ms_since(start);
  const auto hold_start = Clock::now();
  const bool held = choice.road == paste::TypingRoad::HeldOff && methods.hold_off(*choice.hold).has_value();
  t.hold_ms = ms_since(hold_start);
  t.input_method_ms += ms_since(start);
  start = Clock::now();
  if (choice.road != paste::TypingRoad::Pasted) {
    (void)paste::type_text_directly(app, kText);
  }
  t.typing_ms = ms_since(start);
  // The typing road lets the keys reach the engine before it goes back: a wait, not a call.
  if (held) std::this_thread::sleep_for(velloquent::dictation::INPUT_METHOD_SETTLE);
  start = Clock::now();
  if (held) (void)methods.give_back();
  t.back_ms = ms_since(start);
  t.input_method_ms += t.back_ms;
  return t;
}

// The median of each figure over the rounds.
Take rounds(velloquent::shell::App& app, velloquent::platform::InputMethods& methods) {
  std::vector<Take> takes;
  for (int r = 0; r < kRounds; ++r) {
    takes.push_back(take(app, methods));
  }
  const auto median = [&](double Take::*figure) {
    std::vector<double> v;
    for (const auto& t : takes) v.push_back(t.*figure);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(&Take::input_method_ms), median(&Take::probe_ms),  median(&Take::hold_ms),
          median(&Take::back_ms),         median(&Take::typing_ms), takes.back().road};
}

void row(const char* what, const Take& t, const Take& anchor) {
  const double added = t.input_method_ms - anchor.input_method_ms;
  fmt::print(
      "input method, {}: road {}, {:.2f} ms of framework calls a take against {:.2f} ms without a framework "
      "(added {:.2f} ms, goal < 20 ms; probe {:.2f}, hold {:.2f}, give back {:.2f}); typing the take {:.1f} ms: "
      "added / typing {:.3f}\n",
      what, paste::to_string(t.road), t.input_method_ms, anchor.input_method_ms, added, t.probe_ms, t.hold_ms,
      t.back_ms, t.typing_ms, added / t.typing_ms);
}

}  // namespace

int main() {
  vt::XSession session(vt::XSession::Options{.window_manager = false, .dbus = true});
  session.export_to_environment();
  // A home of its own, set before GLib first reads the folders: ibus' address file is found there.
  vt::TempDir home;
  auto env = session.environment();
  env["HOME"] = home.path().string();
  env["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
  env["XDG_CACHE_HOME"] = (home.path() / ".cache").string();
  env["XDG_DATA_HOME"] = (home.path() / ".local/share").string();
  for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
  for (const char* key : {"IBUS_ADDRESS", "GTK_IM_MODULE", "QT_IM_MODULE", "XMODIFIERS"}) ::unsetenv(key);
  velloquent::base::set_log_stdout(false);
  vt::GtkThreadApp app;
  app.state().manage<velloquent::platform::Platform>(velloquent::platform::x11::make_linux_platform());
  auto methods = velloquent::platform::linux_im::make_linux_input_methods(home.path() / "input-method-hold");

  fmt::print(
      "input method: a held engine goes back {} ms after the last key (a wait of the paste thread, not counted "
      "below)\n",
      velloquent::dictation::INPUT_METHOD_SETTLE.count());
  const auto anchor = rounds(app, *methods);
  fmt::print("input method, none running: road {}, {:.3f} ms of framework calls a take; typing the take {:.1f} ms\n",
             paste::to_string(anchor.road), anchor.input_method_ms, anchor.typing_ms);

  {
    vt::IbusDaemon ibus(env);
    if (!ibus.problem().empty() || !ibus.set_engine("libpinyin")) {
      fmt::print("input method, ibus: skipped: {}\n",
                 ibus.problem().empty() ? "libpinyin not available" : ibus.problem());
    } else {
      row("ibus with libpinyin on", rounds(app, *methods), anchor);
    }
  }
  // fcitx5 alone (it takes over ibus' address file while it runs): the probe a take makes under it.
  // Its engine is on only for a window of its own in front; that take is pasted, after the same
  // calls.
  if (vt::find_program("fcitx5").empty()) {
    fmt::print("input method, fcitx5: skipped: fcitx5 is not installed\n");
  } else {
    vt::Child::Options fo;
    fo.env = env;
    fo.stdout_file = home.path() / "fcitx5.log";
    fo.stderr_file = home.path() / "fcitx5.log";
    auto fcitx5 = vt::Child::spawn({"fcitx5"}, fo);
    const bool up = vt::wait_until(
        [&] {
          for (const auto& f : methods->probe().frameworks) {
            if (f.framework == velloquent::platform::InputFramework::Fcitx5) return true;
          }
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    if (!up) {
      fmt::print("input method, fcitx5: skipped: fcitx5 did not come up\n");
    } else {
      row("fcitx5 running, no window of its own in front", rounds(app, *methods), anchor);
    }
    fcitx5.stop();
  }
  velloquent::paste::give_back_borrowed_keys(app);
  return 0;
}
