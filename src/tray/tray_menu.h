// The tray menu: its entries and ids, the managed TrayMenuState that keeps the handles of the items
// the application relabels, and the relabelling itself. The menu is built once; texts and check
// marks change in place.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/menu.h"

namespace velloquent::tray {

// Recognition languages offered by the menu, in menu order.
inline constexpr std::string_view kAsrCodes[] = {"auto", "zh-cn", "en-us", "zh-hk", "zh-cn-yue"};
// Interface languages offered by the menu, in menu order.
inline constexpr std::string_view kUiCodes[] = {"zh-CN", "zh-TW", "en"};

using LanguageItems = std::vector<std::pair<std::string, std::shared_ptr<shell::MenuEntry>>>;

struct TrayMenuState {
  LanguageItems ui_lang_items;
  LanguageItems asr_lang_items;
  std::shared_ptr<shell::MenuEntry> history;
  std::shared_ptr<shell::MenuEntry> settings;
  std::shared_ptr<shell::MenuEntry> about;
  std::shared_ptr<shell::MenuEntry> quit;
  std::shared_ptr<shell::MenuEntry> asr_lang_menu;
  std::shared_ptr<shell::MenuEntry> ui_lang_menu;
};

// Check items "lang:<code>", labelled in ui_language, checked where the code equals language.
LanguageItems asr_language_items(std::string_view ui_language, std::string_view language);
// Check items "ui-lang:<code>", checked where the code equals ui_language.
LanguageItems ui_language_items(std::string_view ui_language);

// Every entry of the menu, labelled in ui_language, with the check marks of the two settings.
TrayMenuState make_tray_menu(std::string_view ui_language, std::string_view language);
// The six top-level entries in menu order.
shell::Menu tray_menu_entries(const TrayMenuState& state);

// Relabels every entry for an interface language and moves the interface-language check mark to it.
void apply_ui_language(const TrayMenuState& state, std::string_view ui_language);
// Moves the recognition-language check mark to code (no item is checked for a code the menu lacks).
void check_asr_language(const TrayMenuState& state, std::string_view code);

}  // namespace velloquent::tray
