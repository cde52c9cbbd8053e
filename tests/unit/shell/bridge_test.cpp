#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/headless/headless_app.h"

namespace velloquent::shell {
namespace {

using nlohmann::json;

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
  EXPECT_EQ(app_url("src/overlay/index.html"), "velloquent://localhost/src/overlay/index.html");
}

TEST(Bridge, DecodesCallsAndRefusesMalformedMessages) {
  auto call = decode_bridge_call(R"({"id":7,"cmd":"save_settings","args":{"settings":{"a":1}}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "save_settings");
  EXPECT_EQ(json::parse(call->args_json), json::parse(R"({"settings":{"a":1}})"));

  auto no_args = decode_bridge_call(R"({"id":1,"cmd":"get_settings"})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(no_args->args_json, "{}");

  for (const char* bad : {"", "not json", "[]", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":"1","cmd":"x"})",
                          R"({"id":1})", R"({"id":1,"cmd":3})"}) {
    EXPECT_FALSE(decode_bridge_call(bad).has_value()) << bad;
  }
}

TEST(Bridge, ReplyScriptsCarryJsonOrTheErrorText) {
  EXPECT_EQ(reply_script(3, CommandResult(std::string(R"({"b":1})"))),
            R"(window.__VELLOQUENT__&&window.__VELLOQUENT__.__reply(3,true,{"b":1});)");
  EXPECT_EQ(reply_script(4, CommandResult(std::unexpected(std::string("Command x not found")))),
            R"(window.__VELLOQUENT__&&window.__VELLOQUENT__.__reply(4,false,"Command x not found");)");
  // A quote or a closing script tag in an error text stays inside the JSON string.
  const auto tricky = reply_script(5, CommandResult(std::unexpected(std::string("a\"); alert(1); (\"\n"))));
  EXPECT_NE(tricky.find(R"("a\"); alert(1); (\"\n")"), std::string::npos) << tricky;
  // A handler that answers something that is not JSON fails the call rather than the page's script.
  EXPECT_NE(reply_script(6, CommandResult(std::string("{oops"))).find(",false,"), std::string::npos);
}

TEST(Bridge, EventScriptsCarryThePayloadAndDropInvalidOnes) {
  EXPECT_EQ(event_script("tray-menu", "\"settings\""),
            R"(window.__VELLOQUENT__&&window.__VELLOQUENT__.__event("tray-menu","settings");)");
  EXPECT_EQ(event_script("show-accessibility-warning", "null"),
            R"(window.__VELLOQUENT__&&window.__VELLOQUENT__.__event("show-accessibility-warning",null);)");
  EXPECT_EQ(event_script("x", "{not json"), "");
  EXPECT_EQ(event_script("x", "1); alert(2"), "");
}

TEST(Bridge, ScriptOffersThePageApi) {
  const std::string_view script = bridge_script();
  for (const char* name : {"invoke", "listen", "startDragging", "outerPosition", "scaleFactor", "onMoved", "writeText",
                           "__reply", "__event", "messageHandlers.velloquent"}) {
    EXPECT_NE(script.find(name), std::string_view::npos) << name;
  }
}

class BridgeCalls : public ::testing::Test {
 protected:
  CommandResult call(const std::string& window, const std::string& message) {
    auto decoded = decode_bridge_call(message);
    EXPECT_TRUE(decoded.has_value());
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    handle_bridge_call(app_, window, *decoded, [&](CommandResult r) { answer.set_value(std::move(r)); });
    return future.get();
  }
  headless::HeadlessApp app_;
};

TEST_F(BridgeCalls, UnknownNamesAreNotFound) {
  const auto r = call("main", R"({"id":1,"cmd":"no_such_command"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Command no_such_command not found");
}

TEST_F(BridgeCalls, WindowOperationsActOnTheCallingWindow) {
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
  EXPECT_EQ(app_.window("overlay")->record().drags, 1);
  EXPECT_FALSE(call("gone", R"({"id":4,"cmd":"plugin:window|start_dragging"})").has_value());
}

TEST_F(BridgeCalls, ClipboardWriteNeedsAText) {
  EXPECT_TRUE(call("main", R"({"id":1,"cmd":"plugin:clipboard|write_text","args":{"text":"héllo"}})").has_value());
  EXPECT_EQ(app_.clipboard_texts(), std::vector<std::string>{"héllo"});
  EXPECT_FALSE(call("main", R"({"id":2,"cmd":"plugin:clipboard|write_text","args":{"text":5}})").has_value());
  app_.fail_plugins(true);
  EXPECT_FALSE(call("main", R"({"id":3,"cmd":"plugin:clipboard|write_text","args":{"text":"x"}})").has_value());
}

}  // namespace
}  // namespace velloquent::shell
