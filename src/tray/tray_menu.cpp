/*
 * Builds the tray menu entries once and later changes their texts and check marks in place.
 * make_tray_menu keeps every shared entry handle in TrayMenuState, together with (code, item)
 * pairs for both language submenus. The submenus hold those same handles, so apply_ui_language and
 * check_asr_language reach the displayed items through the state without rebuilding the menu.
 */
#include "tray/tray_menu.h"

#include "tray/tray_label.h"

namespace velloquent::tray {

using shell::MenuEntry;

LanguageItems asr_language_items(std::string_view ui_language, std::string_view language) {
  LanguageItems items;
  for (const auto code : kAsrCodes) {
    const std::string id = "lang:" + std::string(code);
    // The id serves both as the event id and as the label key. A language not in kAsrCodes leaves
    // every item unchecked.
    items.emplace_back(std::string(code), MenuEntry::check(id, tray_label(id, ui_language), code == language));
  }
  return items;
}

LanguageItems ui_language_items(std::string_view ui_language) {
  LanguageItems items;
  for (const auto code : kUiCodes) {
    const std::string id = "ui-lang:" + std::string(code);
    items.emplace_back(std::string(code), MenuEntry::check(id, tray_label(id, ui_language), code == ui_language));
  }
  return items;
}

namespace {

// Keeps the order and the same pointers, dropping the codes.
std::vector<std::shared_ptr<MenuEntry>> entries_of(const LanguageItems& items) {
  std::vector<std::shared_ptr<MenuEntry>> out;
  for (const auto& [code, item] : items) out.push_back(item);
  return out;
}

}  // namespace

TrayMenuState make_tray_menu(std::string_view ui_language, std::string_view language) {
  TrayMenuState state;
  state.history = MenuEntry::item("history", tray_label("history", ui_language));
  state.asr_lang_items = asr_language_items(ui_language, language);
  // The submenu shares its item pointers with asr_lang_items, so later set_checked and set_text
  // calls show in the menu.
  state.asr_lang_menu =
      MenuEntry::submenu("asr_lang_menu", tray_label("asr_lang_menu", ui_language), entries_of(state.asr_lang_items));
  state.ui_lang_items = ui_language_items(ui_language);
  state.ui_lang_menu =
      MenuEntry::submenu("ui_lang_menu", tray_label("ui_lang_menu", ui_language), entries_of(state.ui_lang_items));
  state.settings = MenuEntry::item("settings", tray_label("settings", ui_language));
  state.about = MenuEntry::item("about", tray_label("about", ui_language));
  state.quit = MenuEntry::item("quit", tray_label("quit", ui_language));
  return state;
}

shell::Menu tray_menu_entries(const TrayMenuState& state) {
  // This order is the display order; the language items appear only inside their submenus.
  return {state.history, state.asr_lang_menu, state.ui_lang_menu, state.settings, state.about, state.quit};
}

void apply_ui_language(const TrayMenuState& state, std::string_view ui_language) {
  // Pairs each handle with its label key. The state is const, but each MenuEntry is still mutable
  // through its shared_ptr.
  const std::pair<const std::shared_ptr<MenuEntry>*, std::string_view> keyed[] = {
      {&state.history, "history"},         {&state.settings, "settings"},
      {&state.about, "about"},             {&state.quit, "quit"},
      {&state.ui_lang_menu, "ui_lang_menu"}, {&state.asr_lang_menu, "asr_lang_menu"},
  };
  for (const auto& [entry, key] : keyed) {
    // Null handles, as in a default-constructed state, are skipped.
    if (*entry) (*entry)->set_text(tray_label(key, ui_language));
  }
  // Interface-language labels stay fixed; only the check mark moves.
  for (const auto& [code, item] : state.ui_lang_items) item->set_checked(code == ui_language);
  // Recognition labels change column: switching from "zh-CN" to "en" turns the Chinese texts into
  // the English ones. Their check marks stay.
  for (const auto& [code, item] : state.asr_lang_items) item->set_text(tray_label("lang:" + code, ui_language));
}

void check_asr_language(const TrayMenuState& state, std::string_view code) {
  // Every item is set, so at most one stays checked.
  for (const auto& [item_code, item] : state.asr_lang_items) item->set_checked(item_code == code);
}

}  // namespace velloquent::tray
