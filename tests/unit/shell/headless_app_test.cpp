/*
 * Drives the headless app and checks what it records: its main-thread routing, windows by label,
 * window events, global shortcuts, the tray and the emitted-event log. run_on_main hands work to
 * the app's own main thread and returns the work's result. Test-only calls such as request_close,
 * move_to, press_shortcut and click_menu inject events, which reach the handlers the tests
 * install. The effects are then read back through handles like get_window and tray_by_id, or
 * through the app's records.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "shell/headless/headless_app.h"

namespace velloquent::shell {
namespace {

using headless::HeadlessApp;
using Visible = std::expected<bool, std::string>;

TEST(HeadlessApp, RunOnMainQueuesFromOtherThreadsAndRunsInPlaceOnMain) {
  HeadlessApp app;
  // The test thread is not the app's main thread; the app runs a main thread of its own.
  EXPECT_FALSE(app.on_main_thread());
  const auto main_id = run_on_main(app, [] { return std::this_thread::get_id(); });
  EXPECT_NE(main_id, std::this_thread::get_id());
  // Nested: already on the main thread, so it must not wait for itself.
  const int nested = run_on_main(app, [&] { return run_on_main(app, [&] { return app.on_main_thread() ? 7 : 0; }); });
  EXPECT_EQ(nested, 7);
  // From the runtime and the blocking pool alike.
  std::promise<bool> from_runtime;
  // runtime() and blocking_pool() are separate executors. post returns nothing, so a promise
  // carries the answer back.
  boost::asio::post(app.runtime(), [&] { from_runtime.set_value(run_on_main(app, [&] { return app.on_main_thread(); })); });
  EXPECT_TRUE(from_runtime.get_future().get());
  std::promise<bool> from_pool;
  boost::asio::post(app.blocking_pool(), [&] { from_pool.set_value(run_on_main(app, [&] { return app.on_main_thread(); })); });
  EXPECT_TRUE(from_pool.get_future().get());
}

TEST(HeadlessApp, WindowsByLabel) {
  HeadlessApp app;
  WindowConfig config;
  config.label = "overlay";
  config.visible = true;
  ASSERT_TRUE(app.build_window(config).has_value());
  const auto again = app.build_window(config);
  ASSERT_FALSE(again.has_value());
  // A second window with the same label is refused with this exact text while the first is open.
  EXPECT_EQ(again.error(), "a window with label `overlay` already exists");

  // get_window gives a handle, or nullptr for an unknown label; app.window gives the recorded
  // state that handle changes.
  auto w = app.get_window("overlay");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->is_visible(), Visible(true));
  ASSERT_TRUE(w->hide().has_value());
  EXPECT_EQ(w->is_visible(), Visible(false));
  ASSERT_TRUE(w->set_always_on_top(false).has_value());
  EXPECT_FALSE(app.window("overlay")->record().always_on_top);

  ASSERT_TRUE(w->close().has_value());
  EXPECT_EQ(app.get_window("overlay"), nullptr);
  // The handle outlives close but every operation on it fails.
  EXPECT_FALSE(w->show().has_value());  // a closed window refuses every operation
  // Once closed, the label is free for the next one.
  EXPECT_TRUE(app.build_window(config).has_value());
}

TEST(HeadlessApp, CloseRequestsGoAheadUnlessPrevented) {
  HeadlessApp app;
  app.set_window_event_handler([](App&, Window& window, WindowEvent& event) {
    // Only CloseRequested for "keep" is vetoed; any event the handler leaves alone goes ahead.
    if (event.kind == WindowEvent::Kind::CloseRequested && window.label() == "keep") event.prevent_close();
  });
  for (const char* label : {"keep", "drop"}) {
    WindowConfig config;
    config.label = label;
    ASSERT_TRUE(app.build_window(config).has_value());
  }
  // request_close sends CloseRequested through the handler, and the window is removed unless
  // prevent_close was called.
  app.request_close("keep");
  app.request_close("drop");
  EXPECT_NE(app.get_window("keep"), nullptr);
  EXPECT_EQ(app.get_window("drop"), nullptr);
}

TEST(HeadlessApp, MovesReachTheWindowEventHandler) {
  HeadlessApp app;
  std::vector<Position> moves;
  app.set_window_event_handler([&](App&, Window&, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::Moved) moves.push_back(event.position);
  });
  WindowConfig config;
  config.label = "overlay";
  ASSERT_TRUE(app.build_window(config).has_value());
  // move_to both raises a Moved event with the new position and updates what outer_position
  // reports.
  app.window("overlay")->move_to({300, 40});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].x, 300);
  EXPECT_EQ(app.get_window("overlay")->outer_position()->y, 40);
}

TEST(HeadlessApp, InjectedShortcutPressesReachTheirHandlerOnTheMainThread) {
  HeadlessApp app;
  // The string is known to parse, so the expected is dereferenced without a check.
  const auto shortcut = *app.global_shortcuts().parse("CmdOrCtrl+Shift+B");
  std::vector<ShortcutState> seen;
  bool on_main = false;
  ASSERT_TRUE(app.global_shortcuts()
                  .register_shortcut(shortcut,
                                     [&](const Shortcut&, ShortcutState s) {
                                       seen.push_back(s);
                                       on_main = app.on_main_thread();
                                     })
                  .has_value());
  // A shortcut that is already registered cannot be registered again.
  EXPECT_FALSE(app.global_shortcuts().register_shortcut(shortcut, [](const Shortcut&, ShortcutState) {}).has_value());
  EXPECT_TRUE(app.global_shortcuts().is_registered(shortcut));
  // Each injected state reaches the handler in order, on the main thread.
  app.press_shortcut(shortcut, ShortcutState::Pressed);
  app.press_shortcut(shortcut, ShortcutState::Released);
  EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));
  EXPECT_TRUE(on_main);
  ASSERT_TRUE(app.global_shortcuts().unregister(shortcut).has_value());
  // Unregistering twice fails the second time, and a press after unregistering reaches no handler,
  // so seen stays at two.
  EXPECT_FALSE(app.global_shortcuts().unregister(shortcut).has_value());
  app.press_shortcut(shortcut, ShortcutState::Pressed);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HeadlessApp, TrayMenuClicksAndIconChangesAreRecorded) {
  HeadlessApp app;
  std::vector<std::string> clicked;
  TrayConfig config;
  config.id = "main";
  config.icon_png = {1, 2, 3};
  config.menu = {MenuEntry::item("quit", "Quit")};
  config.on_menu_event = [&](const std::string& id) { clicked.push_back(id); };
  ASSERT_TRUE(app.build_tray(config).has_value());
  // Tray ids are unique, as window labels are.
  EXPECT_FALSE(app.build_tray(config).has_value());
  app.click_menu("quit");
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
  auto tray = app.tray_by_id("main");
  ASSERT_NE(tray, nullptr);
  // Only set_icon calls are counted, so the icon given in the config does not count toward
  // icon_sets.
  EXPECT_TRUE(tray->set_icon({4, 5}).has_value());
  EXPECT_TRUE(tray->set_icon_as_template(false).has_value());
  EXPECT_EQ(app.tray("main")->icon_sets, 1);
  // is_template is empty until set and then holds the last value given.
  EXPECT_EQ(app.tray("main")->is_template, std::optional<bool>(false));
  EXPECT_EQ(app.tray_by_id("other"), nullptr);
}

TEST(HeadlessApp, EventsAreRecordedInOrder) {
  HeadlessApp app;
  app.emit("tray-menu", "\"settings\"");
  app.emit("show-accessibility-warning", "null");
  // A payload that is not JSON is dropped, so only two events are recorded.
  app.emit("broken", "{not json");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "tray-menu");
  EXPECT_EQ(events[0].payload_json, "\"settings\"");
  EXPECT_EQ(events[1].payload_json, "null");
}

}  // namespace
}  // namespace velloquent::shell
