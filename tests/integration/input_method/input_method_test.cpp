// The input-method adapter against real frameworks on a private X server and session bus: nothing
// found where nothing runs; ibus' engine (libpinyin) held off with the layout's engine and given
// back, left alone when the user switched meanwhile, and given back by the next start after its
// holder was killed; fcitx5's engine found on and off for the focused window; and frameworks that
// do not answer counted as such within their bound.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/input_method_linux.h"
#include "platform/linux/input_method_rules.h"
#include "support/ibus_daemon.h"
#include "support/process.h"
#include "support/x_session.h"

namespace velloquent::platform::linux_im {
namespace {

using namespace std::chrono_literals;
using velloquent::testing::Child;
using velloquent::testing::IbusDaemon;
using velloquent::testing::TempDir;
using velloquent::testing::wait_until;

// One X server, session bus and home for the whole program: GLib reads the home folders once.
struct Desktop {
  // An X server with a window manager and a session bus of its own; its environment is the base of
  // env.
  velloquent::testing::XSession session{{.window_manager = true, .dbus = true}};
  TempDir home;
  TempDir scratch;
  // The full environment given to child processes, also written into this process.
  std::map<std::string, std::string> env;

  // Home and XDG folders point into the temporary home, so fcitx5's profile and the frameworks'
  // state stay private to the run.
  Desktop() {
    env = session.environment();
    env["HOME"] = home.path().string();
    env["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    env["XDG_CACHE_HOME"] = (home.path() / ".cache").string();
    env["XDG_DATA_HOME"] = (home.path() / ".local/share").string();
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    // Variables inherited from the user's session are removed, so no outside ibus address or
    // input-module setting reaches the probes.
    for (const char* key : {"IBUS_ADDRESS", "GTK_IM_MODULE", "QT_IM_MODULE", "XMODIFIERS"}) ::unsetenv(key);
  }
};

// Stopped (with its X server and bus) when the program ends.
Desktop& desktop() {
  // Built on the first call, so a test that calls desktop() first has the environment set before
  // it makes an adapter.
  static Desktop d;
  return d;
}

// The record of a held engine; every adapter, the holding child's included, gets the same path, so
// a later adapter sees what an earlier one left.
std::filesystem::path record_file() { return desktop().scratch.path() / "input-method-hold"; }

// Returns a pointer into probe, valid only while probe lives, or nullptr when the framework is
// absent.
const FrameworkState* find(const InputMethodProbe& probe, InputFramework framework) {
  for (const auto& f : probe.frameworks) {
    if (f.framework == framework) return &f;
  }
  return nullptr;
}

TEST(InputMethodAdapter, NothingRunningIsNothingFound) {
  desktop();
  auto methods = make_linux_input_methods(record_file());
  // With no framework running the probe is empty; give_back with nothing held still succeeds, and
  // there is no left-over hold to report.
  EXPECT_EQ(methods->probe(), InputMethodProbe{});
  EXPECT_TRUE(methods->give_back().has_value());
  EXPECT_EQ(methods->give_back_left_over(), "");
}

TEST(InputMethodAdapter, IbusEngineIsHeldOffWithTheLayoutEngineAndGivenBack) {
  IbusDaemon ibus(desktop().env);
  // Skips when the ibus daemon cannot be started in this environment.
  if (!ibus.problem().empty()) GTEST_SKIP() << ibus.problem();
  ASSERT_TRUE(ibus.set_engine("libpinyin"));
  auto methods = make_linux_input_methods(record_file());
  const auto probe = methods->probe();
  ASSERT_EQ(probe.frameworks.size(), 1u);
  const auto& state = probe.frameworks[0];
  // ibus answered with no problem and libpinyin on; xkb:us::eng is the layout engine a hold
  // switches to.
  EXPECT_EQ(state, (FrameworkState{InputFramework::Ibus, true, "", true, "libpinyin", "xkb:us::eng"}));

  // hold_off switches ibus to the layout engine and writes a record naming this process, the
  // engine taken away and the one put in its place.
  ASSERT_TRUE(methods->hold_off(state).has_value());
  EXPECT_EQ(ibus.engine(), "xkb:us::eng");
  const auto record = decode_held_record(velloquent::testing::read_file(record_file()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, getpid());
  EXPECT_EQ(record->engine, "libpinyin");
  EXPECT_EQ(record->held_with, "xkb:us::eng");
  // Held off, the engine is a layout's: nothing more to hold.
  EXPECT_FALSE(methods->probe().frameworks.at(0).engine_on);
  EXPECT_FALSE(methods->hold_off(state).has_value());  // one hold at a time

  // give_back restores libpinyin and deletes the record.
  ASSERT_TRUE(methods->give_back().has_value());
  EXPECT_EQ(ibus.engine(), "libpinyin");
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_TRUE(methods->give_back().has_value());  // nothing held: nothing done
  EXPECT_EQ(ibus.engine(), "libpinyin");

  // The user switched engines during the hold: theirs stays.
  ASSERT_TRUE(methods->hold_off(state).has_value());
  // The user switches during the hold: the engine is no longer the one held with, so give_back
  // leaves it and still removes the record.
  ASSERT_TRUE(ibus.set_engine("xkb:fr::fra"));
  ASSERT_TRUE(methods->give_back().has_value());
  EXPECT_EQ(ibus.engine(), "xkb:fr::fra");
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST(InputMethodAdapter, EngineHeldByAKilledProcessGoesBackAtTheNextStartUnlessChangedSince) {
  IbusDaemon ibus(desktop().env);
  if (!ibus.problem().empty()) GTEST_SKIP() << ibus.problem();
  struct Case {
    const char* what;
    std::string changed_to;  // what the user set after the kill ("" nothing)
    std::string engine_after;
  };
  const Case cases[] = {
      {"still held", "", "libpinyin"},
      {"the user switched since", "xkb:fr::fra", "xkb:fr::fra"},
  };
  for (const auto& c : cases) {
    // Each case starts from libpinyin.
    ASSERT_TRUE(ibus.set_engine("libpinyin")) << c.what;
    Child::Options o;
    o.env = desktop().env;
    o.pipe_stdout = true;
    // The holding child uses the same record file and prints HELD once it holds ibus off.
    auto child = Child::spawn({HOLDING_CHILD, record_file().string()}, o);
    ASSERT_EQ(child.read_stdout_line(20s), std::optional<std::string>("HELD")) << c.what;
    ::kill(child.pid(), SIGKILL);
    ASSERT_TRUE(child.wait(10s)) << c.what;
    EXPECT_EQ(ibus.engine(), "xkb:us::eng") << c.what;
    if (!c.changed_to.empty()) {
      ASSERT_TRUE(ibus.set_engine(c.changed_to)) << c.what;
    }

    // Making the next adapter handles the left-over record: libpinyin comes back when ibus still
    // shows the layout engine, the user's choice stays otherwise; either way the left-over is
    // reported and the record is gone.
    auto next = make_linux_input_methods(record_file());
    EXPECT_NE(next->give_back_left_over(), "") << c.what;
    EXPECT_EQ(ibus.engine(), c.engine_after) << c.what;
    EXPECT_FALSE(std::filesystem::exists(record_file())) << c.what;
  }
}

TEST(InputMethodAdapter, FcitxEngineIsFoundOnAndOffForTheFocusedWindow) {
  if (velloquent::testing::find_program("fcitx5").empty()) GTEST_SKIP() << "fcitx5 is not installed";
  const auto config = std::filesystem::path(desktop().env.at("XDG_CONFIG_HOME")) / "fcitx5";
  std::filesystem::create_directories(config);
  // One group, Default, with keyboard-us and pinyin; activation is expected to turn pinyin on,
  // deactivation to leave keyboard-us.
  velloquent::testing::write_file(config / "profile",
                                  "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                                  "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                  "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n");
  Child::Options fo;
  fo.env = desktop().env;
  // Both streams go to one log, which is shown if fcitx5 never appears in a probe.
  fo.stdout_file = desktop().scratch.path() / "fcitx5.log";
  fo.stderr_file = desktop().scratch.path() / "fcitx5.log";
  auto fcitx5 = Child::spawn({"fcitx5"}, fo);
  auto methods = make_linux_input_methods(record_file());
  // Polled every 100 ms for up to 30 s while fcitx5 starts up.
  ASSERT_TRUE(wait_until([&] { return find(methods->probe(), InputFramework::Fcitx5) != nullptr; }, 30s, 100ms))
      << velloquent::testing::read_file(desktop().scratch.path() / "fcitx5.log");

  Child::Options co;
  co.env = desktop().env;
  // The client goes through fcitx's GTK module, so its input context lives in fcitx5; it prints
  // READY once up.
  co.env["GTK_IM_MODULE"] = "fcitx";
  co.pipe_stdout = true;
  auto client = Child::spawn({TEST_CLIENT}, co);
  ASSERT_TRUE(client.read_stdout_line(20s).value_or("").starts_with("READY"));

  // Calls a method on fcitx5's controller through gdbus; true only when gdbus exits 0 within 10 s.
  const auto controller = [&](const char* method) {
    Child::Options go;
    go.env = desktop().env;
    go.stdout_file = desktop().scratch.path() / "gdbus.out";
    auto call = Child::spawn({"gdbus", "call", "--session", "--dest", "org.fcitx.Fcitx5", "--object-path",
                              "/controller", "--method", std::string("org.fcitx.Fcitx.Controller1.") + method},
                             go);
    return call.wait(10s) == 0;
  };
  // Copies the fcitx5 state out of the probe, because find's pointer does not outlive the probe.
  const auto engine = [&] {
    const auto probe = methods->probe();
    const auto* f = find(probe, InputFramework::Fcitx5);
    return f ? std::optional<FrameworkState>(*f) : std::nullopt;
  };
  // The client's input context reaches fcitx5 once it has the focus.
  ASSERT_TRUE(wait_until([&] { return controller("Activate") && engine() && engine()->engine_on; }, 20s, 100ms));
  EXPECT_EQ(engine()->engine, "pinyin");
  ASSERT_TRUE(controller("Deactivate"));
  ASSERT_TRUE(wait_until([&] { return engine() && !engine()->engine_on; }, 10s));
  EXPECT_EQ(engine()->engine, "keyboard-us");
  // fcitx5 answers ibus' clients too, through an address file of its own: that is not ibus.
  EXPECT_EQ(find(methods->probe(), InputFramework::Ibus), nullptr);
  client.stop();
  fcitx5.stop();
}

// Owns fcitx5's name on the session bus and takes the controller's calls without ever answering.
class SilentFcitx {
 public:
  // Opens a bus-client connection of its own to the desktop's bus; if that fails connection_ stays
  // null and ok() is false.
  SilentFcitx() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        desktop().session.dbus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return;
    // Declares State and CurrentInputMethod on the controller interface, so calls to them reach
    // the handler instead of failing as unknown methods.
    static const char* xml =
        "<node><interface name='org.fcitx.Fcitx.Controller1'><method name='State'><arg type='i' direction='out'/>"
        "</method><method name='CurrentInputMethod'><arg type='s' direction='out'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The handler keeps each invocation without replying, so every call waits until its caller's
    // own timeout; property access is not served.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<SilentFcitx*>(self)->unanswered_.push_back(invocation); },
        nullptr,
        nullptr,
        {}};
    // Registered at /controller, the object path the adapter and gdbus calls use.
    g_dbus_connection_register_object(connection_, "/controller", info_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    // Requests fcitx5's well-known name with a 5000 ms timeout; the reply is only freed, whether
    // or not the name was granted.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.fcitx.Fcitx5", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~SilentFcitx() {
    // Kept invocations are released here without ever being answered.
    for (auto* invocation : unanswered_) g_object_unref(invocation);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info_) g_dbus_node_info_unref(info_);
  }
  bool ok() const { return connection_ != nullptr; }

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

TEST(InputMethodAdapter, FrameworksThatDoNotAnswerCountAsSuchWithinTheirBound) {
  desktop();
  // An ibus bus that takes the connection and never speaks.
  const auto socket_path = desktop().scratch.path() / "silent-ibus";
  // The socket listens but never accepts: a client's connection lands in the backlog and nothing
  // is read or written on it.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::setenv("IBUS_ADDRESS", ("unix:path=" + socket_path.string()).c_str(), 1);

  // fcitx5's name owned by a client that never answers the controller's calls, served meanwhile by
  // a loop of its own.
  GMainContext* context = g_main_context_new();
  // SilentFcitx is created with its own context as thread default, so its calls are dispatched on
  // that context, which the loop thread iterates.
  g_main_context_push_thread_default(context);
  auto silent = std::make_unique<SilentFcitx>();
  g_main_context_pop_thread_default(context);
  ASSERT_TRUE(silent->ok());
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    g_main_context_push_thread_default(context);
    while (!stop) g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(5ms);
    g_main_context_pop_thread_default(context);
  });

  // The probe runs on this thread while the loop thread keeps receiving fcitx5's calls and leaving
  // them unanswered.
  auto methods = make_linux_input_methods(record_file());
  const auto probe = methods->probe();
  const auto* fcitx5 = find(probe, InputFramework::Fcitx5);
  const auto* ibus = find(probe, InputFramework::Ibus);
  ASSERT_NE(fcitx5, nullptr);
  EXPECT_FALSE(fcitx5->answered);
  // The fcitx5 problem names the State call that got no answer.
  EXPECT_NE(fcitx5->problem.find("State"), std::string::npos) << fcitx5->problem;
  ASSERT_NE(ibus, nullptr);
  EXPECT_FALSE(ibus->answered);
  EXPECT_EQ(ibus->problem, "its bus did not answer within 250 ms");

  // The loop is joined before SilentFcitx is destroyed, so nothing is dispatched into it while it
  // closes; the context is released last.
  stop = true;
  loop.join();
  silent.reset();
  g_main_context_unref(context);
  ::unsetenv("IBUS_ADDRESS");
  ::close(listener);
}

}  // namespace
}  // namespace velloquent::platform::linux_im
