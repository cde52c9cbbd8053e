/*
 * Checks the helpers between the sessions and the services' JSON. Requests come out compact with
 * keys sorted by byte, and trace ids are random version-four UUIDs as bare hex. Base64 is padded
 * and never wrapped. Reply lookups give null, nullopt, zero or a fixed fallback instead of
 * throwing on invalid input or a value of the wrong type.
 */
#include <gtest/gtest.h>

#include <set>

#include "transcribe/replies.h"
#include "transcribe/requests.h"

namespace velloquent::transcribe {
namespace {

using nlohmann::json;

TEST(Requests, CompactSortedForms) {
  EXPECT_EQ(asr_start_request("0123456789abcdef0123456789abcdef"),
            R"({"header":{"event":"StartTranscription","trace_id":"0123456789abcdef0123456789abcdef"},"payload":{"format":"pcm","sample_rate":16000}})");
  EXPECT_EQ(asr_stop_request("t"), R"({"header":{"event":"StopTranscription","trace_id":"t"}})");
  EXPECT_EQ(polish_session_create_request(),
            R"({"session":{"enable_partial":true,"model":"paraformer-realtime-v2","params":{"format":"pcm","sample_rate":16000}},"type":"session.create"})");
  EXPECT_EQ(polish_audio_append_request("AAE="), R"({"audio":"AAE=","type":"audio.append"})");
  EXPECT_EQ(polish_audio_commit_request(), R"({"type":"audio.commit"})");
  // Keys inserted in any order come out sorted.
  json j;
  j["trace_id"] = "x";
  j["event"] = "e";
  // "Zeta" sorts before "alpha" because keys compare by byte and uppercase letters come before
  // lowercase ones; nested objects are sorted too.
  j["Zeta"] = 1;
  j["alpha"] = {{"sample_rate", 16000}, {"format", "pcm"}};
  EXPECT_EQ(to_wire(j), R"({"Zeta":1,"alpha":{"format":"pcm","sample_rate":16000},"event":"e","trace_id":"x"})");
}

TEST(TraceId, IsAVersionFourUuidInLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_trace_id();
    // Thirty-two hex digits with no dashes: digit 12 holds the version and digit 16 the variant,
    // which must be 8, 9, a or b.
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    }
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  };
  // One, two and three input bytes give two, one and no padding characters; the last case yields
  // both non-alphanumeric characters of the alphabet.
  for (const auto& c : {Case{{}, ""}, Case{{'f'}, "Zg=="}, Case{{'f', 'o'}, "Zm8="}, Case{{'f', 'o', 'o'}, "Zm9v"},
                        Case{{0xFB, 0xFF, 0xBF}, "+/+/"}}) {
    EXPECT_EQ(base64_encode(c.in), c.out);
  }
  const std::vector<std::uint8_t> big(3000, 0xAB);
  // 3000 bytes encode to 4000 characters, all on one line.
  EXPECT_EQ(base64_encode(big).find('\n'), std::string::npos);
}

TEST(Replies, InvalidJsonIsNullAndLookupsAreTyped) {
  EXPECT_TRUE(parse_reply("not json {").is_null());
  EXPECT_TRUE(parse_reply("").is_null());
  EXPECT_TRUE(parse_reply("\xff\xfe").is_null());
  const json r = parse_reply(R"({"result":{"result":5,"sentence_id":"s"},"msg":"m","t":{"a":-7,"b":1.5,"c":18446744073709551615,"d":9223372036854775807}})");
  // A number where text is expected, or a path that runs through a string, gives nullopt rather
  // than a converted value.
  EXPECT_EQ(text_field(r, {"result", "result"}), std::nullopt);
  EXPECT_EQ(text_field(r, {"result", "sentence_id"}), "s");
  EXPECT_EQ(text_field(r, {"msg", "deeper"}), std::nullopt);
  EXPECT_EQ(text_field(r, {"missing"}), std::nullopt);
  EXPECT_TRUE(field(json(), {"a", "b"}).is_null());
  EXPECT_EQ(int_field(r, {"t", "a"}), -7);
  // A float, the largest unsigned 64-bit number (above the int64 range) and a string all read as
  // 0; the largest int64 passes through.
  EXPECT_EQ(int_field(r, {"t", "b"}), 0);
  EXPECT_EQ(int_field(r, {"t", "c"}), 0);
  EXPECT_EQ(int_field(r, {"t", "d"}), 9223372036854775807LL);
  EXPECT_EQ(int_field(r, {"msg"}), 0);
}

TEST(Replies, PolishKindAndErrorText) {
  struct KindCase {
    const char* reply;
    const char* kind;
  };
  // The kind is "type" when that is a string, even an empty one, and otherwise "event"; a
  // non-object or invalid reply gives an empty kind.
  for (const auto& c : {KindCase{R"({"type":"polish.result","event":"x"})", "polish.result"},
                        KindCase{R"({"type":"","event":"x"})", ""}, KindCase{R"({"type":5,"event":"Failed"})", "Failed"},
                        KindCase{R"({"event":"session.end"})", "session.end"}, KindCase{R"([1,2])", ""},
                        KindCase{"garbage", ""}}) {
    EXPECT_EQ(polish_reply_kind(parse_reply(c.reply)), c.kind) << c.reply;
  }
  struct ErrorCase {
    const char* reply;
    const char* text;
  };
  // Sources are tried as msg, message, polish.error, error; non-strings are skipped, an empty
  // string is still taken, and nothing usable gives the fixed fallback.
  for (const auto& c : {ErrorCase{R"({"msg":"a","message":"b","error":"d","polish":{"error":"c"}})", "a"},
                        ErrorCase{R"({"msg":1,"message":"b","polish":{"error":"c"}})", "b"},
                        ErrorCase{R"({"polish":{"error":"c"},"error":"d"})", "c"}, ErrorCase{R"({"error":"d"})", "d"},
                        ErrorCase{R"({"msg":""})", ""}, ErrorCase{R"({"error":{"x":1}})", "Unknown polish error"},
                        ErrorCase{"null", "Unknown polish error"}}) {
    EXPECT_EQ(polish_error_text(parse_reply(c.reply)), c.text) << c.reply;
  }
}

}  // namespace
}  // namespace velloquent::transcribe
