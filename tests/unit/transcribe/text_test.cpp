// What outside text can do to the sessions' text handling: white space of any script around a
// sentence, replies nested deep enough to exhaust a stack, and replies of megabytes in log lines.
#include <gtest/gtest.h>

#include "base/log.h"
#include "doubles/log_capture.h"
#include "transcribe/asr_oneshot_rules.h"
#include "transcribe/asr_stream_rules.h"
#include "transcribe/log_text.h"
#include "transcribe/polish_oneshot_rules.h"
#include "transcribe/polish_stream_rules.h"
#include "transcribe/replies.h"
#include "transcribe/text.h"

namespace velloquent::transcribe {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  for (const auto& c : std::vector<Case>{
           {"\xE3\x80\x80", ""},                                     // ideographic space alone
           {"\xE3\x80\x80\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x80", "\xE4\xBD\xA0\xE5\xA5\xBD"},
           {"\xC2\xA0 a\xE2\x80\xAF", "a"},                           // no-break, narrow no-break
           {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F x", "x"},
           {"\t\n\v\f\r x \r\n", "x"},
           {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},                 // inner white space stays
           {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},                   // zero width space is not white space
           {"\xE3\x80", "\xE3\x80"},                                  // a cut character is left alone
       }) {
    EXPECT_EQ(trim_copy(c.text), c.trimmed) << c.text;
  }
}

TEST(Trim, SentencesOfIdeographicSpaceAreNotHandedOver) {
  base::set_log_stdout(false);
  std::vector<std::string> finals;
  AsrStreamRules rules([&](std::string t) { finals.push_back(std::move(t)); }, {});
  rules.on_stream_text(R"({"event":"SentenceEnd","result":{"result":"　"}})");
  rules.on_stream_text(R"({"event":"SentenceEnd","result":{"result":"　好。 "}})");
  EXPECT_EQ(finals, std::vector<std::string>{"好。"});
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Replies, NestingDeeperThanTheLimitReadsAsNull) {
  EXPECT_TRUE(parse_reply(nested(MAX_REPLY_DEPTH)).is_array());
  EXPECT_TRUE(parse_reply(nested(MAX_REPLY_DEPTH + 1)).is_null());
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i <= MAX_REPLY_DEPTH; ++i) s += R"({"a":)";
    s += "1";
    for (int i = 0; i <= MAX_REPLY_DEPTH; ++i) s += "}";
    return s;
  }();
  EXPECT_TRUE(parse_reply(deep_object).is_null());
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = R"({"event":"x","t":")" + std::string(200, '[') + R"(\"[[[["})";
  EXPECT_EQ(text_field(parse_reply(in_string), {"event"}), "x");
}

// A reply of a few megabytes nested a million levels deep: every session's rules take it as invalid
// JSON (a recursive render of it would overflow the stack).
TEST(Replies, MillionLevelsDeepReachNoRule) {
  base::set_log_stdout(false);
  const std::string deep = nested(1'000'000);
  const std::string started = R"({"event":"TranscriptionStarted","task_id":)" + deep + "}";
  const std::string final_reply = R"({"type":"transcription.final","transcription":{"text":)" + deep + "}}";
  AsrOneShotRules asr_once;
  EXPECT_TRUE(asr_once.on_first_text(started).has_value());
  EXPECT_EQ(asr_once.on_loop_text(1, started).value(), Step::Continue);
  AsrStreamRules asr({}, {});
  EXPECT_EQ(asr.on_stream_text(started), Step::Continue);
  EXPECT_FALSE(asr_init_reply(started).has_value());
  PolishStreamRules polish({}, {});
  EXPECT_EQ(polish.on_final_text(final_reply), Step::Continue);
  EXPECT_FALSE(polish_init_reply(final_reply));
  PolishOneShotRules polish_once;
  EXPECT_EQ(polish_once.on_text(final_reply), Step::Continue);
  EXPECT_FALSE(polish_once.result().has_value());
}

TEST(LogText, LongTextsAreClippedWithTheirLength) {
  EXPECT_EQ(clip_for_log("short"), "short");
  EXPECT_EQ(clip_for_log(std::string(LOG_TEXT_LIMIT, 'a')), std::string(LOG_TEXT_LIMIT, 'a'));
  EXPECT_EQ(clip_for_log(std::string(LOG_TEXT_LIMIT + 1, 'a')),
            std::string(LOG_TEXT_LIMIT, 'a') + " ... (" + std::to_string(LOG_TEXT_LIMIT + 1) + " bytes)");
  // A three-byte character across the limit is left out whole.
  const std::string text = std::string(LOG_TEXT_LIMIT - 1, 'a') + "\xE3\x80\x80" + "tail";
  EXPECT_EQ(clip_for_log(text), std::string(LOG_TEXT_LIMIT - 1, 'a') + " ... (" + std::to_string(text.size()) + " bytes)");
}

// Replies of megabytes: no log line of any session's rules carries more than the clipped text.
TEST(LogText, RepliesOfMegabytesAreLoggedClipped) {
  base::set_log_stdout(false);
  testing::LogCapture log(base::kTargetTranscribe);
  const std::string big(4'000'000, 'x');
  const std::string sentence = R"({"event":"SentenceEnd","result":{"result":")" + big + R"(","sentence_id":")" + big + R"("}})";
  const std::string polish_final = R"({"type":"transcription.final","transcription":{"text":")" + big +
                                   R"(","polished_text":")" + big + R"("}})";
  const std::string polish_error = R"({"type":")" + big + R"(","msg":")" + big + R"("})";
  AsrStreamRules asr([](std::string) {}, [](std::string) {});
  asr.on_stream_text(sentence);
  asr.on_final_text(sentence);  // logged as a duplicate
  (void)asr_init_reply(sentence);
  AsrOneShotRules asr_once;
  (void)asr_once.on_first_text(R"({"event":"TranscriptionStarted","task_id":")" + big + R"("})");
  (void)asr_once.on_loop_text(1, sentence);
  PolishStreamRules polish([](std::string) {}, [](std::string) {});
  polish.on_stream_text(polish_final);
  polish.on_final_text(polish_error);
  PolishOneShotRules polish_once;
  polish_once.on_text(polish_final);
  polish_once.on_text(polish_error);
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 12u);
  for (const auto& line : lines) {
    EXPECT_LT(line.size(), 3 * LOG_TEXT_LIMIT) << line.substr(0, 80);
  }
}

}  // namespace
}  // namespace velloquent::transcribe
