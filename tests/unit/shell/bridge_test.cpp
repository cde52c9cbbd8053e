/*
 * Tests the page bridge. It covers which URLs count as the app origin, decoding of a page's
 * message into a call, and how events and replies become arguments to one fixed script body. It
 * also covers how command results become reply values, which names the page scripts offer, and,
 * through a headless app, that calls run on the main loop and window and clipboard commands act on
 * the calling window.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "shell/bridge.h"
#include "shell/headless/headless_app.h"

namespace velloquent::shell {
namespace {

using nlohmann::json;

// The scheme must be velloquent and the host exactly localhost. A longer host name, a user-info
// part or another scheme fails, while a bare authority with no path passes.
TEST(Bridge, OnlyOurSchemeAndHostAreTheAppOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"velloquent://localhost/", true},
      {"velloquent://localhost/index.html", true},
      {"velloquent://localhost/src/overlay/index.html?x=1", true},
      {"velloquent://localhost", true},
      {"velloquent://localhost.evil.example/", false},
      {"velloquent://localhost:80@evil/", false},
      {"velloquent://other/", false},
      {"https://localhost/", false},
      {"http://velloquent://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) {
    EXPECT_EQ(is_app_origin(uri), ok) << uri;
  }
  EXPECT_TRUE(is_app_origin(app_url("/")));
  // app_url adds the leading slash when the path lacks one.
  EXPECT_EQ(app_url("src/overlay/index.html"), "velloquent://localhost/src/overlay/index.html");
}

TEST(Bridge, DecodesCallsAndRefusesMalformedMessages) {
  // The argument text reaches the command as the page wrote it: member order and repeated keys stay.
  const std::string args = R"({"settings":{"z":1,"a":2,"a":3}})";
  // args is sent as a JSON text inside the message; the call keeps those bytes unchanged.
  auto call = decode_bridge_call(json{{"id", 7}, {"doc", "d1"}, {"cmd", "save_settings"}, {"args", args}}.dump());
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->document, "d1");
  EXPECT_EQ(call->cmd, "save_settings");
  EXPECT_EQ(call->args_json, args);
  EXPECT_FALSE(call->bytes);

  auto no_args = decode_bridge_call(R"({"id":1,"cmd":"get_settings"})");
  ASSERT_TRUE(no_args.has_value());
  // A message without args gets "{}".
  EXPECT_EQ(no_args->args_json, "{}");
  auto not_object = decode_bridge_call(R"({"id":1,"cmd":"get_settings","args":"5"})");
  ASSERT_TRUE(not_object.has_value());
  // Any JSON text is accepted as args, even one that is not an object.
  EXPECT_EQ(not_object->args_json, "5");
  auto bytes = decode_bridge_call(R"({"id":2,"cmd":"delete_history_entry","bytes":true})");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->bytes);

  // The id must be a non-negative number, cmd a string, and a string args must itself parse as
  // JSON.
  for (const char* bad : {"", "not json", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":"1","cmd":"x"})",
                          R"({"id":1})", R"({"id":1,"cmd":3})", R"({"id":1,"cmd":"x","args":"{oops"})"}) {
    EXPECT_FALSE(decode_bridge_call(bad).has_value()) << bad;
  }
}

// What a delivery's function call carries, argument by argument: a text stays as it is (the body
// parses the payload's JSON text), a number is a number.
using Arguments = std::map<std::string, std::variant<std::string, double>>;
// A map drops argument order, so comparisons check names and values only. A string_view value is
// copied into a string because the views point into the call.
Arguments arguments_of(const PageFunctionCall& call) {
  Arguments out;
  for (const auto& arg : call.arguments) {
    if (const auto* text = std::get_if<std::string_view>(&arg.value)) {
      out[std::string(arg.name)] = std::string(*text);
    } else {
      out[std::string(arg.name)] = std::get<double>(arg.value);
    }
  }
  return out;
}

TEST(Bridge, EventsGoAsTheirNameAndPayloadTextToOneFixedBody) {
  const PageDelivery first{.event = "tray-menu", .payload = R"("settings")"};
  const PageDelivery second{.event = "asr-interim", .payload = "\"a \\\"quoted\\\" line\u2028and\u2029more\""};
  const auto call = page_function_call(first);
  // Both events share the body, so neither name nor payload ever becomes script text; they travel
  // only as arguments, quotes and line-separator characters included.
  EXPECT_EQ(call.body, page_function_call(second).body);
  EXPECT_EQ(arguments_of(call), (Arguments{{"event", "tray-menu"}, {"payload", R"("settings")"}}));
  EXPECT_EQ(arguments_of(page_function_call(second)),
            (Arguments{{"event", "asr-interim"}, {"payload", second.payload}}));
  // Each argument the body names is passed, and the payload is parsed as JSON, not run.
  for (std::string_view name : {std::string_view("event"), std::string_view("JSON.parse(payload)"),
                                std::string_view("__event"), kDelivered}) {
    EXPECT_NE(call.body.find(name), std::string_view::npos) << name;
  }
  // Events are named "event " plus the event name.
  EXPECT_EQ(delivery_name(first), "event tray-menu");
}

TEST(Bridge, RepliesGoAsDocumentIdFlagAndPayloadTextToOneFixedBody) {
  struct Case {
    PageDelivery reply;
    Arguments arguments;
  };
  const Case cases[] = {
      {{.command = "get_history", .document = "d1", .id = 3, .ok = true, .payload = R"([{"id":1}])"},
       {{"doc", "d1"}, {"id", 3.0}, {"ok", 1.0}, {"payload", R"([{"id":1}])"}}},
      // WebKit passes no boolean argument: the flag is a number, and only 1 settles as a success.
      {{.command = "x", .document = "d2", .id = 4, .ok = false, .payload = R"("Command x not found")"},
       {{"doc", "d2"}, {"id", 4.0}, {"ok", 0.0}, {"payload", R"("Command x not found")"}}},
      // A page's ids count up from 1; any the page can make is exact as a number.
      {{.command = "y", .document = "\");alert(1);(\"", .id = (1ull << 53), .ok = true, .payload = "null"},
       {{"doc", "\");alert(1);(\""}, {"id", 9007199254740992.0}, {"ok", 1.0}, {"payload", "null"}}},
  };
  // Every reply must share the first reply's body and differ from the event body (checked below).
  // The document text full of quotes and parentheses must arrive only as an argument value.
  const auto body = page_function_call(cases[0].reply).body;
  for (const auto& c : cases) {
    const auto call = page_function_call(c.reply);
    EXPECT_EQ(call.body, body);
    EXPECT_EQ(arguments_of(call), c.arguments) << c.reply.command;
  }
  // The body treats only ok === 1 as success, matching the numeric flag.
  for (std::string_view name : {std::string_view("doc"), std::string_view("ok === 1"),
                                std::string_view("JSON.parse(payload)"), std::string_view("__reply"), kDelivered}) {
    EXPECT_NE(body.find(name), std::string_view::npos) << name;
  }
  EXPECT_NE(body, page_function_call(PageDelivery{.event = "e", .payload = "null"}).body);
  // Replies are named "reply to " plus the command.
  EXPECT_EQ(delivery_name(cases[0].reply), "reply to get_history");
}

TEST(Bridge, ReplyValuesCarryJsonOrTheErrorText) {
  // A successful result's text is passed on unchanged as the reply JSON.
  EXPECT_EQ(reply_value(CommandResult(std::string(R"({"b":1})"))).json, R"({"b":1})");
  EXPECT_TRUE(reply_value(CommandResult(std::string("null"))).ok);
  // An error text becomes a JSON string that parses back to the exact original, quotes and newline
  // included.
  const auto failed = reply_value(CommandResult(std::unexpected(std::string("a\"); alert(1); (\"\n"))));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(json::parse(failed.json), "a\"); alert(1); (\"\n");
  // A handler that answers something that is not JSON fails the call rather than the page's script.
  EXPECT_FALSE(reply_value(CommandResult(std::string("{oops"))).ok);
  // event_payload returns the text only when it parses as JSON; otherwise it returns nullopt.
  EXPECT_EQ(event_payload("{not json"), std::nullopt);
  EXPECT_EQ(event_payload("1); alert(2"), std::nullopt);
  EXPECT_EQ(event_payload("\"settings\""), "\"settings\"");
}

TEST(Bridge, ScriptOffersThePageApi) {
  // The page script must offer every listed name; the world script is the one that posts to the
  // velloquent handler.
  const std::string_view script = bridge_script();
  for (const char* name : {"invoke", "listen", "startDragging", "outerPosition", "scaleFactor", "onMoved", "writeText",
                           "__reply", "__event", "getRandomValues"}) {
    EXPECT_NE(script.find(name), std::string_view::npos) << name;
  }
  // Only the bridge's own world reaches the native side.
  EXPECT_EQ(script.find("messageHandlers"), std::string_view::npos);
  EXPECT_NE(bridge_world_script().find("messageHandlers.velloquent"), std::string_view::npos);
}

// Each test gets a fresh headless app. call() blocks on the returned future until the main loop
// has run the command.
class BridgeCalls : public ::testing::Test {
 protected:
  // Delivered on the headless main loop, as a page's message is.
  CommandResult call(const std::string& window, const std::string& message) {
    return app_.deliver_page_call(window, message).get();
  }
  headless::HeadlessApp app_;
};

TEST_F(BridgeCalls, CallsArriveOnTheMainLoop) {
  bool on_main = false;
  // A Sync command records whether it ran on the main thread.
  app_.commands().add("where", CommandRun::Sync, [&](const CommandCall& call) -> CommandResult {
    on_main = call.app.on_main_thread();
    return std::string("null");
  });
  ASSERT_TRUE(call("main", R"({"id":1,"cmd":"where"})").has_value());
  EXPECT_TRUE(on_main);
  // Text that is not a JSON object fails with this exact message.
  EXPECT_EQ(call("main", "not json"),
            CommandResult(std::unexpected(std::string("Bridge message is not a JSON object"))));
}

TEST_F(BridgeCalls, UnknownNamesAreNotFound) {
  const auto r = call("main", R"({"id":1,"cmd":"no_such_command"})");
  ASSERT_FALSE(r.has_value());
  // An unknown command fails as "Command " plus the name plus " not found".
  EXPECT_EQ(r.error(), "Command no_such_command not found");
}

TEST_F(BridgeCalls, WindowOperationsActOnTheCallingWindow) {
  // The overlay window is built at 10, 20, so its position reads back as {"x":10.0,"y":20.0}. Its
  // scale factor is 1.0 in the headless app.
  WindowConfig config;
  config.label = "overlay";
  config.position = Position{10, 20};
  ASSERT_TRUE(app_.build_window(config).has_value());

  const auto pos = call("overlay", R"({"id":1,"cmd":"plugin:window|outer_position"})");
  ASSERT_TRUE(pos.has_value()) << pos.error();
  EXPECT_EQ(json::parse(*pos), json::parse(R"({"x":10.0,"y":20.0})"));
  const auto scale = call("overlay", R"({"id":2,"cmd":"plugin:window|scale_factor"})");
  ASSERT_TRUE(scale.has_value());
  EXPECT_EQ(json::parse(*scale), 1.0);
  EXPECT_TRUE(call("overlay", R"({"id":3,"cmd":"plugin:window|start_dragging"})").has_value());
  // The headless window counts drags, so one start_dragging call leaves drags at 1.
  EXPECT_EQ(app_.window("overlay")->record().drags, 1);
  // A label with no window fails the call.
  EXPECT_FALSE(call("gone", R"({"id":4,"cmd":"plugin:window|start_dragging"})").has_value());
}

TEST_F(BridgeCalls, ClipboardWriteNeedsAText) {
  EXPECT_TRUE(
      call("main", R"({"id":1,"cmd":"plugin:clipboard|write_text","args":"{\"text\":\"héllo\"}"})").has_value());
  // Only the one successful write appears in clipboard_texts.
  EXPECT_EQ(app_.clipboard_texts(), std::vector<std::string>{"héllo"});
  // Here args is an object whose text is a number, and the call must fail.
  EXPECT_FALSE(call("main", R"({"id":2,"cmd":"plugin:clipboard|write_text","args":{"text":5}})").has_value());
  // With plugins set to fail, even a valid text fails.
  app_.fail_plugins(true);
  EXPECT_FALSE(call("main", R"({"id":3,"cmd":"plugin:clipboard|write_text","args":{"text":"x"}})").has_value());
}

}  // namespace
}  // namespace velloquent::shell
