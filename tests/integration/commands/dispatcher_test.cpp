// The dispatcher: the 28 names, argument extraction and its error texts, reply shapes, guarded
// bodies, and where bodies run.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "command_fixture.h"
#include "commands/dispatcher.h"
#include "paste/enigo_state.h"

namespace velloquent::commands::test {
namespace {

using shell::CommandResult;

// Wraps text as the failure side of a CommandResult, so the tables can state an expected error in
// the same type as an expected answer.
CommandResult error(std::string text) { return std::unexpected(std::move(text)); }
// An answer as readable text, for the failure messages of the tables below.
std::string shown(const CommandResult& r) { return r ? "answer " + *r : "error " + r.error(); }

// The names the pages call, written out as the pages spell them, each with an argument object that
// suits it and the answer of its own body in this fixture. They run in this order, so a call sees what
// the calls above it changed (launch at login is on once request_autostart ran).
TEST_F(CommandTest, TheTwentyEightNamesReachTheirBodiesAndNoOtherSpellingIsFound) {
  // The answer of a body that returns nothing is the four-character JSON literal null, not an
  // empty string.
  const CommandResult null = std::string("null");
  // The argument text is passed exactly as written, and the answer is either the body's JSON text
  // or the error it gives.
  struct Case {
    const char* name;
    std::string args;
    CommandResult answer;
  };
  // Order matters beyond launch at login: clear_history and clear_all_data run before
  // retry_transcription, so id 424242 finds no row, and delete_history_entry with id 1 answers
  // null because a missing id is no error.
  const Case cases[] = {
      {"get_history", "{}", std::string("[]")},
      {"get_settings", "{}", settings::to_compact_json(settings::default_settings())},
      {"clear_history", "{}", null},
      {"save_settings", json{{"settings", json::parse(settings::to_compact_json(settings::default_settings()))}}.dump(),
       null},
      {"pause_shortcut", "{}", null},
      {"clear_all_data", "{}", null},
      {"resume_shortcut", "{}", null},
      {"open_web_window", "{}", null},
      {"get_ai_services", "{}", settings::to_compact_json(settings::default_ai_services())},
      {"get_ui_language", "{}", std::string(R"("zh-CN")")},
      {"set_ui_language", R"({"language":"zh-CN"})", null},
      {"check_microphone", "{}", std::string("true")},
      {"initialize_enigo", "{}", null},
      {"check_for_update", "{}", error("Updates are disabled: no update public key is configured")},
      {"navigate_webview", R"({"url":"http://127.0.0.1/"})", null},
      {"restart_to_update", "{}", null},
      {"request_autostart", "{}", std::string("true")},
      {"request_microphone", "{}", std::string("true")},
      {"check_accessibility", "{}", std::string("true")},
      {"retry_transcription", R"({"id":424242})", error("Entry not found")},
      {"get_launch_at_login", "{}", std::string("true")},
      {"set_launch_at_login", R"({"enabled":false})", null},
      {"delete_history_entry", R"({"id":1})", null},
      {"update_tray_icon_cmd", "{}", null},
      {"close_web_window_cmd", "{}", null},
      {"request_accessibility", "{}", std::string("true")},
      {"save_overlay_position", R"({"x":1,"y":2})", null},
      {"resize_content_webview", R"({"width":800,"height":600,"sidebarWidth":200})", null},
  };
  // Stops at once if a row is added or dropped, before any call is compared.
  ASSERT_EQ(std::size(cases), 28u);
  // A name written twice in the table would leave this set smaller than 28, which the check after
  // the loop catches.
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    names.insert(c.name);
    // Compared as shown text, so a failure reads like "answer null" against "error Entry not
    // found" rather than two opaque results.
    EXPECT_EQ(shown(invoke(c.name, c.args)), shown(c.answer));
    // The dispatcher itself takes the call.
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto answer = answered->get_future();
    // This second route always passes "{}" whatever the table gives, so keyed commands get an
    // argument error here; only the arrival of some answer is checked, not its content.
    const shell::CommandCall call{app_, c.name, "{}", "main", false};
    // invoke_handler reports whether it knows the name; the answer itself comes later through the
    // callback.
    const bool handled = invoke_handler(call, [answered](CommandResult r) { answered->set_value(std::move(r)); });
    EXPECT_TRUE(handled);
    // The wait runs only for a handled call; an unhandled one never sets the promise, and waiting
    // would use up the whole deadline.
    if (handled) {
      EXPECT_EQ(answer.wait_for(kAnswerDeadline), std::future_status::ready);
    }
  }
  // 28 distinct names here, together with the set equality below, means the table and
  // kCommandNames list exactly the same names.
  EXPECT_EQ(names.size(), 28u);
  // And no name besides them.
  EXPECT_EQ(std::set<std::string>(kCommandNames.begin(), kCommandNames.end()), names);

  // Near misses: changed case, a space before or after, one letter short or long, the empty name,
  // and the two window commands without their _cmd suffix.
  for (const char* name : {"Get_settings", "get_settings ", "get_setting", "GET_SETTINGS", " get_settings", "",
                           "get_settingsx", "update_tray_icon", "close_web_window"}) {
    SCOPED_TRACE(name);
    // The name goes into the text as given, so the empty name answers "Command  not found" with
    // two spaces.
    EXPECT_EQ(shown(invoke(name)), shown(error(fmt::format("Command {} not found", name))));
    const shell::CommandCall call{app_, name, "{}", "main", false};
    // An unknown name must return false and never call the callback; ADD_FAILURE records a failure
    // without ending the test if it were called.
    EXPECT_FALSE(invoke_handler(call, [](CommandResult) { ADD_FAILURE() << "a call not ours was answered"; }));
  }
}

// Every text has the form "invalid args `key` for command `name`: cause", where the key is the
// first one that fails, as the save_overlay_position row with only x shows by naming y.
TEST_F(CommandTest, ArgumentErrorsNameTheKeyTheCommandAndTheCause) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // 3e0 is refused like 3.5, and its text shows it as `3.0`; 9223372036854775808 is one past the
  // largest i64, so it is an invalid value rather than an invalid type.
  const Case cases[] = {
      {"delete_history_entry", "{}",
       "invalid args `id` for command `delete_history_entry`: command delete_history_entry missing required key id"},
      {"delete_history_entry", R"({"id":3.5})",
       "invalid args `id` for command `delete_history_entry`: invalid type: floating point `3.5`, expected i64"},
      {"delete_history_entry", R"({"id":"3"})",
       R"(invalid args `id` for command `delete_history_entry`: invalid type: string "3", expected i64)"},
      {"delete_history_entry", R"({"id":3e0})",
       "invalid args `id` for command `delete_history_entry`: invalid type: floating point `3.0`, expected i64"},
      {"delete_history_entry", R"({"id":9223372036854775808})",
       "invalid args `id` for command `delete_history_entry`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"delete_history_entry", R"({"id":null})",
       "invalid args `id` for command `delete_history_entry`: invalid type: null, expected i64"},
      // Arguments that are not an object have no keys at all.
      {"delete_history_entry", "[3]",
       "invalid args `id` for command `delete_history_entry`: command delete_history_entry missing required key id"},
      {"retry_transcription", "7",
       "invalid args `id` for command `retry_transcription`: command retry_transcription missing required key id"},
      {"resize_content_webview", R"({"width":1,"height":2,"sidebar_width":3})",
       "invalid args `sidebarWidth` for command `resize_content_webview`: command resize_content_webview missing "
       "required key sidebarWidth"},
      {"save_overlay_position", R"({"x":"1","y":2})",
       R"(invalid args `x` for command `save_overlay_position`: invalid type: string "1", expected f64)"},
      {"save_overlay_position", R"({"x":1})",
       "invalid args `y` for command `save_overlay_position`: command save_overlay_position missing required key y"},
      {"set_launch_at_login", R"({"enabled":1})",
       "invalid args `enabled` for command `set_launch_at_login`: invalid type: integer `1`, expected a boolean"},
      {"set_ui_language", R"({"language":null})",
       "invalid args `language` for command `set_ui_language`: invalid type: null, expected a string"},
      {"navigate_webview", R"({"url":["a"]})",
       "invalid args `url` for command `navigate_webview`: invalid type: sequence, expected a string"},
      {"save_settings", R"({"settings":"x"})",
       R"(invalid args `settings` for command `save_settings`: invalid type: string "x", expected struct AppSettings)"},
      // The record is read from its own text: a repeated key and document order as the file's reader sees them.
      {"save_settings", R"({"settings":{"language":"en-us","language":"zh-hk"}})",
       "invalid args `settings` for command `save_settings`: duplicate field `language`"},
      {"save_settings", R"({"settings":{"web_url":1,"direct_typing":0}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a string"},
  };
  // A snapshot taken before the refused calls, so that any change made by a save_settings row
  // would show.
  const std::string before = settings::to_compact_json(settings::get_settings());
  for (const auto& c : cases) {
    // The whole result must equal the error, so an answer of any kind fails the row.
    EXPECT_EQ(invoke(c.command, c.args), error(c.text)) << c.command << " " << c.args;
  }
  // No refused save_settings changed the settings in memory.
  EXPECT_EQ(settings::to_compact_json(settings::get_settings()), before);
  // No settings file exists afterwards either, so none of the refused calls wrote one into the
  // test's data directory.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
}

// A message with "bytes":true carries a binary payload, which has no key to extract, so each keyed
// command refuses and names its first key.
TEST_F(CommandTest, ABytesPayloadIsRefusedForEveryKeyedCommand) {
  // deliver_page_call takes the window label and the raw message text and returns a future; get()
  // blocks until the call is answered.
  auto answer = app_.deliver_page_call("main", R"({"id":1,"cmd":"delete_history_entry","bytes":true})").get();
  EXPECT_EQ(answer, error("invalid args `id` for command `delete_history_entry`: command delete_history_entry "
                          "expected a value for key id but the IPC call used a bytes payload"));
  answer = app_.deliver_page_call("main", R"({"id":2,"cmd":"save_settings","bytes":true})").get();
  EXPECT_EQ(answer, error("invalid args `settings` for command `save_settings`: command save_settings expected a "
                          "value for key settings but the IPC call used a bytes payload"));
  // A command without JSON arguments ignores what it is given.
  answer = app_.deliver_page_call("main", R"({"id":3,"cmd":"get_ui_language","bytes":true})").get();
  // get_ui_language reads no arguments, so the payload kind does not matter and it answers the
  // language as a quoted JSON string.
  EXPECT_EQ(answer, CommandResult(std::string(R"("zh-CN")")));
}

TEST_F(CommandTest, IntegersDeleteAndFractionsOrStringsDeleteNothing) {
  // Two rows: only b is targeted, and a is the row that must survive.
  const auto a = history_->add_entry("keep", "official-asr", std::nullopt, std::nullopt);
  const auto b = history_->add_entry("drop", "official-asr", std::nullopt, std::nullopt);
  ASSERT_TRUE(a && b);
  const auto id = std::to_string(b->id);
  // With b's id, say 2, the argument becomes 2.5, a fraction, which is refused before the body
  // runs.
  EXPECT_FALSE(invoke("delete_history_entry", R"({"id":)" + id + ".5}").has_value());
  // The same id as a string, "2", is refused as well.
  EXPECT_FALSE(invoke("delete_history_entry", R"({"id":")" + id + "\"}").has_value());
  // Both refused calls deleted nothing.
  EXPECT_EQ(history_->get_entries()->size(), 2u);
  // Only the plain integer reaches the body, which deletes the row and answers null.
  EXPECT_EQ(invoke("delete_history_entry", R"({"id":)" + id + "}"), CommandResult(std::string("null")));
  const auto left = history_->get_entries();
  ASSERT_EQ(left->size(), 1u);
  // The survivor is a, found by its text.
  EXPECT_EQ(left->front().text, "keep");
  // An id no row has is no error.
  EXPECT_EQ(invoke("delete_history_entry", R"({"id":-9223372036854775808})"), CommandResult(std::string("null")));
}

