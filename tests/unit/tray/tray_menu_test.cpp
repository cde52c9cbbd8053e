/*
 * Checks the menu state made from the two language settings: the order and ids of its entries, the
 * labels taken from the interface language, and which language items carry a mark. It also checks
 * how applying a new interface or recognition language changes those items in place.
 */
#include <gtest/gtest.h>

#include "tray/tray_menu.h"

namespace velloquent::tray {
namespace {

// Codes of the checked items in menu order; an empty result means no item matches the setting.
std::vector<std::string> checked_codes(const LanguageItems& items) {
  std::vector<std::string> out;
  for (const auto& [code, item] : items) {
    if (item->checked()) out.push_back(code);
  }
  return out;
}

TEST(TrayMenu, EntriesComeInMenuOrderWithTheirIds) {
  const auto state = make_tray_menu("en", "auto");
  std::vector<std::string> ids;
  for (const auto& e : tray_menu_entries(state)) ids.push_back(e->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"history", "asr_lang_menu", "ui_lang_menu", "settings", "about", "quit"}));
  std::vector<std::string> asr;
  for (const auto& e : state.asr_lang_menu->children()) asr.push_back(e->id());
  EXPECT_EQ(asr, (std::vector<std::string>{"lang:auto", "lang:zh-cn", "lang:en-us", "lang:zh-hk", "lang:zh-cn-yue"}));
  std::vector<std::string> ui;
  for (const auto& e : state.ui_lang_menu->children()) ui.push_back(e->id());
  EXPECT_EQ(ui, (std::vector<std::string>{"ui-lang:zh-CN", "ui-lang:zh-TW", "ui-lang:en"}));
  // Each interface item is a check item, the kind that can carry the mark.
  for (const auto& e : state.ui_lang_menu->children()) EXPECT_EQ(e->kind(), shell::MenuEntry::Kind::Check);
}

struct Case {
  const char* ui_language;
  const char* language;
  const char* history;
  const char* asr_menu;
  const char* ui_menu;
  const char* first_asr_label;
  std::vector<std::string> asr_checked;
  std::vector<std::string> ui_checked;
};

TEST(TrayMenu, LabelsAndMarksFollowTheSettings) {
  // A setting outside the menu's codes, such as "de" or "ja-jp", leaves that submenu unmarked; the
  // wrongly cased "zh-cn" gives "?" labels and the non-Chinese recognition names.
  const Case cases[] = {
      {"en", "auto", "Input History", "Recognition Language", "UI Language", "Auto (CN & EN)", {"auto"}, {"en"}},
      {"de", "zh-cn", "Eingabeverlauf", "Erkennungssprache", "Sprache", "Auto (CN & EN)", {"zh-cn"}, {}},
      {"zh-TW", "en-us", "输入历史", "輸入語言", "介面語言", "大模型（中英文混合）", {"en-us"}, {"zh-TW"}},
      {"ja", "auto", "入力履歴", "認識言語", "表示言語", "Auto (CN & EN)", {"auto"}, {}},
      {"zh-cn", "auto", "?", "?", "?", "Auto (CN & EN)", {"auto"}, {}},
      {"zh-CN", "ja-jp", "输入历史", "输入语言", "界面语言", "大模型（中英文混合）", {}, {"zh-CN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui_language);
    const auto state = make_tray_menu(c.ui_language, c.language);
    EXPECT_EQ(state.history->text(), c.history);
    EXPECT_EQ(state.asr_lang_menu->text(), c.asr_menu);
    EXPECT_EQ(state.ui_lang_menu->text(), c.ui_menu);
    EXPECT_EQ(state.asr_lang_items.front().second->text(), c.first_asr_label);
    EXPECT_EQ(checked_codes(state.asr_lang_items), c.asr_checked);
    EXPECT_EQ(checked_codes(state.ui_lang_items), c.ui_checked);
  }
}

TEST(TrayMenu, ApplyingAnInterfaceLanguageRelabelsInPlace) {
  const auto state = make_tray_menu("en", "auto");
  // The existing items are relabelled rather than rebuilt, so the state taken before still points
  // at them.
  apply_ui_language(state, "zh-CN");
  EXPECT_EQ(state.history->text(), "输入历史");
  EXPECT_EQ(state.quit->text(), "退出");
  EXPECT_EQ(state.asr_lang_menu->text(), "输入语言");
  // Item 2 is en-us, now shown by its Chinese name.
  EXPECT_EQ(state.asr_lang_items[2].second->text(), "英语");
  EXPECT_EQ(checked_codes(state.ui_lang_items), std::vector<std::string>{"zh-CN"});
  // The recognition-language marks stay where they were.
  EXPECT_EQ(checked_codes(state.asr_lang_items), std::vector<std::string>{"auto"});
  check_asr_language(state, "zh-hk");
  EXPECT_EQ(checked_codes(state.asr_lang_items), std::vector<std::string>{"zh-hk"});
}

}  // namespace
}  // namespace velloquent::tray
