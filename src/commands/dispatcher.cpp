/*
 * Maps each command name to a body and runs that body where its work belongs. table builds a
 * name-to-Command map once: synchronous bodies run on the CommandLane inside guarded, which turns
 * a thrown exception into error text, and asynchronous bodies are posted to the runtime and answer
 * through their Reply later. Bodies take managed state through managed, read arguments through
 * CallArgs, and shape answers as JSON text: null, true or false, a quoted string, or compact JSON.
 * register_commands must run first, because it places the services and the lane that
 * invoke_handler looks up.
 */
#include "commands/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "audio/recorder.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "commands/lane.h"
#include "commands/retry.h"
#include "commands/task.h"
#include "commands/web_window.h"
#include "history/history.h"
#include "settings/command_args.h"
#include "settings/settings.h"
#include "shell/launch_at_login.h"
#include "updater/updater.h"

namespace velloquent::commands {

namespace {

using shell::CommandResult;
using nlohmann::json;

// Rethrowing is the only way to reach the message inside an exception_ptr; anything that is not a
// std::exception is reported as kUnknownFailure.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownFailure);
  }
}

// Reply shaping.
CommandResult null_reply() { return std::string("null"); }
// A successful void outcome becomes the JSON literal null; a failure passes its text through
// unchanged.
CommandResult shape(const std::expected<void, std::string>& done) {
  return done ? null_reply() : CommandResult(std::unexpected(done.error()));
}
CommandResult shape(bool value) { return std::string(value ? "true" : "false"); }
CommandResult json_string(const std::string& text) {
  // Encodes the text as a JSON string literal, quotes and escapes included, replacing invalid
  // UTF-8 instead of throwing.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

template <class T>
using Expected = std::expected<T, std::string>;

// The state fields a body takes, by the names the error text uses.
Expected<std::shared_ptr<history::HistoryManager>> history_of(const CallArgs& a) {
  return managed<history::HistoryManager>(a.call().app, "history", a.call().name);
}
Expected<std::shared_ptr<shell::LaunchAtLogin>> manager_of(const CallArgs& a) {
  return managed<shell::LaunchAtLogin>(a.call().app, "manager", a.call().name);
}
Expected<std::shared_ptr<audio::AudioRecorder>> recorder_of(const CallArgs& a) {
  return managed<audio::AudioRecorder>(a.call().app, "recorder", a.call().name);
}

// Declares var from expr and, on failure, returns its error from the enclosing lambda, so it is
// usable only in bodies that return CommandResult.
#define VQ_TRY(var, expr)                                           \
  auto var = (expr);                                                \
  if (!var) return CommandResult(std::unexpected(var.error()))

using SyncBody = std::function<CommandResult(const CallArgs&)>;
// An asynchronous body answers through its reply once its task is done.
using AsyncBody = std::function<void(std::shared_ptr<const CallArgs>, shell::Reply)>;

// In this table each name sets exactly one of the two fields; invoke_handler takes async whenever
// it is set.
struct Command {
  SyncBody sync;
  AsyncBody async;
};

const std::map<std::string_view, Command>& table() {
  // The function-local static is built once, even under concurrent first calls, and its
  // string_view keys point at literals that live for the whole program.
  static const std::map<std::string_view, Command> commands = [] {
    std::map<std::string_view, Command> t;
    // t[name] default-constructs the entry, so each helper fills only its own field.
    const auto sync = [&t](std::string_view name, SyncBody body) { t[name].sync = std::move(body); };
    const auto async = [&t](std::string_view name, AsyncBody body) { t[name].async = std::move(body); };

    sync("get_history", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(history, history_of(a));
      auto entries = get_history(**history);
      if (!entries) return std::unexpected(entries.error());
      return history::to_json(*entries);
    });
    sync("get_settings", [](const CallArgs&) -> CommandResult { return settings::to_compact_json(settings::get_settings()); });
    sync("clear_history", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(history, history_of(a));
      return shape(clear_history(**history));
    });
    sync("save_settings", [](const CallArgs& a) -> CommandResult {
      // The record is read from the argument's own text, by the file's rules.
      auto record = a.call().bytes_payload
                        ? Expected<settings::AppSettings>(std::unexpected(a.invalid(
                              "settings", "command save_settings expected a value for key settings but the IPC "
                                          "call used a bytes payload")))
                        : settings::decode_save_settings_args_text(a.call().args_json);
      if (!record) return std::unexpected(record.error());
      save_settings(a.call().app, *record);
      return null_reply();
    });
    sync("pause_shortcut", [](const CallArgs& a) -> CommandResult {
      pause_shortcut(a.call().app);
      return null_reply();
    });
    // The history state is checked before any work starts; the completion maps success to null and
    // passes the failure text on.
    async("clear_all_data", [](std::shared_ptr<const CallArgs> a, shell::Reply reply) {
      auto history = history_of(*a);
      if (!history) return reply(std::unexpected(history.error()));
      clear_all_data(a->call().app, *history,
                     [reply](std::expected<void, std::string> done) { reply(shape(done)); });
    });
    sync("resume_shortcut", [](const CallArgs& a) -> CommandResult {
      resume_shortcut(a.call().app);
      return null_reply();
    });
    sync("open_web_window", [](const CallArgs& a) -> CommandResult {
      open_web_window(a.call().app);
      return null_reply();
    });
    sync("get_ai_services", [](const CallArgs&) -> CommandResult { return settings::to_compact_json(get_ai_services()); });
    sync("get_ui_language", [](const CallArgs&) -> CommandResult { return json_string(get_ui_language()); });
    sync("set_ui_language", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(language, a.text("language"));
      set_ui_language(a.call().app, *language);
      return null_reply();
    });
    sync("check_microphone", [](const CallArgs& a) -> CommandResult { return shape(check_microphone(a.call().app)); });
    sync("initialize_enigo", [](const CallArgs& a) -> CommandResult { return shape(initialize_enigo(a.call().app)); });
    async("check_for_update", [](std::shared_ptr<const CallArgs> a, shell::Reply reply) {
      // The coroutine runs on the runtime. Its completion receives an exception_ptr if the
      // coroutine threw, otherwise the outcome; a found version answers as a quoted string and no
      // update answers null.
      boost::asio::co_spawn(
          a->call().app.runtime(), updater::check_for_update(a->call().app),
          [a, reply](std::exception_ptr failure, std::expected<std::optional<std::string>, std::string> version) {
            if (failure) return reply(std::unexpected(failure_text(failure)));
            if (!version) return reply(std::unexpected(version.error()));
            reply(*version ? json_string(**version) : null_reply());
          });
    });
    sync("navigate_webview", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(url, a.text("url"));
      navigate_webview(a.call().app, *url);
      return null_reply();
    });
    sync("restart_to_update", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(recorder, recorder_of(a));
      return shape(updater::restart_to_update(a.call().app, **recorder));
    });
    sync("request_autostart", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(manager, manager_of(a));
      auto done = request_autostart(**manager);
      if (!done) return std::unexpected(done.error());
      return shape(*done);
    });
    sync("request_microphone", [](const CallArgs& a) -> CommandResult { return shape(request_microphone(a.call().app)); });
    sync("check_accessibility", [](const CallArgs& a) -> CommandResult { return shape(check_accessibility(a.call().app)); });
    async("retry_transcription", [](std::shared_ptr<const CallArgs> a, shell::Reply reply) {
      auto history = history_of(*a);
      if (!history) return reply(std::unexpected(history.error()));
      // The state is checked before the id, so a missing manager is reported ahead of a bad
      // argument; either failure replies at once without starting a retry.
      auto id = a->integer("id");
      if (!id) return reply(std::unexpected(id.error()));
      retry_transcription(a->call().app, *history, *id, [reply](std::expected<std::string, std::string> text) {
        reply(text ? json_string(*text) : CommandResult(std::unexpected(text.error())));
      });
    });
    sync("get_launch_at_login", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(manager, manager_of(a));
      auto enabled = get_launch_at_login(**manager);
      if (!enabled) return std::unexpected(enabled.error());
      return shape(*enabled);
    });
    sync("set_launch_at_login", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(manager, manager_of(a));
      // The manager is fetched first, so when both are wrong the caller sees the state error.
      VQ_TRY(enabled, a.boolean("enabled"));
      return shape(set_launch_at_login(**manager, *enabled));
    });
    sync("delete_history_entry", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(history, history_of(a));
      VQ_TRY(id, a.integer("id"));
      return shape(delete_history_entry(**history, *id));
    });
    sync("update_tray_icon_cmd", [](const CallArgs& a) -> CommandResult {
      update_tray_icon_cmd(a.call().app);
      return null_reply();
    });
    sync("close_web_window_cmd", [](const CallArgs& a) -> CommandResult {
      close_web_window_cmd(a.call().app);
      return null_reply();
    });
    sync("request_accessibility", [](const CallArgs& a) -> CommandResult {
      return shape(request_accessibility(a.call().app));
    });
    sync("save_overlay_position", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(x, a.number("x"));
      VQ_TRY(y, a.number("y"));
      save_overlay_position(a.call().app, *x, *y);
      return null_reply();
    });
    sync("resize_content_webview", [](const CallArgs& a) -> CommandResult {
      VQ_TRY(width, a.number("width"));
      VQ_TRY(height, a.number("height"));
      // The key is camelCase, unlike the snake_case command names.
      VQ_TRY(sidebar, a.number("sidebarWidth"));
      resize_content_webview(a.call().app, *width, *height, *sidebar);
      return null_reply();
    });
    return t;
  }();
  return commands;
}