TEST_F(CommandTest, ReplyShapes) {
  ASSERT_TRUE(history_->add_entry("one", "official-asr", 1200, std::nullopt));
  // The listing is JSON text; parsing it checks that it is an array holding the added row.
  const auto listed = invoke("get_history");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const auto entries = json::parse(*listed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "one");
  // The answer equals history::to_json of the stored entries character for character, so the body
  // adds no reshaping.
  EXPECT_EQ(*listed, history::to_json(*history_->get_entries()));
  // Booleans come back as bare JSON true, not quoted.
  EXPECT_EQ(invoke("check_accessibility"), CommandResult(std::string("true")));
  // A build without an update key answers the updater's own error, as the page's call error.
  EXPECT_EQ(invoke("check_for_update"),
            CommandResult(std::unexpected(std::string("Updates are disabled: no update public key is configured"))));
  // The service list is answered in the same compact form the settings module writes.
  EXPECT_EQ(invoke("get_ai_services"), CommandResult(settings::to_compact_json(settings::default_ai_services())));
  // Keys a command does not read are ignored, whatever their values.
  EXPECT_EQ(invoke("open_web_window", R"({"ignored":[1,2,3]})"), CommandResult(std::string("null")));
}

// Without a fixture nothing is managed; each command names the first field it lacks: history,
// manager and recorder for these three.
TEST(CommandsWithoutState, AMissingManagedValueNamesItsField) {
  Home home;
  shell::headless::HeadlessApp app;
  // The commands are registered on an app that manages no state, so each body finds its field
  // missing when the call comes.
  register_commands(app, {});
  const auto answer = app.deliver_page_call("main", R"({"id":1,"cmd":"get_history"})").get();
  EXPECT_EQ(answer, error("state not managed for field `history` on command `get_history`. You must call "
                          "`.manage()` before using this command"));
  const auto launch = app.deliver_page_call("main", R"({"id":2,"cmd":"get_launch_at_login"})").get();
  EXPECT_EQ(launch, error("state not managed for field `manager` on command `get_launch_at_login`. You must call "
                          "`.manage()` before using this command"));
  const auto restart = app.deliver_page_call("main", R"({"id":3,"cmd":"restart_to_update"})").get();
  EXPECT_EQ(restart, error("state not managed for field `recorder` on command `restart_to_update`. You must call "
                           "`.manage()` before using this command"));
}

