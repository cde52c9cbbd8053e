/*
 * Looks up a menu text in three constant tables chosen by the id's prefix. "lang:" ids pick
 * between a Chinese and a non-Chinese text. "ui-lang:" ids have one fixed label, whatever the
 * interface language. Every other id is found by key in a row whose column is the interface
 * language's position in kLanguages. Each search is linear, and any miss returns "?".
 */
#include "tray/tray_label.h"

#include <array>

namespace velloquent::tray {

namespace {

// A language's index here is the column of its text in each KeyLabels row, so the two orders must
// match; "fr" is index 3.
constexpr std::array<std::string_view, 8> kLanguages{"en", "ja", "ko", "fr", "de", "ru", "zh-CN", "zh-TW"};

struct KeyLabels {
  std::string_view key;
  std::array<std::string_view, 8> labels;  // in the order of kLanguages
};

// Under "zh-TW" the items keep the simplified texts; only the two submenu titles differ.
constexpr std::array<KeyLabels, 7> kMenuLabels{{
    {"history", {"Input History", "入力履歴", "입력 기록", "Historique", "Eingabeverlauf", "История ввода", "输入历史", "输入历史"}},
    {"settings", {"Settings", "設定", "설정", "Paramètres", "Einstellungen", "Настройки", "设置", "设置"}},
    {"about", {"About", "バージョン情報", "정보", "À propos", "Über", "О программе", "关于", "关于"}},
    {"quit", {"Quit", "終了", "종료", "Quitter", "Beenden", "Выход", "退出", "退出"}},
    {"polish", {"Polish Mode", "文章整形", "문장 다듬기", "Mode révision", "Verfeinerungsmodus", "Режим улучшения", "润色模式", "润色模式"}},
    {"ui_lang_menu", {"UI Language", "表示言語", "인터페이스 언어", "Langue", "Sprache", "Язык интерфейса", "界面语言", "介面語言"}},
    {"asr_lang_menu", {"Recognition Language", "認識言語", "인식 언어", "Langue de reconnaissance", "Erkennungssprache", "Язык распознавания", "输入语言", "輸入語言"}},
}};

struct AsrLabel {
  std::string_view id;
  std::string_view chinese;  // under "zh-CN" and "zh-TW"
  std::string_view other;
};

// Ids must match exactly, with lowercase codes such as "lang:zh-cn". An id missing from this table
// gives "?".
constexpr std::array<AsrLabel, 13> kAsrLabels{{
    {"lang:auto", "大模型（中英文混合）", "Auto (CN & EN)"},
    {"lang:zh-cn", "中文普通话", "Chinese (Mandarin)"},
    {"lang:en-us", "英语", "English"},
    {"lang:zh-hk", "粤语繁体", "Cantonese (Trad.)"},
    {"lang:zh-cn-yue", "粤语简体", "Cantonese (Simp.)"},
    {"lang:ja-jp", "日语", "Japanese / 日本語"},
    {"lang:ko-kr", "韩语", "Korean / 한국어"},
    {"lang:es-es", "Spanish / Español", "Spanish / Español"},
    {"lang:pt-pt", "Portuguese / Português", "Portuguese / Português"},
    {"lang:de-de", "德语", "German / Deutsch"},
    {"lang:fr-fr", "法语", "French / Français"},
    {"lang:ru-ru", "俄语", "Russian / Русский"},
    {"lang:ar-sa", "Arabic / العربية", "Arabic / العربية"},
}};

struct UiLabel {
  std::string_view id;
  std::string_view label;
};

// Each label is written in its own language, so its text does not change with the interface
// language.
constexpr std::array<UiLabel, 8> kUiLabels{{
    {"ui-lang:zh-CN", "简体中文"},
    {"ui-lang:zh-TW", "繁体中文"},
    {"ui-lang:en", "English"},
    {"ui-lang:ja", "日本語"},
    {"ui-lang:ko", "한국어"},
    {"ui-lang:fr", "Français"},
    {"ui-lang:de", "Deutsch"},
    {"ui-lang:ru", "Русский"},
}};

// Returned for an unknown prefix id, an unknown language, or a key unknown in a known language.
constexpr std::string_view kUnknown = "?";

}  // namespace

std::string tray_label(std::string_view id, std::string_view language) {
  if (id.starts_with("lang:")) {
    // Only the two Chinese interface languages use the chinese column. "lang:en-us" gives the
    // Chinese text under "zh-TW" and "English" under "ja".
    const bool chinese = language == "zh-CN" || language == "zh-TW";
    for (const auto& a : kAsrLabels) {
      if (a.id == id) return std::string(chinese ? a.chinese : a.other);
    }
    return std::string(kUnknown);
  }
  if (id.starts_with("ui-lang:")) {
    for (const auto& u : kUiLabels) {
      if (u.id == id) return std::string(u.label);
    }
    return std::string(kUnknown);
  }
  // For ("quit", "de"), l becomes 4 and the result is "Beenden".
  for (std::size_t l = 0; l < kLanguages.size(); ++l) {
    if (kLanguages[l] != language) continue;
    for (const auto& k : kMenuLabels) {
      if (k.key == id) return std::string(k.labels[l]);
    }
    // The language is known but the key is not.
    return std::string(kUnknown);
  }
  // The language matched no column, for example "EN", since comparisons are case-sensitive.
  return std::string(kUnknown);
}

}  // namespace velloquent::tray
