/*
 * Drives the tray's menu handlers through a headless app. Each case builds the tray from settings
 * saved under a temporary home and clicks menu ids. It then checks the settings file, the events
 * sent to the page, the menu items and the exit status. View items restore the main window,
 * language items rewrite one settings key and the menu's marks or labels, and unknown ids do
 * nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"
#include "tray/tray.h"

namespace velloquent::tray {
namespace {

using velloquent::testing::read_file;
using velloquent::testing::TempDir;

// Each case gets a HOME of its own, so settings.json is this test's file.
class TrayHandler : public ::testing::Test {
 protected:
  // A fresh HOME puts settings.json under it, so no case writes another's file; the hidden main
  // window is what view items act on.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(app_.build_window(main).has_value());
  }
  void build(const std::string& ui_language, const std::string& language) {
    auto s = settings::get_settings();
    s.ui_language = ui_language;
    s.language = language;
    settings::save_settings_file(s);
    // Built on the main thread after the settings are saved, so the menu reflects the languages
    // just written; the state it registers is then taken from the app.
    ASSERT_TRUE(run_on_main(app_, [&] { return build_tray(app_); }).has_value());
    state_ = app_.state().get<TrayMenuState>();
    ASSERT_NE(state_, nullptr);
  }
  // Read afresh on each call, so it shows what the handler last wrote.
  nlohmann::json stored() { return nlohmann::json::parse(read_file(home_.path() / ".velloquent" / "settings.json")); }
  std::vector<std::pair<std::string, std::string>> events() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : app_.events()) out.emplace_back(e.event, e.payload_json);
    return out;
  }

  TempDir home_;
  shell::headless::HeadlessApp app_;
  std::shared_ptr<TrayMenuState> state_;
};

TEST_F(TrayHandler, BuildsTheTrayWithItsIconAndMenu) {
  build("en", "auto");
  const auto tray = app_.tray("main");
  ASSERT_TRUE(tray.has_value());
  EXPECT_TRUE(tray->config.show_menu_on_left_click);
  ASSERT_EQ(tray->config.menu.size(), 6u);
  // A PNG signature and the 22 x 22 size in its header.
  const auto& png = tray->config.icon_png;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // The PNG header stores width and height as big-endian four-byte numbers ending at bytes 19 and
  // 23, so a 22 x 22 icon has 22 in both low bytes.
  EXPECT_EQ(png[19], 22);
  EXPECT_EQ(png[23], 22);
  EXPECT_EQ(png[25], 6);  // colour type RGBA
}

TEST_F(TrayHandler, ViewItemsShowTheMainWindowAndTellThePage) {
  build("en", "auto");
  app_.window("main")->set_minimized(true);
  app_.click_menu("settings");
  const auto main = app_.window("main")->record();
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(main.minimized);
  // The payload is JSON, so the page id arrives as a quoted string.
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"tray-menu", "\"settings\""}}));
}

TEST_F(TrayHandler, ViewItemsWithoutAMainWindowDoNothing) {
  build("en", "auto");
  ASSERT_TRUE(app_.get_window("main")->close().has_value());
  app_.click_menu("history");
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(TrayHandler, RecognitionLanguageItemsStoreTheCodeAndMoveTheMark) {
  build("en", "auto");
  app_.click_menu("lang:zh-hk");
  EXPECT_EQ(stored()["language"], "zh-hk");
  EXPECT_EQ(stored()["ui_language"], "en");  // only the one key changes
  // Item 3 is zh-hk in the submenu's order (auto, zh-cn, en-us, zh-hk, zh-cn-yue); interface
  // labels stay English.
  EXPECT_TRUE(state_->asr_lang_items[3].second->checked());
  EXPECT_FALSE(state_->asr_lang_items[0].second->checked());
  EXPECT_EQ(state_->history->text(), "Input History");
  // The checked item again: written and announced again, still checked.
  app_.click_menu("lang:zh-hk");
  EXPECT_TRUE(state_->asr_lang_items[3].second->checked());
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"language-changed", "\"zh-hk\""},
                                                                         {"language-changed", "\"zh-hk\""}}));
}

TEST_F(TrayHandler, InterfaceLanguageItemsStoreTheCodeAndRelabel) {
  build("en", "auto");
  app_.click_menu("ui-lang:zh-TW");
  EXPECT_EQ(stored()["ui_language"], "zh-TW");
  EXPECT_EQ(stored()["language"], "auto");
  // Under zh-TW the history label is the simplified text shared with zh-CN, while the submenu
  // titles are traditional; item 1 of the interface submenu is zh-TW.
  EXPECT_EQ(state_->history->text(), "输入历史");
  EXPECT_EQ(state_->asr_lang_menu->text(), "輸入語言");
  EXPECT_EQ(state_->ui_lang_menu->text(), "介面語言");
  EXPECT_EQ(state_->asr_lang_items[0].second->text(), "大模型（中英文混合）");
  EXPECT_TRUE(state_->ui_lang_items[1].second->checked());
  EXPECT_FALSE(state_->ui_lang_items[2].second->checked());
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"ui-language-changed", "\"zh-TW\""}}));
}

TEST_F(TrayHandler, QuitExitsWithZeroAndUnknownIdsDoNothing) {
  build("en", "auto");
  app_.click_menu("nothing");
  // "lang" without a colon and code is no language item, so it writes and sends nothing.
  app_.click_menu("lang");
  EXPECT_FALSE(app_.exit_status().has_value());
  EXPECT_TRUE(app_.events().empty());
  app_.click_menu("quit");
  EXPECT_EQ(app_.exit_status(), std::optional<int>(0));
}

TEST_F(TrayHandler, UpdateTrayIconSetsTheImageOutOfTemplateMode) {
  update_tray_icon(app_);  // no tray yet: only a warning
  build("en", "auto");
  update_tray_icon(app_);
  // Exactly one icon set is recorded, and the icon is marked as not a template image.
  EXPECT_EQ(app_.tray("main")->icon_sets, 1);
  EXPECT_EQ(app_.tray("main")->is_template, std::optional<bool>(false));
}

}  // namespace
}  // namespace velloquent::tray
