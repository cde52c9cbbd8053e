/*
 * Reports whether fcitx5 runs on the session bus and whether its engine is on, with every call
 * bounded by the timeout. probe gets the connection from session_bus, which connects
 * asynchronously through the shared BoundedContext and keeps that connection across probes until
 * it closes. probe then asks the bus daemon whether fcitx5's name has an owner, and only then asks
 * the controller for State and CurrentInputMethod, which fcitx_engine_on combines. No bus or no
 * owner gives nullopt; a failed or late call gives a state marked unanswered, carrying the problem
 * text.
 */
#include "platform/linux/fcitx5_controller.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/input_method_rules.h"

namespace velloquent::platform::linux_im {

namespace {

constexpr const char* kName = "org.fcitx.Fcitx5";
constexpr const char* kPath = "/controller";
constexpr const char* kInterface = "org.fcitx.Fcitx.Controller1";

// Runs inside finish_into_slot, which sets the slot's done flag after this returns. It stores
// either the connection or the GError in the slot.
void finish_bus(GObject*, GAsyncResult* result, AsyncSlot<GDBusConnection*>& slot) {
  slot.value = g_bus_get_finish(result, &slot.error);
}

// Whether the session has a bus to look on: without one, GIO would try to launch one.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// A method call bounded by the timeout; the reply, or nullptr with `problem` set.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type, std::chrono::milliseconds timeout, std::string& problem) {
  GError* error = nullptr;
  // NO_AUTO_START keeps a probe from launching the service through bus activation. Passing the
  // reply type makes GDBus reject a reply of another shape, so the g_variant_get calls in probe
  // can rely on it.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
  // The problem names the method, for example "State failed: <message>". The GError is freed here
  // because callers only get the text.
  if (!reply) {
    problem = fmt::format("{} failed: {}", method, error ? error->message : "no reply");
    if (error) g_error_free(error);
  }
  return reply;
}

}  // namespace

Fcitx5Controller::Fcitx5Controller(BoundedContext& context, std::chrono::milliseconds timeout)
    : context_(context), timeout_(timeout) {}

Fcitx5Controller::~Fcitx5Controller() {
  if (bus_) g_object_unref(bus_);
}

GDBusConnection* Fcitx5Controller::session_bus(std::string& problem) {
  // An open cached connection is reused. A closed one is released and replaced by a new
  // connection.
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  // Returns with `problem` left empty, which probe reads as "no fcitx5" rather than as a failure.
  if (!session_bus_known()) return nullptr;
  // The slot is shared with the callback's own holder. A completion that arrives after the timeout
  // therefore writes into memory that is still alive.
  auto slot = std::make_shared<AsyncSlot<GDBusConnection*>>();
  const bool done = context_.run(
      [&] { g_bus_get(G_BUS_TYPE_SESSION, nullptr, finish_into_slot<GDBusConnection*, finish_bus>, slot_data(slot)); },
      [&] { return slot->done; }, timeout_);
  if (!done) {
    problem = fmt::format("the session bus did not answer within {} ms", timeout_.count());
    return nullptr;
  }
  // Ownership of the connection moves to bus_, which the destructor releases.
  bus_ = slot->value;
  slot->value = nullptr;
  return bus_;
}

std::optional<FrameworkState> Fcitx5Controller::probe() {
  std::string problem;
  GDBusConnection* bus = session_bus(problem);
  FrameworkState state;
  state.framework = InputFramework::Fcitx5;
  if (!bus) {
    // An empty problem means there is no session bus at all, so fcitx5 counts as not running.
    if (problem.empty()) return std::nullopt;
    state.answered = false;
    state.problem = problem;
    return state;
  }
  GVariant* owned = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", kName), "(b)", timeout_, problem);
  if (!owned) {
    state.answered = false;
    state.problem = problem;
    return state;
  }
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  // A name without an owner means fcitx5 does not run. That is not an error.
  if (!has_owner) return std::nullopt;

  GVariant* current = call(bus, kName, kPath, kInterface, "State", nullptr, "(i)", timeout_, problem);
  // CurrentInputMethod is asked only after State answered. `problem` therefore names whichever
  // call failed first.
  GVariant* method =
      current ? call(bus, kName, kPath, kInterface, "CurrentInputMethod", nullptr, "(s)", timeout_, problem) : nullptr;
  if (!current || !method) {
    if (current) g_variant_unref(current);
    state.answered = false;
    state.problem = problem;
    return state;
  }
  gint32 value = 0;
  g_variant_get(current, "(i)", &value);
  const gchar* name = nullptr;
  // "&s" borrows the string from `method`, so it is copied into state.engine before `method` is
  // released below.
  g_variant_get(method, "(&s)", &name);
  state.engine = name ? name : "";
  state.engine_on = fcitx_engine_on(value, state.engine);
  g_variant_unref(current);
  g_variant_unref(method);
  return state;
}

}  // namespace velloquent::platform::linux_im