// A facility that fails by throwing: the call answers the exception's text and the process goes on.
class ThrowingAccessibility final : public platform::Accessibility {
 public:
  // A standard exception, whose message becomes the answer text.
  bool is_process_trusted() override { throw std::runtime_error("trust query broke"); }
  // A thrown int, which is no exception type; the three commands below all answer the
  // runtime_error text, so each reaches is_process_trusted and fails there.
  bool is_process_trusted_with_prompt() override { throw 7; }
};

// Builds its own app so that its platform bundle can carry the throwing facility before commands
// are registered.
TEST_F(CommandTest, ABodyThatThrowsAnswersItsErrorText) {
  Home home;
  shell::headless::HeadlessApp app;
  platform::fake::FakePlatform throwing;
  // The accessibility member is swapped before the bundle is managed, so every body that reads it
  // sees the throwing one.
  auto bundle = throwing.bundle();
  bundle->accessibility = std::make_shared<ThrowingAccessibility>();
  app.state().manage(bundle);
  register_commands(app, {});
  EXPECT_EQ(app.deliver_page_call("main", R"({"id":1,"cmd":"check_accessibility"})").get(), error("trust query broke"));
  // initialize_enigo queries trust as well and answers the same text.
  EXPECT_EQ(app.deliver_page_call("main", R"({"id":2,"cmd":"initialize_enigo"})").get(), error("trust query broke"));
  EXPECT_EQ(app.deliver_page_call("main", R"({"id":3,"cmd":"request_accessibility"})").get(),
            error("trust query broke"));
  // After three throwing bodies the same app still answers, so a throw ends only its own call.
  EXPECT_EQ(app.deliver_page_call("main", R"({"id":4,"cmd":"get_ui_language"})").get(),
            CommandResult(std::string(R"("zh-CN")")));
}

