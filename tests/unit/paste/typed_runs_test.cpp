// Which stretches of a text typed directly go to the window as keys and which through the clipboard:
// Java's AWT windows (by their WM_CLASS or by the focus proxy inside them) take no key beyond U+FFFF,
// LibreOffice's windows take none in its place among the other keys (a busy Writer puts it ahead of
// the keys before it), every other window takes them all.
#include <gtest/gtest.h>

#include <vector>

#include "paste/typed_runs.h"

namespace velloquent::paste {
namespace {

struct RunsCase {
  const char* name;
  std::vector<std::string_view> class_names;  // the window's WM_CLASS, then its focus window's
  const char* text;
  std::vector<TypedRun> expected;
};

TEST(TypedRunsTest, CharactersBeyondTheBmpArePastedIntoAwtAndOfficeWindowsOnly) {
  const RunsCase cases[] = {
      {"GTK window keeps the text whole", {"gedit", "Gedit", "", ""}, "a 😀 b", {{"a 😀 b", false}}},
      {"no WM_CLASS", {"", "", "", ""}, "😀", {{"😀", false}}},
      {"Swing frame of an older Java", {"sun-awt-X11-XFramePeer", "SwingField", "", ""}, "Hi 😀 there 👍🏽!",
       {{"Hi ", false}, {"😀", true}, {" there ", false}, {"👍🏽", true}, {"!", false}}},
      // Java 17: the frame named after the main class, the focus on AWT's proxy inside it.
      {"Swing frame, focus proxy", {"SwingField", "SwingField", "Focus-Proxy-Window", "FocusProxy"}, "a😀",
       {{"a", false}, {"😀", true}}},
      // U+1F44D is beyond the BMP, its skin-tone modifier U+1F3FD too; U+FFFD and CJK are not.
      {"dialog, class matched, case ignored", {"java", "SUN-AWT-X11-XDialogPeer", "", ""}, "你好😀\uFFFD",
       {{"你好", false}, {"😀", true}, {"\uFFFD", false}}},
      {"only characters beyond the BMP", {"sun-awt-X11-XFramePeer", "App", "", ""}, "😀😀", {{"😀😀", true}}},
      {"nothing beyond the BMP", {"App", "App", "", "FocusProxy"}, "Grüße — 你好", {{"Grüße — 你好", false}}},
      {"empty text", {"sun-awt-X11-XFramePeer", "App", "", ""}, "", {}},
      {"names that only look alike", {"sun-awt", "Sun-AWT-X", "focus-proxy", "FocusProxyWindow"}, "😀", {{"😀", false}}},
      // Writer on either of its X11 backends (GTK 3 and its own) names its window alike.
      {"LibreOffice Writer", {"libreoffice", "libreoffice-writer", "", ""}, "Köln 😀 #42",
       {{"Köln ", false}, {"😀", true}, {" #42", false}}},
      {"LibreOffice Calc, class only, case ignored", {"", "LibreOffice-Calc", "", ""}, "😀a",
       {{"😀", true}, {"a", false}}},
      {"names like the office's", {"libreofficekit", "LibreOfficeDev7", "", ""}, "😀", {{"😀", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typed_runs(c.text, c.class_names), c.expected) << c.name;
  }
  EXPECT_FALSE(takes_keys_beyond_bmp({"sun-awt-X11-XWindowPeer", ""}));
  EXPECT_TRUE(takes_keys_beyond_bmp({"emacs", "Emacs"}));
  EXPECT_FALSE(takes_keys_beyond_bmp({"libreoffice", "libreoffice-startcenter"}));
  EXPECT_TRUE(takes_keys_beyond_bmp({}));
}

}  // namespace
}  // namespace velloquent::paste
