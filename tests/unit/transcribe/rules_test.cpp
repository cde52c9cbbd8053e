// The sessions' reply handling on its own: tables of replies with the callbacks and result they give.
#include <gtest/gtest.h>

#include "base/log.h"
#include "transcribe/asr_oneshot_rules.h"
#include "transcribe/asr_stream_rules.h"
#include "transcribe/polish_oneshot_rules.h"
#include "transcribe/polish_stream_rules.h"

namespace velloquent::transcribe {
namespace {

// The callbacks capture this, so each Recorded must outlive the rules holding them. In every test
// it is a local declared before the rules.
struct Recorded {
  std::vector<std::string> finals;
  std::vector<std::string> interims;
  TextCallback final_cb() {
    return [this](std::string t) { finals.push_back(std::move(t)); };
  }
  TextCallback interim_cb() {
    return [this](std::string t) { interims.push_back(std::move(t)); };
  }
};

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override { base::set_log_stdout(false); }
};

// Flattens a Result to one string, with "error: " before the error text, so each table row
// compares a single value.
std::string text_of(const Result& r) { return r ? *r : "error: " + r.error().text(); }

// Only a top-level "event" equal to "Failed" gives an error, and a missing msg reads "unknown".
// The same event nested under "header", plain text, or another case gives nullopt.
TEST_F(RulesTest, AsrInitReply) {
  EXPECT_EQ(asr_init_reply(R"({"event":"Failed","msg":"m"})")->text(), "ASR error on start: m");
  EXPECT_EQ(asr_init_reply(R"({"event":"Failed"})")->text(), "ASR error on start: unknown");
  EXPECT_EQ(asr_init_reply(R"({"header":{"event":"Failed"}})"), std::nullopt);
  EXPECT_EQ(asr_init_reply("Failed"), std::nullopt);
  EXPECT_EQ(asr_init_reply(R"({"event":"failed"})"), std::nullopt);  // names compare exactly
}

// In the streaming phase, Changed feeds the interim callback with its raw text. Every SentenceEnd
// with an empty sentence_id is taken, so both "a" and "b" count, and id "2" without a result adds
// nothing. In the final phase, Changed is ignored, the repeat of id "1" is dropped, and " d\n"
// reaches the callback trimmed. The result "abc d" is "a"+"b"+"c"+" d\n" with the whole trimmed.
TEST_F(RulesTest, AsrStreamPhases) {
  Recorded seen;
  AsrStreamRules rules(seen.final_cb(), seen.interim_cb());
  EXPECT_EQ(rules.on_stream_text(R"({"event":"Changed","result":{"result":" part"}})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"SentenceEnd","result":{"result":"a","sentence_id":""}})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"SentenceEnd","result":{"result":"b","sentence_id":""}})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"SentenceEnd","result":{"result":"c","sentence_id":"1"}})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"SentenceEnd","result":{"sentence_id":"2"}})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"TranscriptionStarted"})"), Step::Continue);
  EXPECT_EQ(rules.on_stream_text(R"({"event":"Failed"})"), Step::EndPhase);
  EXPECT_EQ(rules.on_final_text(R"({"event":"Changed","result":{"result":"ignored"}})"), Step::Continue);
  EXPECT_EQ(rules.on_final_text(R"({"event":"SentenceEnd","result":{"result":"dup","sentence_id":"1"}})"), Step::Continue);
  EXPECT_EQ(rules.on_final_text(R"({"event":"SentenceEnd","result":{"result":" d\n","sentence_id":"3"}})"), Step::Continue);
  EXPECT_EQ(rules.on_final_text(R"({"event":"Failed","msg":"x"})"), Step::EndPhase);
  EXPECT_EQ(rules.on_final_text(R"({"event":"TranscriptionCompleted"})"), Step::EndPhase);
  EXPECT_EQ(seen.interims, std::vector<std::string>{" part"});
  EXPECT_EQ(seen.finals, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(text_of(rules.result(9)), "abc d");
  // With no sentences, the error names the chunk count passed to result.
  EXPECT_EQ(text_of(AsrStreamRules({}, {}).result(50)), "error: ASR returned empty result (sent 50 chunks)");
}

// The sentence from the first reply is not in the result, while loop sentences are kept even when
// repeated: "x" twice gives "xx", and an empty one adds nothing. A msg that is not a string gives
// the generic error text.
TEST_F(RulesTest, AsrOneShotKeepsRepeatsAndFailsOnFailed) {
  AsrOneShotRules rules;
  ASSERT_TRUE(rules.on_first_text(R"({"event":"SentenceEnd","result":{"result":"first"}})").has_value());
  EXPECT_EQ(rules.on_loop_text(1, R"({"event":"SentenceEnd","result":{"result":"x"}})"), Step::Continue);
  EXPECT_EQ(rules.on_loop_text(2, R"({"event":"SentenceEnd","result":{"result":"x"}})"), Step::Continue);
  EXPECT_EQ(rules.on_loop_text(3, R"({"event":"SentenceEnd","result":{"result":""}})"), Step::Continue);
  EXPECT_EQ(rules.on_loop_text(4, R"({"event":"TranscriptionCompleted"})"), Step::EndPhase);
  EXPECT_EQ(text_of(rules.result()), "xx");
  EXPECT_EQ(rules.on_loop_text(5, R"({"event":"Failed","msg":7})").error().text(), "ASR error: Unknown ASR error");
  EXPECT_EQ(AsrOneShotRules().on_first_text(R"({"event":"Failed","msg":"m"})").error().text(), "ASR error: m");
  EXPECT_EQ(text_of(AsrOneShotRules().result()), "error: ASR returned empty result");
}

// The start_time values 1.5 and 0 give the same key 0_2, so "again" is dropped as a duplicate.
// Whitespace-only text reaches no callback but still joins the raw texts. A final with no text is
// not taken.
TEST_F(RulesTest, PolishStreamFinalsKeysAndHandOver) {
  Recorded seen;
  PolishStreamRules rules(seen.final_cb(), seen.interim_cb());
  auto final_of = [](const std::string& body) { return R"({"type":"transcription.final","transcription":)" + body + "}"; };
  rules.on_stream_text(R"({"type":"transcription.partial","transcription":{"text":" p"}})");
  rules.on_stream_text(R"({"type":"transcription.partial","transcription":{"text":""}})");
  rules.on_stream_text(final_of(R"({"text":"good morning, ","start_time":1.5,"end_time":2})"));     // key 0_2
  rules.on_stream_text(final_of(R"({"text":"again","start_time":0,"end_time":2})"));               // duplicate 0_2
  rules.on_stream_text(final_of(R"({"text":"  ","start_time":-5,"end_time":3})"));                  // white space
  rules.on_stream_text(final_of(R"({"start_time":4,"end_time":5})"));                               // no text
  EXPECT_EQ(seen.finals, std::vector<std::string>{"good morning,"});
  EXPECT_EQ(rules.on_final_text(R"({"type":"transcription.partial","transcription":{"text":"late"}})"), Step::Continue);
  rules.on_final_text(final_of(R"({"text":" hello ","start_time":6,"end_time":7})"));
  // There are four spaces: one from "good morning, ", two from the whitespace-only text, and one
  // from " hello ". The outer ones are trimmed.
  EXPECT_EQ(seen.finals.back(), "good morning,    hello");  // every accepted raw text, joined
  // With polished_text present, the callback and the result take the polished text rather than the
  // raw join.
  rules.on_final_text(final_of(R"({"text":"hello","polished_text":"Hello.","start_time":8,"end_time":9})"));
  EXPECT_EQ(seen.finals.back(), "Hello.");
  EXPECT_EQ(seen.interims, std::vector<std::string>{" p"});
  EXPECT_EQ(text_of(rules.result(3)), "Hello.");
  // Only this "type":"session.end" in the final phase sets completed.
  EXPECT_EQ(rules.on_final_text(R"({"type":"session.end"})"), Step::EndPhase);
  EXPECT_TRUE(rules.completed());
}

// In the second case, the last polish.result is empty and lands on the latest key, 3_4. The result
// then falls back to the raw join "ab" instead of the earlier "A". In the third case, "B2"
// replaces "B" under that same key.
TEST_F(RulesTest, PolishStreamResultChoice) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;  // all in phase 1
    std::string result;
  };
  const std::vector<Case> cases = {
      {"polish result before any final is stored under the empty key",
       {R"({"type":"polish.result","polish":{"polished_text":" Early "}})",
        R"({"type":"transcription.final","transcription":{"text":"raw","start_time":1,"end_time":2}})"},
       "Early"},
      {"latest stored key wins even over an earlier non-empty one",
       {R"({"type":"transcription.final","transcription":{"text":"a","polished_text":"A","start_time":1,"end_time":2}})",
        R"({"type":"transcription.final","transcription":{"text":"b","start_time":3,"end_time":4}})",
        R"({"type":"polish.result","polish":{"polished_text":""}})"},
       "ab"},
      {"replacing keeps the key's place",
       {R"({"type":"transcription.final","transcription":{"text":"a","polished_text":"A","start_time":1,"end_time":2}})",
        R"({"type":"transcription.final","transcription":{"text":"b","polished_text":"B","start_time":3,"end_time":4}})",
        R"({"type":"polish.result","polish":{"polished_text":"B2"}})"},
       "B2"},
      {"original text last", {R"({"type":"polish.result","polish":{"polished_text":"","original_text":"ok"}})"}, "ok"},
      {"white space only is an empty text, not an error",
       {R"({"type":"transcription.final","transcription":{"text":"   "}})"}, ""},
      {"nothing", {R"({"type":"error","message":"m"})", "garbage"},
       "error: Polish streaming service returned no result (sent 40 audio chunks)"},
  };
  for (const auto& c : cases) {
    PolishStreamRules rules({}, {});
    for (const auto& r : c.replies) {
      rules.on_stream_text(r);
    }
    EXPECT_EQ(text_of(rules.result(40)), c.result) << c.name;
  }
  PolishStreamRules rules({}, {});
  // Each of these ends the streaming phase, and in the final phase "type":"Failed" does too. Yet
  // completed stays false even after "event":"session.end", unlike the "type" form above.
  for (const char* end : {R"({"type":"Error"})", R"({"type":"error"})", R"({"event":"Failed"})",
                          R"({"type":"session.completed"})", R"({"event":"session.end"})"}) {
    EXPECT_EQ(rules.on_stream_text(end), Step::EndPhase) << end;
  }
  EXPECT_EQ(rules.on_stream_text(R"({"type":"session.created"})"), Step::Continue);
  EXPECT_EQ(rules.on_final_text(R"({"type":"Failed"})"), Step::EndPhase);
  EXPECT_FALSE(rules.completed());
}

