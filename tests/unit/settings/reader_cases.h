// Reader cases shared by the file-text and command-argument tests: each input with the record it must
// give, or the error text it must fail with (without the position the file flavour appends).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace velloquent::settings::test {

// One input that must parse. The tests build the expected record by applying change to a fresh
// default_settings() and compare the whole record, so every field the case leaves alone must still
// hold its default.
struct AcceptCase {
  // Shown by SCOPED_TRACE so a failure names its case.
  std::string name;
  // Complete reader input, given to parse_settings as it stands.
  std::string json;
  std::function<void(AppSettings&)> change;  // applied to the defaults to get the expected record
  bool same_as_value = true;                 // a parsed JSON value carries the same content
};

// One input that must fail. The reader tests require its error text to start with error followed
// by " at line ", so the texts must match the reader's wording exactly.
struct RejectCase {
  std::string name;
  std::string json;
  std::string error;           // the reader's text before any " at line L column C"
  bool same_as_value = true;   // the command-argument decode gives the same text
};

// The empty, whitespace and null-number cases expect the unchanged defaults. Together they show
// that absent keys and null numbers leave a field at its default. The repeated "x" passes because
// only a repeated known key is an error; compare the "repeated key" reject case.
inline std::vector<AcceptCase> accept_cases() {
  return {
      {"empty object", "{}", [](AppSettings&) {}},
      {"empty array", "[]", [](AppSettings&) {}},
      {"whitespace around", " \t\r\n{ }\n", [](AppSettings&) {}},
      {"unknown keys ignored whatever their value",
       R"({"zzz":{"a":[1,2,{"b":null}]},"language":"en-us","x":1,"x":2})",
       [](AppSettings& s) { s.language = "en-us"; }},
      {"names match case-sensitively", R"({"Language":"en-us","language ":"x"})", [](AppSettings&) {}},
      {"texts, also empty", R"({"language":"","ptt_key":"Fn","web_url":"","ui_language":"en"})",
       [](AppSettings& s) {
         // The default language is "auto", so an expected "" shows an empty text is stored as
         // given and does not fall back to the default.
         s.language = "";
         s.ptt_key = "Fn";
         s.web_url = "";
         s.ui_language = "en";
       }},
      {"escapes in texts", R"({"shortcut":"\u00e9\ud83d\ude00\n\"\/"})",
       [](AppSettings& s) { s.shortcut = "é😀\n\"/"; }},
      {"booleans", R"({"sound_enabled":true,"polish_mode":true,"launch_at_login":true,"direct_typing":false})",
       [](AppSettings& s) {
         // direct_typing defaults to true and the others to false, so every value here differs
         // from its default and must really have been read.
         s.sound_enabled = true;
         s.polish_mode = true;
         s.launch_at_login = true;
         s.direct_typing = false;
       }},
      {"integer reads as float", R"({"overlay_rx":1,"overlay_ry":-2})",
       [](AppSettings& s) {
         // Whole JSON numbers are accepted for the floating fields; 1 and -2 are expected as 1.0
         // and -2.0.
         s.overlay_rx = 1.0;
         s.overlay_ry = -2.0;
       }},
      {"any number, no clamping", R"({"overlay_rx":0.5,"web_window_x":-3.5e2,"web_window_y":18446744073709551615})",
       [](AppSettings& s) {
         // -3.5e2 must give -350.0. The largest 64-bit unsigned integer is beyond a double's exact
         // range, so it must read as the same nearest double that the literal
         // 18446744073709551615.0 gives. The web_window fields are optional and absent by default,
         // so setting them makes them present.
         s.overlay_rx = 0.5;
         s.web_window_x = -350.0;
         s.web_window_y = 18446744073709551615.0;
       }},
      {"null numbers are absent", R"({"overlay_rx":null,"web_window_h":null,"web_window_url":null})",
       [](AppSettings&) {}},
      {"web window url", R"({"web_window_url":"https://example.org/"})",
       [](AppSettings& s) { s.web_window_url = "https://example.org/"; }},
      {"empty services list", R"({"ai_services":[]})", [](AppSettings& s) { s.ai_services.clear(); }},
      {"service forms", R"({"ai_services":[["X","Y"],["A","B","C"],{"url":"u","name":"n","other":1}]})",
       [](AppSettings& s) {
         // Services are {name, url, logo}. A two-element array leaves logo empty. The object form
         // is matched by key, so "url" before "name" is fine, the extra "other" is ignored, and
         // the missing logo becomes "".
         s.ai_services = {{"X", "Y", ""}, {"A", "B", "C"}, {"n", "u", ""}};
       }},
      {"positional prefix", R"(["en-us","Ctrl+Alt+R",true])",
       [](AppSettings& s) {
         // The array form fills fields in declaration order. A three-element prefix sets language,
         // shortcut and sound_enabled, and every later field keeps its default.
         s.language = "en-us";
         s.shortcut = "Ctrl+Alt+R";
         s.sound_enabled = true;
       }},
      {"positional, all 19",
       R"(["a","b",true,0.25,0.75,true,"c","d",true,false,"global","en","Fn",[["n","u","l"]],1,2,3,4,"w"])",
       [](AppSettings& s) {
         // The positions follow the order in which the compact writer emits the keys, from
         // language through ai_services, the four web_window numbers and web_window_url. The
         // services entry is itself in the positional service form.
         s = AppSettings{"a", "b", true, 0.25, 0.75, true, "c", "d", true, false, "global", "en", "Fn",
                         {{"n", "u", "l"}}, 1.0, 2.0, 3.0, 4.0, std::string("w")};
       }},
  };
}

