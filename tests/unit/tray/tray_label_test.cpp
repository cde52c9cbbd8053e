/*
 * Pins the tray's label table. It covers each menu key in eight interface languages and
 * recognition-language names that depend only on whether the interface is one of the two Chinese
 * codes. Interface-language names never change, and "?" stands for any id or language not matched
 * exactly.
 */
#include <gtest/gtest.h>

#include <array>

#include "tray/tray_label.h"

namespace velloquent::tray {
namespace {

constexpr std::array<const char*, 8> kLanguages{"en", "ja", "ko", "fr", "de", "ru", "zh-CN", "zh-TW"};

// One menu key with its labels in the order of kLanguages.
struct Row {
  const char* key;
  std::array<const char*, 8> labels;
};

TEST(TrayLabel, EveryMenuKeyInEveryLanguage) {
  const Row rows[] = {
      {"history", {"Input History", "入力履歴", "입력 기록", "Historique", "Eingabeverlauf", "История ввода", "输入历史", "输入历史"}},
      {"settings", {"Settings", "設定", "설정", "Paramètres", "Einstellungen", "Настройки", "设置", "设置"}},
      {"about", {"About", "バージョン情報", "정보", "À propos", "Über", "О программе", "关于", "关于"}},
      {"quit", {"Quit", "終了", "종료", "Quitter", "Beenden", "Выход", "退出", "退出"}},
      {"polish", {"Polish Mode", "文章整形", "문장 다듬기", "Mode révision", "Verfeinerungsmodus", "Режим улучшения", "润色模式", "润色模式"}},
      {"ui_lang_menu", {"UI Language", "表示言語", "인터페이스 언어", "Langue", "Sprache", "Язык интерфейса", "界面语言", "介面語言"}},
      {"asr_lang_menu", {"Recognition Language", "認識言語", "인식 언어", "Langue de reconnaissance", "Erkennungssprache", "Язык распознавания", "输入语言", "輸入語言"}},
  };
  for (const auto& row : rows) {
    for (std::size_t l = 0; l < kLanguages.size(); ++l) {
      EXPECT_EQ(tray_label(row.key, kLanguages[l]), row.labels[l]) << row.key << " " << kLanguages[l];
    }
    // Unknown and wrongly cased languages have no labels.
    for (const char* unknown : {"", "zh-cn", "EN", "zh", "es", "zh-TW "}) {
      // Matching is exact: lowercase "zh-cn", "EN", a bare "zh" or a trailing space all miss.
      EXPECT_EQ(tray_label(row.key, unknown), "?") << row.key << " '" << unknown << "'";
    }
  }
}

TEST(TrayLabel, RecognitionLanguagesDependOnlyOnChineseInterfaces) {
  // Each row is the id, its label under zh-CN or zh-TW, and its label under any other interface
  // language; Spanish, Portuguese and Arabic read the same in both.
  const std::array<std::array<const char*, 3>, 13> rows{{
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
  for (const auto& [id, chinese, other] : rows) {
    EXPECT_EQ(tray_label(id, "zh-CN"), chinese) << id;
    EXPECT_EQ(tray_label(id, "zh-TW"), chinese) << id;
    // Unknown or wrongly cased interface codes still take the non-Chinese label here, unlike menu
    // keys, which give "?".
    for (const char* lang : {"en", "ja", "de", "zh-cn", "", "xx"}) EXPECT_EQ(tray_label(id, lang), other) << id << lang;
  }
}

TEST(TrayLabel, InterfaceLanguagesAreTheSameEverywhere) {
  const std::pair<const char*, const char*> rows[] = {
      {"ui-lang:zh-CN", "简体中文"}, {"ui-lang:zh-TW", "繁体中文"}, {"ui-lang:en", "English"},
      {"ui-lang:ja", "日本語"},      {"ui-lang:ko", "한국어"},      {"ui-lang:fr", "Français"},
      {"ui-lang:de", "Deutsch"},     {"ui-lang:ru", "Русский"},
  };
  for (const auto& [id, label] : rows) {
    // Each language names itself whatever the interface language, an unknown one included.
    for (const char* lang : {"en", "zh-CN", "ru", "nope"}) EXPECT_EQ(tray_label(id, lang), label) << id << lang;
  }
}

TEST(TrayLabel, AnyOtherIdIsAQuestionMark) {
  for (const char* id : {"", "History", "QUIT", "lang:", "lang:xx", "lang:ZH-CN", "ui-lang:", "ui-lang:zh-cn",
                         "ui-lang:EN", "ui_lang", "lang", "settings "}) {
    // Ids are case sensitive and need a known code after the prefix; an empty or unknown code, or
    // a trailing space, gives "?".
    EXPECT_EQ(tray_label(id, "en"), "?") << "'" << id << "'";
  }
}

}  // namespace
}  // namespace velloquent::tray