// A microphone whose status waits until the test lets it answer, as a sound server that does not
// answer makes the real check wait.
class SlowMicrophone final : public platform::Microphone {
 public:
  // Marks the question as asked and wakes wait_asked before blocking, so the test knows the body
  // has reached the status query; it answers Denied only after release.
  platform::MicrophoneStatus authorization_status() override {
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while blocked, which lets release() take it.
    changed_.wait(lock, [&] { return released_; });
    return platform::MicrophoneStatus::Denied;
  }
  // Access is refused at once; only the status query waits.
  void request_access(std::function<void(bool)> done) override { done(false); }
  bool wait_asked() {
    std::unique_lock lock(mutex_);
    // Gives false if the deadline passes without the question, so a check that never starts fails
    // the assertion instead of hanging.
    return changed_.wait_for(lock, kAnswerDeadline, [&] { return asked_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Guards both flags; asked_ is set by the status query and released_ by release().
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool released_ = false;
};

TEST_F(CommandTest, AWaitingMicrophoneCheckDoesNotHoldTheMainThreadAndLaterCallsKeepTheirOrder) {
  auto microphone = std::make_shared<SlowMicrophone>();
  // The fixture app's managed platform gets the slow microphone before the call is made.
  app_.state().get<platform::Platform>()->microphone = microphone;
  // invoke_later returns the answer's future without waiting for it.
  auto check = invoke_later("check_microphone");
  ASSERT_TRUE(microphone->wait_asked());
  // The main loop goes on (the key monitor's events are handled there) while the check waits.
  app_.wait_idle();
  bool ran_on_main = false;
  // run_on_main has run the closure by the time it returns, as the check right after it shows.
  shell::run_on_main(app_, [&] { ran_on_main = true; });
  EXPECT_TRUE(ran_on_main);
  // A save queued behind the check runs after it, and a read after the save sees it.
  auto s = settings::default_settings();
  s.language = "zh-hk";
  auto save = invoke_later("save_settings", json{{"settings", json::parse(settings::to_compact_json(s))}}.dump());
  auto read = invoke_later("get_settings");
  // Neither the check nor the save queued after it has answered before release.
  EXPECT_EQ(check.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(save.wait_for(0ms), std::future_status::timeout);
  microphone->release();
  // Released, the check answers false, since the status was Denied.
  ASSERT_EQ(check.wait_for(kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(check.get(), CommandResult(std::string("false")));
  // Only the read, the last call queued, is waited on; the save is then read with get().
  ASSERT_EQ(read.wait_for(kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(save.get(), CommandResult(std::string("null")));
  // The read sees the language the earlier save wrote.
  EXPECT_EQ(json::parse(*read.get())["language"], "zh-hk");
}

TEST_F(CommandTest, AsyncBodiesRunOnTheRuntimeAndClearAllDataAnswersWhenDone) {
  ASSERT_TRUE(history_->add_entry("x", "official-asr", std::nullopt, std::nullopt));
  // clear_all_data answers only after its work is finished, so the checks below need no waiting.
  EXPECT_EQ(invoke("clear_all_data"), CommandResult(std::string("null")));
  // Done by the time it answered.
  EXPECT_TRUE(history_->get_entries()->empty());
  // Exactly one history-updated event is sent for the clear.
  EXPECT_EQ(count("history-updated"), 1);
}

}  // namespace
}  // namespace velloquent::commands::test