// Duplicate cases have same_as_value false: a parsed JSON value holds each key only once, so
// decoding it cannot see the repetition. Array-length errors differ by direction. Too short names
// the 3 expected elements, while 4 or more, or 20 at the top level, reports "expected fewer
// elements". The last case shows one bad nested service fails the whole read, however valid the
// keys around it.
inline std::vector<RejectCase> reject_cases() {
  return {
      {"repeated key", R"({"language":"a","language":"b"})", "duplicate field `language`", false},
      {"repeated service key", R"({"ai_services":[{"name":"a","name":"b","url":"u"}]})", "duplicate field `name`",
       false},
      {"service without url", R"({"ai_services":[{"name":"n"}]})", "missing field `url`"},
      {"service without both", R"({"ai_services":[{"logo":"l"}]})", "missing field `name`"},
      {"positional service too short", R"({"ai_services":[["X"]]})",
       "invalid length 1, expected struct AiServiceConfig with 3 elements"},
      {"positional service empty", R"({"ai_services":[[]]})",
       "invalid length 0, expected struct AiServiceConfig with 3 elements"},
      {"positional service too long", R"({"ai_services":[["a","b","c","d"]]})",
       "invalid length 4, expected fewer elements in array"},
      {"service of another type", R"({"ai_services":["x"]})",
       R"(invalid type: string "x", expected struct AiServiceConfig)"},
      {"service text null", R"({"ai_services":[{"name":null,"url":"u"}]})", "invalid type: null, expected a string"},
      {"services null", R"({"ai_services":null})", "invalid type: null, expected a sequence"},
      {"top-level string", R"("x")", R"(invalid type: string "x", expected struct AppSettings)"},
      {"top-level number", "1", "invalid type: integer `1`, expected struct AppSettings"},
      {"top-level bool", "true", "invalid type: boolean `true`, expected struct AppSettings"},
      {"top-level null", "null", "invalid type: null, expected struct AppSettings"},
      {"array too long", R"(["a","b",true,null,null,true,"c","d",true,false,"e","f","g",[],1,2,3,4,"w",5])",
       "invalid length 20, expected fewer elements in array"},
      {"text null", R"({"language":null})", "invalid type: null, expected a string"},
      {"text number", R"({"ptt_key":3})", "invalid type: integer `3`, expected a string"},
      {"bool as 0", R"({"direct_typing":0})", "invalid type: integer `0`, expected a boolean"},
      {"bool as text", R"({"sound_enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {"bool null", R"({"polish_mode":null})", "invalid type: null, expected a boolean"},
      {"number as text", R"({"overlay_rx":"0.5"})", R"(invalid type: string "0.5", expected f64)"},
      {"number as bool", R"({"web_window_w":false})", "invalid type: boolean `false`, expected f64"},
      {"url as number", R"({"web_window_url":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"positional element of wrong type", R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {"error after good keys", R"({"language":"en-us","ai_services":[{"name":"n"}],"ptt_key":"Fn"})",
       "missing field `url`"},
  };
}

}  // namespace velloquent::settings::test