#undef VQ_TRY

// A body's exception becomes its error text.
template <class F>
CommandResult guarded(F&& body) {
  // Catching everything keeps an exception from leaving the lane's work item and reaching the lane
  // thread.
  try {
    return body();
  } catch (...) {
    return std::unexpected(failure_text(std::current_exception()));
  }
}

}  // namespace

bool invoke_handler(const shell::CommandCall& call, shell::Reply reply) {
  const auto it = table().find(call.name);
  if (it == table().end()) return false;
  const Command& command = it->second;
  // The work runs after this function returns, so it keeps its own copy of the call; each CallArgs
  // built from it refers to that copy.
  auto owned = std::make_shared<shell::CommandCall>(call);
  shell::App& app = call.app;
  if (command.async) {
    // The task starts on the runtime; its steps that wait run where they may wait.
    auto body = command.async;
    // Held by shared pointer so every copy of the closures calls one and the same reply object.
    auto answer = std::make_shared<shell::Reply>(std::move(reply));
    boost::asio::post(app.runtime(), [owned, body, answer] {
      try {
        body(std::make_shared<const CallArgs>(*owned),
             [owned, answer](CommandResult result) { (*answer)(std::move(result)); });
      } catch (...) {
        (*answer)(std::unexpected(failure_text(std::current_exception())));
      }
    });
    return true;
  }
  auto lane = app.state().get<CommandLane>();
  // A known name is still claimed (true) and is answered with an error when no lane is managed.
  if (!lane) {
    reply(std::unexpected(std::string("The command lane is not running")));
    return true;
  }
  auto body = command.sync;
  lane->post([owned, body, reply] {
    reply(guarded([&] {
      // The arguments are parsed on the lane inside guarded, so parsing runs off the caller's
      // thread and any throw from it is caught as well.
      const CallArgs args(*owned);
      return body(args);
    }));
  });
  return true;
}

void resume_shortcuts_after_page_calls(shell::App& app) {
  if (auto lane = app.state().get<CommandLane>()) {
    // Posted behind everything already queued, so calls from the page that has gone away run
    // before the resume.
    lane->post([&app] { resume_shortcut_for_new_page(app); });
  }
}

void register_commands(shell::App& app, CommandServices services) {
  // The lane is placed before any name is entered, so no handler can run without finding it.
  app.state().manage(std::make_shared<CommandServices>(std::move(services)));
  app.state().manage(std::make_shared<CommandLane>());
  for (const auto name : kCommandNames) {
    // Every name shares one handler that dispatches on call.name; the bool is discarded because
    // each entered name is in the table.
    app.commands().add_replying(std::string(name), [](const shell::CommandCall& call, shell::Reply reply) {
      (void)invoke_handler(call, std::move(reply));
    });
  }
}

}  // namespace velloquent::commands
