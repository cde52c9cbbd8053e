/*
 * Carries calls from a page to the native side and answers back. The injected page script posts
 * each invoke as JSON tagged with a per-document nonce through a DOM event, and the isolated-world
 * script forwards it. decode_bridge_call turns that text into a BridgeCall. handle_bridge_call
 * runs window and clipboard operations itself and sends every other name to the command table,
 * answering through a wrapper that lets only the first reply through. Replies and events go back
 * to the page as one of two fixed function bodies, and reply_value and event_payload re-serialise
 * the JSON they carry.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <memory>

#include "shell/app.h"

namespace velloquent::shell {

namespace {

using nlohmann::json;

// The early return stops a second injection from replacing the pending and listener maps. doc is a
// hex nonce of four random 32-bit words, and __reply drops any reply naming another. invoke sends
// undefined args as '{}', bytes only as a flag, and a value JSON.stringify turns into undefined (a
// function, say) as 'null'. dispatch copies each listener set first, so unlistening inside a
// listener does not disturb the loop. __event holds events of a name never listened to, dropping
// the oldest past 32; once listen marks it heard, later events still join that queue until the
// zero-delay flush, keeping their order.
constexpr std::string_view kScript = R"JS((function () {
  if (window.__VELLOQUENT__) { return; }
  var CALL_EVENT = 'velloquent:bridge-call';
  var HELD_PER_EVENT = 32;
  var doc = (function () {
    var words = new Uint32Array(4);
    window.crypto.getRandomValues(words);
    return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('');
  })();
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var heard = new Set();
  var held = new Map();
  var nextListener = 1;
  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message;
      try {
        message = { id: id, doc: doc, cmd: String(cmd) };
        if (isBytes(args)) { message.bytes = true; } else { message.args = args === undefined ? '{}' : JSON.stringify(args); }
        if (message.args === undefined && !message.bytes) { message.args = 'null'; }
        message = JSON.stringify(message);
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: message }));
    });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) { return; }
    Array.from(set.values()).forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function listen(event, fn) {
    var id = nextListener++;
    if (!listeners.has(event)) { listeners.set(event, new Map()); }
    listeners.get(event).set(id, fn);
    if (!heard.has(event)) {
      heard.add(event);
      if (held.has(event)) {
        // Events that came before the first listener follow once the caller has its unlisten.
        setTimeout(function () {
          var queue = held.get(event) || [];
          held.delete(event);
          queue.forEach(function (payload) { dispatch(event, payload); });
        }, 0);
      }
    }
    return Promise.resolve(function () {
      var set = listeners.get(event);
      if (set) { set.delete(id); }
    });
  }
  window.__VELLOQUENT__ = {
    invoke: invoke,
    listen: listen,
    window: {
      startDragging: function () { return invoke('plugin:window|start_dragging'); },
      outerPosition: function () { return invoke('plugin:window|outer_position'); },
      scaleFactor: function () { return invoke('plugin:window|scale_factor'); },
      onMoved: function (fn) { return listen('velloquent://window-moved', fn); }
    },
    clipboard: {
      writeText: function (text) { return invoke('plugin:clipboard|write_text', { text: String(text) }); }
    },
    __reply: function (callDoc, id, ok, payload) {
      if (callDoc !== doc) { return; }
      var p = pending.get(id);
      if (!p) { return; }
      pending.delete(id);
      if (ok) { p.resolve(payload); } else { p.reject(payload); }
    },
    __event: function (event, payload) {
      if (held.has(event)) {
        var queue = held.get(event);
        queue.push(payload);
        if (!heard.has(event) && queue.length > HELD_PER_EVENT) { queue.shift(); }
        return;
      }
      if (!heard.has(event)) { held.set(event, [payload]); return; }
      dispatch(event, payload);
    }
  };
})();
)JS";

// Runs in the isolated world. It listens in the capture phase on document and forwards only a
// string detail of the call event to the native message handler. It does nothing when that handler
// is absent.
constexpr std::string_view kWorldScript = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velloquent;
  if (!handler) { return; }
  document.addEventListener('velloquent:bridge-call', function (e) {
    if (typeof e.detail === 'string') { handler.postMessage(e.detail); }
  }, true);
})();
)JS";

// Compact dump with no indent that keeps non-ASCII characters as UTF-8; error_handler_t::replace
// puts U+FFFD in place of invalid UTF-8 rather than throwing.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string app_url(std::string_view path) {
  std::string p(path.empty() ? "/" : path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  return fmt::format("{}://{}{}", kAppScheme, kAppHost, p);
}

bool is_app_origin(std::string_view uri) {
  const std::string prefix = fmt::format("{}://{}", kAppScheme, kAppHost);
  if (!uri.starts_with(prefix)) return false;
  const auto rest = uri.substr(prefix.size());
  // "velloquent://localhost.evil/" or "velloquent://localhost:1@x" are other hosts.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view bridge_script() { return kScript; }
std::string_view bridge_world_script() { return kWorldScript; }

std::expected<BridgeCall, std::string> decode_bridge_call(std::string_view message) {
  // Parses with exceptions off, so malformed text comes back discarded instead of throwing.
  const json doc = json::parse(message, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::unexpected(std::string("Bridge message is not a JSON object"));
  }
  const auto id = doc.find("id");
  // The id must be a non-negative integer, so -1, 1.5 or "1" are refused.
  if (id == doc.end() || !id->is_number_unsigned()) {
    return std::unexpected(std::string("Bridge message has no call id"));
  }
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) {
    return std::unexpected(std::string("Bridge message has no command name"));
  }
  BridgeCall call;
  call.id = id->get<std::uint64_t>();
  call.cmd = cmd->get<std::string>();
  // The nonce is optional; without a string doc the call carries an empty document.
  if (const auto nonce = doc.find("doc"); nonce != doc.end() && nonce->is_string()) {
    call.document = nonce->get<std::string>();
  }
  // A bytes call returns before args is looked at, leaving args_json empty.
  if (const auto bytes = doc.find("bytes"); bytes != doc.end() && bytes->is_boolean() && bytes->get<bool>()) {
    call.bytes = true;
    return call;
  }
  const auto args = doc.find("args");
  if (args == doc.end()) {
    call.args_json = "{}";
  } else if (args->is_string()) {
    // The text as the page wrote it: the argument readers see its member order and repeated keys.
    call.args_json = args->get<std::string>();
    // This only checks the syntax; the argument readers parse the kept text again.
    if (!json::accept(call.args_json)) {
      return std::unexpected(std::string("Bridge message arguments are not JSON"));
    }
  } else {
    // A JSON value in place of text, such as {"text":"a"}, is serialised back into text.
    call.args_json = json_text(*args);
  }
  return call;
}

ReplyValue reply_value(const CommandResult& result) {
  // The error text goes as a JSON string, so an error boom becomes {false, "\"boom\""}.
  if (!result) return {false, json_text(result.error())};
  // A successful answer is parsed and dumped again, so a command answering {"a": 1} reaches the
  // page as {"a":1}.
  const json value = json::parse(*result, nullptr, false);
  if (value.is_discarded()) return {false, json_text("The command answered with invalid JSON")};
  return {true, json_text(value)};
}

std::optional<std::string> event_payload(std::string_view payload_json) {
  // Uses the same re-serialisation as a reply, so the body's JSON.parse gets compact text.
  const json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return std::nullopt;
  return json_text(payload);
}

namespace {

// Each body answers how the delivery went (kDelivered, or what kept it from the page's bridge) and
// never throws: an exception's message would quote the payload it failed on.
constexpr std::string_view kEventBody =
    "if (!window.__VELLOQUENT__) return 'the page has no bridge';"
    "var value; try { value = JSON.parse(payload); } catch (e) { return 'the payload is not JSON'; }"
    "try { window.__VELLOQUENT__.__event(event, value); } catch (e) { return 'the bridge threw'; }"
    "return 'delivered';";
// Reads doc, id, ok and payload as named arguments; ok arrives as the number 1 or 0 and becomes a
// boolean here.
constexpr std::string_view kReplyBody =
    "if (!window.__VELLOQUENT__) return 'the page has no bridge';"
    "var value; try { value = JSON.parse(payload); } catch (e) { return 'the payload is not JSON'; }"
    "try { window.__VELLOQUENT__.__reply(doc, id, ok === 1, value); } catch (e) { return 'the bridge threw'; }"
    "return 'delivered';";

}  // namespace

PageFunctionCall page_function_call(const PageDelivery& delivery) {
  // A non-empty event name selects the event body; otherwise the delivery is a reply, and id goes
  // as a double because an argument is a text or a number.
  if (!delivery.event.empty()) {
    return {kEventBody, {{"event", std::string_view(delivery.event)}, {"payload", std::string_view(delivery.payload)}}};
  }
  return {kReplyBody,
          {{"doc", std::string_view(delivery.document)},
           {"id", static_cast<double>(delivery.id)},
           {"ok", delivery.ok ? 1.0 : 0.0},
           {"payload", std::string_view(delivery.payload)}}};
}

std::string delivery_name(const PageDelivery& delivery) {
  // Uses only the event or command name, never the document, id or payload.
  if (!delivery.event.empty()) return fmt::format("event {}", delivery.event);
  return fmt::format("reply to {}", delivery.command);
}

namespace {

void run_bridge_call(App& app, const std::string& window_label, BridgeCall call, Reply reply) {
  // Looks the window up for each call. When the label names no window, the call is answered
  // "window not found: <label>" and op never runs.
  const auto window_op = [&](auto op) {
    auto window = app.get_window(window_label);
    if (!window) {
      reply(std::unexpected(fmt::format("window not found: {}", window_label)));
      return;
    }
    reply(op(*window));
  };
  if (call.cmd == kOpStartDragging) {
    window_op([](Window& w) -> CommandResult {
      auto done = w.start_dragging();
      if (!done) return std::unexpected(done.error());
      // Success answers the JSON text null, which the page's promise resolves with.
      return std::string("null");
    });
    return;
  }
  if (call.cmd == kOpOuterPosition) {
    window_op([](Window& w) -> CommandResult {
      auto pos = w.outer_position();
      if (!pos) return std::unexpected(pos.error());
      // A window at (10, 20) answers {"x":10,"y":20}.
      return json_text(json{{"x", pos->x}, {"y", pos->y}});
    });
    return;
  }
  if (call.cmd == kOpScaleFactor) {
    window_op([](Window& w) -> CommandResult {
      auto scale = w.scale_factor();
      if (!scale) return std::unexpected(scale.error());
      return json_text(json(*scale));
    });
    return;
  }
  if (call.cmd == kOpClipboardWriteText) {
    const json args = json::parse(call.args_json, nullptr, false);
    // The arguments must be an object with a string text; an unparseable args_json is discarded,
    // which also fails this test.
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
      reply(std::unexpected(std::string("clipboard write needs a text")));
      return;
    }
    auto done = app.clipboard().write_text(args["text"].get<std::string>());
    reply(done ? CommandResult(std::string("null")) : CommandResult(std::unexpected(done.error())));
    return;
  }
  // Every other name goes to the command table, which answers "Command <name> not found" for a
  // name nobody added.
  app.commands().dispatch(
      CommandCall{app, std::move(call.cmd), std::move(call.args_json), window_label, call.bytes}, std::move(reply));
}

}  // namespace

void handle_bridge_call(App& app, const std::string& window_label, BridgeCall call, Reply reply) {
  // Nothing a page sends may end the process: a failure anywhere becomes the call's error, and the
  // call is answered once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by every copy of once, including the ones run_bridge_call and the command
  // table hold. exchange lets only the first result through, even across threads, so a throw after
  // an answer is dropped.
  Reply once = [answered, reply = std::move(reply)](CommandResult result) {
    if (!answered->exchange(true)) reply(std::move(result));
  };
  try {
    run_bridge_call(app, window_label, std::move(call), once);
  } catch (const std::exception& e) {
    // An exception before any answer settles the call with its text; an exception of a type not
    // derived from std::exception gets a fixed text.
    once(std::unexpected(std::string(e.what())));
  } catch (...) {
    once(std::unexpected(std::string("The call failed")));
  }
}

}  // namespace velloquent::shell