TEST_F(RulesTest, PolishInitReply) {
  // session.created is accepted under either "type" or "event".
  EXPECT_TRUE(polish_init_reply(R"({"type":"session.created"})"));
  EXPECT_TRUE(polish_init_reply(R"({"event":"session.created"})"));
  EXPECT_FALSE(polish_init_reply(R"({"type":"transcription.final"})"));
  EXPECT_FALSE(polish_init_reply("nope"));
}

// In the first case, the final's polished " F " is trimmed and wins over the earlier "P". In the
// second, a later empty polish.result sends the result back to the raw "r". Repeated raw texts are
// kept ("xx"). An error, Failed or session.completed reply ends the phase, and with nothing
// gathered it leaves the no-result error.
TEST_F(RulesTest, PolishOneShotResultChoice) {
  struct Case {
    std::vector<std::string> replies;
    std::string result;
    bool ends_on_last = false;
  };
  const std::vector<Case> cases = {
      {{R"({"type":"polish.result","polish":{"polished_text":"P"}})",
        R"({"type":"transcription.final","transcription":{"text":"r","polished_text":" F "}})"},
       "F"},
      {{R"({"type":"transcription.final","transcription":{"text":"r","polished_text":"F"}})",
        R"({"type":"polish.result","polish":{"polished_text":""}})"},
       "r"},
      {{R"({"type":"transcription.final","transcription":{"text":"x"}})",
        R"({"type":"transcription.final","transcription":{"text":"x"}})", R"({"type":"error"})"},
       "xx",
       true},
      {{R"({"type":"transcription.final","transcription":{"text":"  "}})"}, ""},
      {{R"({"type":"Failed"})"}, "error: Polish service returned no result", true},
      {{R"({"type":"session.completed"})"}, "error: Polish service returned no result", true},
  };
  for (const auto& c : cases) {
    PolishOneShotRules rules;
    Step last = Step::Continue;
    for (const auto& r : c.replies) {
      last = rules.on_text(r);
    }
    EXPECT_EQ(text_of(rules.result()), c.result);
    EXPECT_EQ(last == Step::EndPhase, c.ends_on_last);
  }
}

// Trimming strips space, tab, newline, CR, VT and FF from both ends and keeps inner spaces. join
// concatenates its parts with no separator.
TEST(Text, TrimAndJoin) {
  EXPECT_EQ(trim_copy(" \t\na b\r\n\v\f"), "a b");
  EXPECT_EQ(trim_copy("   "), "");
  EXPECT_EQ(join({"a", " ", "b"}), "a b");
}

}  // namespace
}  // namespace velloquent::transcribe
