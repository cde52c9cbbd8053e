// Signatures made by the minisign program, checked by our verifier.
#include "updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "peer/release_server/minisign_tool.h"
#include "support/process.h"

namespace velloquent::updater {
namespace {

using testing::TempDir;
using testing::release::base64;
using testing::release::make_signing_key;
using testing::release::sign;
using testing::release::SignatureForm;
using testing::release::SigningKey;

// Same view as in the other updater tests, valid only while s lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The signature file's text with one of its four lines replaced.
std::string with_line(const std::string& sig_base64, std::size_t index, const std::string& line) {
  // The buffer is as long as the base64 text, which is always longer than the bytes it decodes to,
  // so the decode has room.
  std::vector<std::uint8_t> raw(sig_base64.size());
  std::size_t len = 0;
  sodium_base642bin(raw.data(), raw.size(), sig_base64.data(), sig_base64.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  std::string text(reinterpret_cast<const char*>(raw.data()), len);
  std::vector<std::string> lines;
  // Splits on '\n'. A trailing newline ends the last line without adding an empty one, and the
  // rebuild below puts '\n' after every line, so an untouched file round-trips.
  for (std::size_t start = 0; start < text.size();) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // at throws for an index past the last line, failing the test instead of writing out of range.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

// Each test gets a fresh temporary folder with two signing keys made in it. Members are
// initialised in declaration order, so dir_ exists before the keys are written into it.
class Minisign : public ::testing::Test {
 protected:
  TempDir dir_;
  SigningKey key_ = make_signing_key(dir_.path(), "release");
  SigningKey other_ = make_signing_key(dir_.path(), "other");
  // The explicit length is needed because the bytes contain a NUL. 22 takes the 21 written
  // characters plus the literal's terminating NUL.
  const std::string data_ = std::string("\x7f" "ELF package bytes\0\x01\x02", 22);
};

TEST_F(Minisign, TheConfiguredKeyTextIsTheBase64OfTheKeyFile) {
  EXPECT_EQ(key_.public_base64.size(), 152u);
  const auto key = parse_public_key(key_.public_base64);
  ASSERT_TRUE(key.has_value()) << key.error();
  // The key id is the one the key file's comment names (minisign prints it without leading zeros).
  const std::string file = testing::read_file(key_.public_file);
  // The public key file's first line is this prefix followed by the key id in hex.
  constexpr std::string_view kComment = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file.starts_with(kComment));
  const std::string named = file.substr(kComment.size(), file.find('\n') - kComment.size());
  // Compared as numbers, so a difference in leading zeros between the two hex texts does not
  // matter.
  EXPECT_EQ(std::stoull(named, nullptr, 16), std::stoull(key_id_text(key->key_id), nullptr, 16));
}

TEST_F(Minisign, BothSignatureFormsVerify) {
  const auto key = parse_public_key(key_.public_base64).value();
  // Both forms sign the same data with the same trusted comment, and a successful verification
  // returns that comment.
  for (const auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    SCOPED_TRACE(form == SignatureForm::Prehashed ? "prehashed" : "legacy");
    const auto sig = sign(key_, dir_.path(), data_, form, "release 1.0.0");
    const auto comment = verify_signature(key, sig, bytes_of(data_));
    ASSERT_TRUE(comment.has_value()) << comment.error();
    EXPECT_EQ(*comment, "release 1.0.0");
  }
}

TEST_F(Minisign, EveryMismatchIsRefused) {
  const auto key = parse_public_key(key_.public_base64).value();
  const auto good = sign(key_, dir_.path(), data_);
  const auto good_legacy = sign(key_, dir_.path(), data_, SignatureForm::Legacy);
  std::string changed = data_;
  // Flips the lowest bit of byte 5 ('p' becomes 'q') and leaves the length unchanged.
  changed[5] ^= 0x01;
  // Each case fails for one reason. The unknown-algorithm line is 2 + 72 bytes, the size of a real
  // signature line, so only its two-byte algorithm tag is wrong. Passing a public key file as the
  // signature is refused as not a signature.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;
  } const cases[] = {
      {"other data", sign(key_, dir_.path(), "other bytes"), data_, "the signature does not match the package"},
      {"one bit changed", good, changed, "the signature does not match the package"},
      {"one bit changed, legacy", good_legacy, changed, "the signature does not match the package"},
      {"truncated data", good, data_.substr(0, 10), "the signature does not match the package"},
      {"empty data", good, "", "the signature does not match the package"},
      {"other key", sign(other_, dir_.path(), data_), data_, "the signature was made with another key"},
      {"altered trusted comment", with_line(good, 2, "trusted comment: release 9.9.9"), data_,
       "the signature's trusted comment does not verify"},
      {"altered trusted comment, legacy", with_line(good_legacy, 2, "trusted comment: release 9.9.9"), data_,
       "the signature's trusted comment does not verify"},
      {"no trusted comment line", with_line(good, 2, "untrusted comment: x"), data_,
       "the signature is not a minisign signature"},
      {"unknown algorithm", with_line(good, 1, base64(std::string("Xx") + std::string(72, 'a'))), data_,
       "the signature uses an unknown algorithm"},
      {"not base64", "!!!!", data_, "the signature is not a minisign signature"},
      {"empty", "", data_, "the signature is not a minisign signature"},
      {"a public key instead", key_.public_base64, data_, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify_signature(key, c.signature, bytes_of(c.data));
    ASSERT_FALSE(r.has_value());
    // Only the prefix is compared, leaving room for detail after the fixed statement.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
}

TEST_F(Minisign, MalformedPublicKeysAreRefused) {
  const std::string file = testing::read_file(key_.public_file);
  // Everything after the first newline: the bare base64 key line without its comment line.
  const std::string key_line = file.substr(file.find('\n') + 1);
  // The refused inputs are empty text, non-base64 text, a cut base64 key, the key line alone
  // re-encoded, a file whose key is far too short, and a valid file with an extra third line.
  for (const std::string& text : {std::string(), std::string("not base64!"), key_.public_base64.substr(0, 100),
                                  base64(key_line), base64("untrusted comment: x\nRWQ=\n"),
                                  base64(file + "extra line\n")}) {
    SCOPED_TRACE(text);
    const auto r = parse_public_key(text);
    ASSERT_FALSE(r.has_value());
    // Every malformed key gets this one message, unlike the varied signature errors.
    EXPECT_EQ(r.error(), "The update public key is not a minisign public key");
  }
}

}  // namespace
}  // namespace velloquent::updater
