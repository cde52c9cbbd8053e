/*
 * Talks to ibus through libibus, running every call in the shared BoundedContext. connect finds
 * the daemon from IBUS_ADDRESS or from the address file, whose daemon must still exist. It keeps
 * one IBusBus until the address changes or the bus disconnects, and drops the cached engine list
 * along with it. probe reads the global engine. When that is an input engine rather than a layout
 * engine, probe loads the layout-engine list once per connection and picks the entry matching the
 * X server's locked XKB group, or else the engine's own layout. global_engine and
 * set_global_engine turn failures and timeouts into error text.
 */
#include "platform/linux/ibus_global_engine.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <ibus.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velloquent::platform::linux_im {

namespace {

// ibus lists all its engines (near a thousand layouts' among them) in one answer, read once a
// connection; it may take longer than a plain call.
constexpr auto kListTimeout = std::chrono::milliseconds(1000);

// `has` separates an answer with no engine from an engine whose fields are empty.
struct EngineAnswer {
  bool has = false;
  EngineLayout engine;
};

std::string text_of(const gchar* s) { return s ? s : ""; }

// With no global engine, or on an error reply, desc is null and `has` stays false. The error is
// kept in the slot.
void finish_get(GObject* source, GAsyncResult* result, AsyncSlot<EngineAnswer>& slot) {
  IBusEngineDesc* desc = ibus_bus_get_global_engine_async_finish(IBUS_BUS(source), result, &slot.error);
  if (desc) {
    slot.value.has = true;
    slot.value.engine = {text_of(ibus_engine_desc_get_name(desc)), text_of(ibus_engine_desc_get_layout(desc)),
                         text_of(ibus_engine_desc_get_layout_variant(desc))};
    g_object_unref(desc);
  }
}

void finish_set(GObject* source, GAsyncResult* result, AsyncSlot<bool>& slot) {
  slot.value = ibus_bus_set_global_engine_async_finish(IBUS_BUS(source), result, &slot.error);
}

// Keeps only the names is_layout_engine accepts, each with its layout and variant.
void finish_list(GObject* source, GAsyncResult* result, AsyncSlot<std::vector<EngineLayout>>& slot) {
  GList* list = ibus_bus_list_engines_async_finish(IBUS_BUS(source), result, &slot.error);
  for (GList* at = list; at; at = at->next) {
    auto* desc = IBUS_ENGINE_DESC(at->data);
    const auto name = text_of(ibus_engine_desc_get_name(desc));
    if (is_layout_engine(name)) {
      slot.value.push_back(
          {name, text_of(ibus_engine_desc_get_layout(desc)), text_of(ibus_engine_desc_get_layout_variant(desc))});
    }
    g_object_unref(desc);
  }
  g_list_free(list);
}

// The global engine, or nothing when ibus has not answered within the bound.
std::optional<EngineAnswer> ask_global_engine(BoundedContext& context, IBusBus* bus,
                                              std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<AsyncSlot<EngineAnswer>>();
  // The wait runs 50 ms past ibus' own call timeout, so ibus' timeout reply normally arrives
  // before the wait gives up.
  const bool done = context.run(
      [&] {
        ibus_bus_get_global_engine_async(bus, static_cast<gint>(timeout.count()), nullptr,
                                         finish_into_slot<EngineAnswer, finish_get>, slot_data(slot));
      },
      [&] { return slot->done; }, timeout + std::chrono::milliseconds(50));
  // Only a missed deadline gives nullopt. An error reply counts as answered, with `has` false.
  if (!done) return std::nullopt;
  return slot->value;
}

// Where the daemon's bus is: IBUS_ADDRESS, or the address file, whose daemon must still run.
std::string locate_daemon() {
  // A set IBUS_ADDRESS that does not look like a daemon address gives "" without falling back to
  // the file.
  if (const char* env = std::getenv("IBUS_ADDRESS"); env && *env) {
    return is_ibus_daemon_address(env) ? env : "";
  }
  const gchar* path = ibus_get_socket_path();
  if (!path) return {};
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const auto file = parse_ibus_address_file(text.str());
  // Only ESRCH marks the daemon as gone. EPERM still means the process exists.
  if (file.daemon_pid && *file.daemon_pid > 0 && kill(static_cast<pid_t>(*file.daemon_pid), 0) != 0 && errno == ESRCH) {
    return {};  // a file left by a daemon that is gone
  }
  return is_ibus_daemon_address(file.address) ? file.address : std::string();
}

// The X server's layout in force: the group locked now, from its XKB names.
std::optional<XkbLayout> x_layout(Display* d) {
  if (!d) return std::nullopt;
  std::optional<XkbLayout> out;
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  // With only_if_exists True, a server that never had the property returns None instead of
  // creating the atom. The value is count bytes of 8-bit text.
  if (names != None &&
      XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &rest,
                         &data) == Success &&
      data && format == 8) {
    XkbStateRec state{};
    // If the XKB state cannot be read, group 0 is used.
    const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    out = layout_of_group(std::string_view(reinterpret_cast<const char*>(data), count), group);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

IbusGlobalEngine::IbusGlobalEngine(BoundedContext& context, std::chrono::milliseconds timeout)
    : context_(context), timeout_(timeout) {
  // ibus_init runs once per process, however many instances are made.
  static std::once_flag types;
  std::call_once(types, [] { ibus_init(); });
}

IbusGlobalEngine::~IbusGlobalEngine() {
  if (bus_) g_object_unref(bus_);
  // The display is opened lazily by probe and kept until now.
  if (display_) XCloseDisplay(display_);
}

std::string IbusGlobalEngine::address() { return locate_daemon(); }

IBusBus* IbusGlobalEngine::connect(std::string& problem) {
  const auto where = locate_daemon();
  // The connection is dropped when the daemon now sits at another address or the bus is no longer
  // connected. engines_ is dropped too, since it was read over the old connection.
  if (bus_ && (where != bus_address_ || !ibus_bus_is_connected(bus_))) {
    g_object_unref(bus_);
    bus_ = nullptr;
    engines_.reset();
  }
  // With no daemon, this returns nullptr and leaves `problem` empty. Callers map that to "ibus
  // does not run".
  if (where.empty()) return nullptr;
  if (bus_) return bus_;
  IBusBus* bus = nullptr;
  // ibus_bus_new_async returns at once and done() waits for it to report connected. On timeout the
  // unconnected bus is released.
  const bool connected =
      context_.run([&] { bus = ibus_bus_new_async(); }, [&] { return bus && ibus_bus_is_connected(bus); }, timeout_);
  if (!connected) {
    if (bus) g_object_unref(bus);
    problem = fmt::format("its bus did not answer within {} ms", timeout_.count());
    return nullptr;
  }
  bus_ = bus;
  bus_address_ = where;
  return bus_;
}

std::expected<std::string, std::string> IbusGlobalEngine::global_engine() {
  std::string problem;
  IBusBus* bus = connect(problem);
  if (!bus) return std::unexpected(problem.empty() ? std::string("ibus does not run") : problem);
  const auto answer = ask_global_engine(context_, bus, timeout_);
  if (!answer) return std::unexpected(fmt::format("no global engine within {} ms", timeout_.count()));
  // With no engine set yet the answer is an error: no engine at all.
  return answer->has ? answer->engine.name : std::string();
}

std::expected<void, std::string> IbusGlobalEngine::set_global_engine(const std::string& name) {
  std::string problem;
  IBusBus* bus = connect(problem);
  if (!bus) return std::unexpected(problem.empty() ? std::string("ibus does not run") : problem);
  auto slot = std::make_shared<AsyncSlot<bool>>();
  const bool done = context_.run(
      [&] {
        ibus_bus_set_global_engine_async(bus, name.c_str(), static_cast<gint>(timeout_.count()), nullptr,
                                         finish_into_slot<bool, finish_set>, slot_data(slot));
      },
      [&] { return slot->done; }, timeout_ + std::chrono::milliseconds(50));
  if (!done)
    return std::unexpected(fmt::format("setting the global engine {} took over {} ms", name, timeout_.count()));
  // A false result is reported with ibus' error message when there is one, otherwise as "refused".
  if (!slot->value) {
    return std::unexpected(
        fmt::format("setting the global engine {} failed: {}", name, slot->error ? slot->error->message : "refused"));
  }
  return {};
}

const std::vector<EngineLayout>* IbusGlobalEngine::layout_engines(IBusBus* bus) {
  // Only a successful listing is cached. A timeout or error leaves engines_ empty, so the next
  // call asks again.
  if (!engines_) {
    auto list = std::make_shared<AsyncSlot<std::vector<EngineLayout>>>();
    const bool listed = context_.run(
        [&] {
          ibus_bus_list_engines_async(bus, static_cast<gint>(kListTimeout.count()), nullptr,
                                      finish_into_slot<std::vector<EngineLayout>, finish_list>, slot_data(list));
        },
        [&] { return list->done; }, kListTimeout + std::chrono::milliseconds(50));
    // An error counts as failure even if part of the list was collected.
    if (!listed || list->error) return nullptr;
    engines_ = std::move(list->value);
  }
  return &*engines_;
}

void IbusGlobalEngine::warm_up() {
  std::string problem;
  if (IBusBus* bus = connect(problem)) (void)layout_engines(bus);
}

std::optional<FrameworkState> IbusGlobalEngine::probe() {
  std::string problem;
  IBusBus* bus = connect(problem);
  FrameworkState state;
  state.framework = InputFramework::Ibus;
  if (!bus) {
    if (problem.empty()) return std::nullopt;
    state.answered = false;
    state.problem = problem;
    return state;
  }
  const auto answer = ask_global_engine(context_, bus, timeout_);
  if (!answer) {
    state.answered = false;
    state.problem = fmt::format("no global engine within {} ms", timeout_.count());
    return state;
  }
  const auto& engine = answer->engine;
  state.engine = engine.name;
  // The engine counts as on only when it is named and is not a layout engine. Otherwise probe
  // returns without reading the list or the layout.
  state.engine_on = answer->has && !engine.name.empty() && !is_layout_engine(engine.name);
  if (!state.engine_on) return state;

  if (!layout_engines(bus)) {
    // Known on, but with nothing known to hold it off with: the road pastes.
    state.problem = fmt::format("no list of its engines within {} ms", kListTimeout.count());
    return state;
  }
  // The layout the X server has in force; failing that, the one the engine itself asks for.
  // One connection for every take: opening one costs more than the rest of the probe.
  if (!display_) display_ = XOpenDisplay(nullptr);
  // x_layout returns nullopt when no display could be opened.
  auto layout = x_layout(display_);
  // An engine layout of "default" is treated as naming no layout.
  if (!layout && !engine.layout.empty() && engine.layout != "default") {
    layout = XkbLayout{engine.layout, engine.variant};
  }
  // With no layout known, layout_engine stays empty. hold_off then refuses to hold this state.
  if (layout) state.layout_engine = layout_engine_for(*engines_, *layout);
  return state;
}

}  // namespace velloquent::platform::linux_im
