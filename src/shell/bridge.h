// The command bridge between the pages and the core: the scripts injected at document start, the
// message a page posts for a call, the function calls that answer it and deliver events, the origin
// rule (only pages of our own scheme may call) and the Content-Security-Policy of those pages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/commands.h"

namespace velloquent::shell {

inline constexpr std::string_view kAppScheme = "velloquent";
inline constexpr std::string_view kAppHost = "localhost";
// The event a window's own page receives when the window moves ({"x":..,"y":..}, physical pixels).
inline constexpr std::string_view kWindowMovedEvent = "velloquent://window-moved";
// Bridge operations handled by the framework itself rather than the command table.
inline constexpr std::string_view kOpStartDragging = "plugin:window|start_dragging";
inline constexpr std::string_view kOpOuterPosition = "plugin:window|outer_position";
inline constexpr std::string_view kOpScaleFactor = "plugin:window|scale_factor";
inline constexpr std::string_view kOpClipboardWriteText = "plugin:clipboard|write_text";

// The isolated script world that alone can post to the native side. Only the top frame gets the
// script of that world, so a subframe of another origin has no way to reach the command table.
inline constexpr std::string_view kBridgeWorld = "velloquent-bridge";
// Our pages run only their own origin's scripts; images may also come from https and data:
// addresses (the AI services' logos). The origin is also named as it stands, since 'self' does not
// cover a sandboxed frame of our own pages, whose origin is opaque.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' velloquent://localhost; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'self'";

// "velloquent://localhost" + path.
std::string app_url(std::string_view path);
// Whether a page at this URI may call commands and stay in the webview: our scheme and host only.
bool is_app_origin(std::string_view uri);

// The page-side API, window.__VELLOQUENT__, present before any page script runs:
//   invoke(cmd, args?)          -> Promise of the command's JSON reply; rejects with its error text
//                                  ("Command {} not found" for a name no handler takes)
//   listen(event, fn)           -> Promise of an unlisten function; fn({event, payload}) per event
//   window.startDragging()      -> Promise; moves the calling window with the pointer
//   window.outerPosition()      -> Promise of {x, y}, physical pixels
//   window.scaleFactor()        -> Promise of a number
//   window.onMoved(fn)          -> like listen; fn({event, payload: {x, y}}) when this window moves
//   clipboard.writeText(text)   -> Promise; puts a plain text on the clipboard
// Each document draws a random nonce; a reply names the document of its call, so a reply that
// arrives after a reload (or in a new overlay) settles nothing. An event that arrives before the
// page has listened to its name is kept (a bounded number per name) and handed to the first
// listener of that name, in order.
std::string_view bridge_script();
// The script of kBridgeWorld (top frame only): forwards the page's calls to the native side.
std::string_view bridge_world_script();

struct BridgeCall {
  std::uint64_t id = 0;
  std::string document;   // the calling document's nonce
  std::string cmd;
  std::string args_json;  // the arguments' JSON text as the page sent it; "{}" when absent
  bool bytes = false;     // the page passed raw bytes instead of a JSON value
};

// A posted message: {"id": N, "doc": "nonce", "cmd": "name", "args": "<JSON text>"} or, for a raw
// byte payload, "bytes": true instead of "args". args may be absent (an empty object); a JSON value
// in place of the text is taken as it stands.
std::expected<BridgeCall, std::string> decode_bridge_call(std::string_view message);

// What settles a call, as the page's bridge takes it: whether the command succeeded, and its answer
// or its error text as JSON text. An answer that is not JSON settles the call as an error.
struct ReplyValue {
  bool ok = false;
  std::string json;
};
ReplyValue reply_value(const CommandResult& result);
// An event's payload as JSON text for the page; nullopt when it is not valid JSON.
std::optional<std::string> event_payload(std::string_view payload_json);

// One call of an entry point of the page's bridge: an event for its listeners, or the reply that
// settles call id of the document with the nonce document.
struct PageDelivery {
  std::string event{};     // the event's name; empty for a reply
  std::string command{};   // reply only: the name of the command it answers, for the log
  std::string document{};  // reply only
  std::uint64_t id = 0;    // reply only
  bool ok = true;          // reply only
  std::string payload{};   // JSON text
};

// What the webview runs for a delivery: a function body that is the same text for every event (and
// another for every reply), so the web process compiles each once, called with the delivery's values
// as named arguments. A script with the values written into it would be a program of its own for
// every event and every reply, and the web process keeps what it made of each. An argument is a
// text or a number: WebKit passes no boolean argument, so the success flag goes as 1 or 0. The
// payload goes as its JSON text, which the body parses.
struct PageArgument {
  std::string_view name;
  std::variant<std::string_view, double> value;
};
struct PageFunctionCall {
  std::string_view body;
  std::vector<PageArgument> arguments;  // views into the delivery, valid while it is
};
PageFunctionCall page_function_call(const PageDelivery& delivery);
// What a body answers once the page's bridge has taken the delivery; any other answer says what kept
// it from the bridge (a page without one, a payload that is not JSON). A body never throws.
inline constexpr std::string_view kDelivered = "delivered";
// How the log names a delivery: "event <name>" or "reply to <command>". Never the payload, which
// may carry a transcription or a token.
std::string delivery_name(const PageDelivery& delivery);

// Runs one call from the page of window_label: framework operations first, then the command table.
void handle_bridge_call(App& app, const std::string& window_label, BridgeCall call, Reply reply);

}  // namespace velloquent::shell
