#include <gtest/gtest.h>

#include "shell/menu.h"

namespace velloquent::shell {
namespace {

TEST(MenuEntry, ChangesThroughAHandleReachTheObserverEvenWhenUnchanged) {
  auto item = MenuEntry::check("lang:auto", "Auto", true);
  int notified = 0;
  item->set_observer([&](const MenuEntry& e) {
    ++notified;
    EXPECT_EQ(e.id(), "lang:auto");
  });
  item->set_checked(true);  // a click may have cleared the mark on screen: it must be set again
  item->set_text("Auto (CN & EN)");
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(item->checked());
  EXPECT_EQ(item->text(), "Auto (CN & EN)");

  auto sub = MenuEntry::submenu("asr_lang_menu", "Recognition Language", {item});
  EXPECT_EQ(sub->kind(), MenuEntry::Kind::Submenu);
  ASSERT_EQ(sub->children().size(), 1u);
  EXPECT_EQ(sub->children()[0], item);
}

}  // namespace
}  // namespace velloquent::shell
