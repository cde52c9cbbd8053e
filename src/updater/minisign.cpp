/*
 * Checks minisign signatures with libsodium. The key and the signature each arrive as base64 of
 * the whole file. decode_file undoes that outer layer within a size bound and splits the result
 * into lines. The key or signature line is then decoded again into a 2-byte algorithm, an 8-byte
 * key id and the key or signature. verify_signature checks the algorithm, the key id, the
 * signature over the data or its hash, and last the global signature over the trusted comment;
 * sodium_ready runs sodium_init once before any libsodium call.
 */
#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velloquent::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Signature algorithms: "Ed" signs the data itself, "ED" its BLAKE2b-512 hash.
constexpr std::string_view kAlgLegacy = "Ed";
constexpr std::string_view kAlgPrehashed = "ED";
constexpr std::size_t kAlgBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
// 42 bytes for a key line (2 + 8 + 32) and 74 for a signature line (2 + 8 + 64).
constexpr std::size_t kPublicKeyLineBytes = kAlgBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::size_t kPrehashBytes = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512
// A signature file is four short lines; anything far longer is not one.
constexpr std::size_t kMaxFileBytes = 4096;

bool sodium_ready() {
  // A function-local static is initialised once, even across threads; sodium_init returns 1 when
  // libsodium is already initialised and -1 on failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, std::size_t max_bytes) {
  std::vector<std::uint8_t> out(max_bytes);
  std::size_t len = 0;
  const char* end = nullptr;
  // Output larger than max_bytes makes decoding fail, and the end check rejects text that stops
  // before its last character, such as trailing spaces. Callers still compare the resulting size,
  // since shorter output is accepted.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines of a file, without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      nl = text.size();
    }
    std::string line(text.substr(start, nl - start));
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    // Stepping past the newline means a final line end adds no empty line: "a\nb\n" gives ["a",
    // "b"], while "a\n\nb" keeps the empty middle line.
    start = nl + 1;
  }
  return lines;
}

std::optional<std::vector<std::string>> decode_file(std::string_view base64_file) {
  auto bytes = from_base64(base64_file, kMaxFileBytes);
  if (!bytes) {
    return std::nullopt;
  }
  return lines_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // Stored little-endian; printed as the number it is.
  std::string out;
  // Walking from the last byte prints the little-endian value most significant first: bytes 01 02
  // ... 08 print as 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out += fmt::format("{:02X}", *it);
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto bad = [] { return std::unexpected(std::string("The update public key is not a minisign public key")); };
  if (!sodium_ready()) {
    return std::unexpected(std::string("libsodium could not be initialized"));
  }
  const auto lines = decode_file(base64_file);
  if (!lines || lines->size() != 2 || !(*lines)[0].starts_with(kUntrustedPrefix)) {
    return bad();
  }
  const auto key = from_base64((*lines)[1], kPublicKeyLineBytes);
  if (!key || key->size() != kPublicKeyLineBytes ||
      std::string_view(reinterpret_cast<const char*>(key->data()), kAlgBytes) != kAlgLegacy) {
    return bad();
  }
  MinisignPublicKey out;
  std::copy_n(key->begin() + kAlgBytes, kKeyIdBytes, out.key_id.begin());
  std::copy_n(key->begin() + kAlgBytes + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, out.key.begin());
  return out;
}

std::expected<std::string, std::string> verify_signature(const MinisignPublicKey& key, std::string_view base64_file,
                                                         std::span<const std::uint8_t> data) {
  const auto bad = [] { return std::unexpected(std::string("the signature is not a minisign signature")); };
  if (!sodium_ready()) {
    return std::unexpected(std::string("libsodium could not be initialized"));
  }
  const auto lines = decode_file(base64_file);
  if (!lines || lines->size() != 4 || !(*lines)[0].starts_with(kUntrustedPrefix) ||
      !(*lines)[2].starts_with(kTrustedPrefix)) {
    return bad();
  }
  const auto sig = from_base64((*lines)[1], kSignatureLineBytes);
  // The global signature line is a bare 64-byte signature, with no algorithm or key id.
  const auto global = from_base64((*lines)[3], crypto_sign_BYTES);
  if (!sig || sig->size() != kSignatureLineBytes || !global || global->size() != crypto_sign_BYTES) {
    return bad();
  }
  const std::string_view alg(reinterpret_cast<const char*>(sig->data()), kAlgBytes);
  if (alg != kAlgLegacy && alg != kAlgPrehashed) {
    return std::unexpected(fmt::format("the signature uses an unknown algorithm \"{}\"", alg));
  }
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::copy_n(sig->begin() + kAlgBytes, kKeyIdBytes, key_id.begin());
  // Comparing ids before any cryptography gives a signature from another key its own message, with
  // both ids printed.
  if (key_id != key.key_id) {
    return std::unexpected(fmt::format("the signature was made with another key (key id {}, expected {})",
                                       key_id_text(key_id), key_id_text(key.key_id)));
  }
  const std::uint8_t* signature = sig->data() + kAlgBytes + kKeyIdBytes;

  int verified = -1;
  if (alg == kAlgPrehashed) {
    std::array<std::uint8_t, kPrehashBytes> hash{};
    // Unkeyed BLAKE2b with 64-byte output over the whole package; the signature covers this hash,
    // not the data.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) {
    return std::unexpected(std::string("the signature does not match the package"));
  }

  // The global signature covers the data signature and the trusted comment together.
  const std::string comment = (*lines)[2].substr(kTrustedPrefix.size());
  // The global message is the 64 signature bytes followed by the comment text, without its prefix
  // or line end. A changed comment fails here even when the package signature matched.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return comment;
}

}  // namespace velloquent::updater
