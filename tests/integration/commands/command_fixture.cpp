/*
 * Builds a headless app for command tests. The constructor points HOME at a temporary folder, adds
 * fake platform services, an audio recorder, the history database, the dictation services, a
 * hidden "main" window and the tray, then registers the commands. Tests send commands as page
 * calls to "main" and read back the answers, the emitted events and the journal.
 */
#include "command_fixture.h"

#include <cstdlib>

#include "app/setup_app.h"
#include "audio/recorder.h"
#include "commands/dispatcher.h"
#include "commands/web_window.h"
#include "dictation/platform_binding.h"
#include "hotkey/hotkey.h"
#include "tray/tray.h"

namespace velloquent::commands::test {

// Overwrites HOME for the whole process; the 1 replaces any value already set.
Home::Home() { ::setenv("HOME", dir.path().c_str(), 1); }

CommandTest::CommandTest()
    : app_(shell::headless::HeadlessApp::Options{home_.dir.path() / ".config" / "autostart", "/opt/velloquent/velloquent"}) {
  // This flag is process-wide, so a paused state left by an earlier test is cleared here.
  hotkey::NATIVE_HOTKEY_PAUSED = false;
  fake_.screens->mouse = platform::Point{10, 10};
  // One 1920×1080 screen: stored overlay fractions are measured against it, so x 960 becomes 0.5.
  fake_.screens->frames = {platform::Rect{0, 0, 1920, 1080}};
  app_.state().manage(fake_.bundle());
  auto host = std::make_shared<platform::fake::FakeAudioHost>();
  app_.state().manage<platform::AudioHost>(host);
  app_.state().manage(std::make_shared<audio::AudioRecorder>(host));
  auto history = history::HistoryManager::open(data_dir());
  EXPECT_TRUE(history.has_value());
  history_ = *history;
  app_.state().manage(history_);
  app_.state().manage(std::make_shared<WebWindowState>());
  app_.state().manage(dictation::make_services(app_));
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  EXPECT_TRUE(app_.build_window(main).has_value());
  EXPECT_TRUE(shell::run_on_main(app_, [&] { return tray::build_tray(app_); }).has_value());
  register_commands(app_, app::command_services());
}

// Waits for queued work to finish before the members it uses are destroyed.
CommandTest::~CommandTest() { app_.wait_idle(); }

std::string CommandTest::message(const std::string& name, const std::string& args_text) {
  // A static counter, so ids keep rising across every test in the process and no two messages
  // share one.
  static std::uint64_t id = 1;
  return json{{"id", id++}, {"doc", "test-document"}, {"cmd", name}, {"args", args_text}}.dump();
}

std::future<shell::CommandResult> CommandTest::invoke_later(const std::string& name, const std::string& args_text) {
  return app_.deliver_page_call("main", message(name, args_text));
}

shell::CommandResult CommandTest::invoke(const std::string& name, const std::string& args_text) {
  auto answer = invoke_later(name, args_text);
  if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return std::unexpected(std::string("no answer"));
  }
  return answer.get();
}

int CommandTest::count(const std::string& event) const {
  int n = 0;
  for (const auto& e : app_.events()) n += e.event == event ? 1 : 0;
  return n;
}

std::vector<std::string> CommandTest::journal_since(std::size_t from) const {
  const auto all = app_.journal();
  // Clamping from to the size means a start past the end gives an empty list.
  return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

}  // namespace velloquent::commands::test
