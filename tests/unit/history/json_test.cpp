/*
 * Checks the compact JSON that to_json writes for one HistoryEntry and for a list: keys in a fixed
 * order, no spaces, and the list form joined by commas inside brackets.
 */
#include <gtest/gtest.h>

#include "history/history.h"

using namespace velloquent::history;

namespace {

TEST(HistoryJson, CompactEntryAndListForms) {
  const HistoryEntry bare{7, "hi \"you\"\n", "official-asr", 1700000000, std::nullopt, std::nullopt};
  const HistoryEntry full{-1, "你好", "official-polish", 0, 9223372036854775807, std::string("/a/b.wav")};
  // The quote and newline in the text are escaped, and both absent optionals print as null.
  EXPECT_EQ(to_json(bare),
            R"({"id":7,"text":"hi \"you\"\n","model":"official-asr","timestamp":1700000000,"duration_ms":null,)"
            R"("audio_path":null})");
  // Non-ASCII text passes through unescaped, and a negative id and the largest int64 duration
  // print as plain numbers.
  EXPECT_EQ(to_json(full),
            R"({"id":-1,"text":"你好","model":"official-polish","timestamp":0,"duration_ms":9223372036854775807,)"
            R"("audio_path":"/a/b.wav"})");
  EXPECT_EQ(to_json(std::vector<HistoryEntry>{}), "[]");
  EXPECT_EQ(to_json(std::vector<HistoryEntry>{bare, full}), "[" + to_json(bare) + "," + to_json(full) + "]");
}

}  // namespace
