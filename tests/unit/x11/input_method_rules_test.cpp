// The input-method adapter's reading of fcitx5's and ibus' answers, the layout engine that matches
// the layout in force, and the record a next start reads to give back a dead holder's engine.
#include "platform/linux/input_method_rules.h"

#include <gtest/gtest.h>

namespace velloquent::platform::linux_im {
namespace {

using namespace std::string_view_literals;

TEST(InputMethodRules, FcitxEngineIsOnOnlyWhenActiveOnAnInputMethod) {
  struct Case {
    int state;
    const char* method;
    bool on;
  };
  // On only with state 2 and an input method. The keyboard- layouts count as off even at state 2,
  // as does an empty name, and state 1 is off even with pinyin.
  const Case cases[] = {
      {2, "pinyin", true},
      {2, "mozc", true},
      {1, "keyboard-us", false},
      {1, "pinyin", false},
      {0, "", false},
      {2, "keyboard-us", false},
      {2, "", false},
      {2, "keyboard-de-nodeadkeys", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fcitx_engine_on(c.state, c.method), c.on) << c.state << " " << c.method;
  }
}

TEST(InputMethodRules, IbusAddressFileGivesTheAddressAndTheDaemon) {
  struct Case {
    const char* what;
    std::string_view text;
    IbusAddressFile file;
  };
  // Lines starting with '#' are skipped. A PID with non-digit characters is dropped while the
  // address is kept, empty text gives an empty address, and CR LF endings leave no '\r' in the
  // values.
  const Case cases[] = {
      {"as the daemon writes it",
       "# This file is created by ibus-daemon, please do not modify it.\n"
       "# This file allows processes on the machine to find the\n"
       "# ibus session bus with the below address.\n"
       "# If the IBUS_ADDRESS environment variable is set, it will\n"
       "# be used rather than this file.\n"
       "IBUS_ADDRESS=unix:path=/home/u/.cache/ibus/dbus-Ab3,guid=0f1e\n"
       "IBUS_DAEMON_PID=4711\n",
       {"unix:path=/home/u/.cache/ibus/dbus-Ab3,guid=0f1e", 4711}},
      {"no pid", "IBUS_ADDRESS=unix:abstract=/tmp/x\n", {"unix:abstract=/tmp/x", std::nullopt}},
      {"a pid that is no number",
       "IBUS_ADDRESS=unix:abstract=/tmp/x\nIBUS_DAEMON_PID=12a\n",
       {"unix:abstract=/tmp/x", std::nullopt}},
      {"empty", "", {"", std::nullopt}},
      {"CR LF lines", "IBUS_ADDRESS=unix:path=/a\r\nIBUS_DAEMON_PID=9\r\n", {"unix:path=/a", 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ibus_address_file(c.text), c.file) << c.what;
  }
  // fcitx5's file for ibus' clients names its own session bus.
  EXPECT_TRUE(is_ibus_daemon_address("unix:abstract=/home/u/.cache/ibus/dbus-dqdE0JDv,guid=bc60"));
  // The address carrying fcitx_random_string is refused, as is an empty one.
  EXPECT_FALSE(is_ibus_daemon_address(
      "unix:path=/tmp/dbus-0ZTvOkC7gs,guid=d27f070a,fcitx_random_string=dc9840d0c75b4e81a24b15e371f30642"));
  EXPECT_FALSE(is_ibus_daemon_address(""));
}

TEST(InputMethodRules, LayoutEngineMatchesTheGroupInForce) {
  // Each entry gives an engine name, its layout and its variant. libpinyin also lists 'us', yet
  // the 'us' case must resolve to the xkb engine.
  const std::vector<EngineLayout> engines = {
      {"libpinyin", "us", ""},
      {"xkb:us::eng", "us", ""},
      {"xkb:us:intl:eng", "us", "intl"},
      {"xkb:de::ger", "de", ""},
      {"xkb:de:nodeadkeys:ger", "de", "nodeadkeys"},
  };
  struct Case {
    const char* what;
    std::string_view names;
    int group;
    std::string engine;
  };
  // The names text is NUL-separated: rules, model, layouts, variants, options. Layouts and
  // variants are comma lists indexed by group; for example 'us,de' with ',nodeadkeys' gives de
  // with nodeadkeys for group 1.
  const Case cases[] = {
      {"us", "evdev\0pc105\0us\0\0"sv, 0, "xkb:us::eng"},
      {"de, ru: first group", "evdev\0pc105\0de,ru\0,\0grp:alt_shift_toggle"sv, 0, "xkb:de::ger"},
      {"us, de: second group", "evdev\0pc105\0us,de\0,nodeadkeys\0"sv, 1, "xkb:de:nodeadkeys:ger"},
      {"us intl", "evdev\0pc105\0us\0intl\0"sv, 0, "xkb:us:intl:eng"},
      {"a variant ibus lacks", "evdev\0pc105\0us\0dvorak\0"sv, 0, ""},
      {"a layout ibus lacks", "evdev\0pc105\0fr\0\0"sv, 0, ""},
      {"a group past the layouts", "evdev\0pc105\0us\0\0"sv, 2, ""},
  };
  for (const auto& c : cases) {
    const auto layout = layout_of_group(c.names, c.group);
    // A group with no layout, or no engine with exactly that layout and variant, yields an empty
    // name.
    EXPECT_EQ(layout ? layout_engine_for(engines, *layout) : "", c.engine) << c.what;
  }
  // Text that stops before the layouts field gives no layout at all.
  EXPECT_EQ(layout_of_group("evdev\0pc105"sv, 0), std::nullopt);
  EXPECT_EQ(layout_of_group("evdev"sv, 0), std::nullopt);
}

TEST(InputMethodRules, HeldRecordRoundTripsAndRejectsWhatIsNotWhole) {
  const HeldRecord record{"ibus", "unix:path=/home/u/.cache/ibus/dbus-Ab3,guid=0f1e", 4242, "libpinyin", "xkb:us::eng"};
  // Encoding then decoding a full record gives it back. The broken texts lack the held_with line,
  // have a PID that is non-numeric or zero, or have an empty engine.
  EXPECT_EQ(decode_held_record(encode_held_record(record)), record);
  const char* broken[] = {
      "",
      "framework=ibus\naddress=unix:path=/a\npid=42\nengine=libpinyin\n",  // cut short
      "framework=ibus\naddress=unix:path=/a\npid=x\nengine=libpinyin\nheld_with=xkb:us::eng\n",
      "framework=ibus\naddress=unix:path=/a\npid=0\nengine=libpinyin\nheld_with=xkb:us::eng\n",
      "framework=ibus\naddress=unix:path=/a\npid=42\nengine=\nheld_with=xkb:us::eng\n",
  };
  for (const char* text : broken) {
    EXPECT_EQ(decode_held_record(text), std::nullopt) << text;
  }
}

TEST(InputMethodRules, LeftOverGoesBackOnlyWhenItsHolderIsGoneAndTheEngineIsStillOurs) {
  const HeldRecord record{"ibus", "unix:path=/a,guid=1", 4242, "libpinyin", "xkb:us::eng"};
  struct Case {
    const char* what;
    bool alive;
    const char* address;
    const char* current;
    LeftOver settled;
  };
  // GiveBack only when the holder is dead, the daemon address is unchanged and the engine in force
  // is still the one it held with. A living holder keeps the record, and any other change drops
  // it.
  const Case cases[] = {
      {"holder killed, still held", false, "unix:path=/a,guid=1", "xkb:us::eng", LeftOver::GiveBack},
      {"holder still runs", true, "unix:path=/a,guid=1", "xkb:us::eng", LeftOver::Keep},
      {"user switched engines since", false, "unix:path=/a,guid=1", "anthy", LeftOver::Drop},
      {"engine back already", false, "unix:path=/a,guid=1", "libpinyin", LeftOver::Drop},
      {"another daemon now", false, "unix:path=/a,guid=2", "xkb:us::eng", LeftOver::Drop},
      {"ibus gone", false, "", "", LeftOver::Drop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settle_left_over(record, c.alive, c.address, c.current), c.settled) << c.what;
  }
}

}  // namespace
}  // namespace velloquent::platform::linux_im
