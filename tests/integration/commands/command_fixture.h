// The command layer on the headless shell: the real dispatcher, bodies, settings file, history store,
// tray and shortcut bindings, the fake platform, and calls delivered on the main loop as a page's are.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "doubles/log_capture.h"
#include "history/history.h"
#include "platform/fake/audio_fake.h"
#include "platform/fake/platform_fake.h"
#include "settings/settings.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"

namespace velloquent::commands::test {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kAnswerDeadline = std::chrono::seconds(60);

// Sets HOME before the app exists, so that the data directory is the test's own.
struct Home {
  Home();
  velloquent::testing::TempDir dir;
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest();
  ~CommandTest() override;

  // A page's message for the call, with the argument text as it stands.
  static std::string message(const std::string& name, const std::string& args_text);
  shell::CommandResult invoke(const std::string& name, const std::string& args_text = "{}");
  std::future<shell::CommandResult> invoke_later(const std::string& name, const std::string& args_text = "{}");

  std::filesystem::path data_dir() const { return home_.dir.path() / ".velloquent"; }
  int count(const std::string& event) const;
  std::vector<std::string> journal_since(std::size_t from) const;
  void save(const settings::AppSettings& s) { settings::save_settings_file(s); }

  Home home_;
  velloquent::testing::LogCapture log_{base::kTargetCommands};
  platform::fake::FakePlatform fake_;
  std::shared_ptr<history::HistoryManager> history_;
  shell::headless::HeadlessApp app_;
  std::uint64_t next_id_ = 1;
};

}  // namespace velloquent::commands::test
