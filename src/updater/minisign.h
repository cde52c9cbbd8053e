// Minisign signatures checked with libsodium: the public key and the signature arrive as the base64
// text of their minisign files. Both the legacy (plain Ed25519) and the prehashed (BLAKE2b-512) form
// are accepted; the key id must match and the trusted comment's global signature must verify.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velloquent::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the base64 text of a minisign public key file ("untrusted comment: ..." and the key line).
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file);

// Verifies data against the base64 text of a minisign signature file. Returns the trusted comment.
std::expected<std::string, std::string> verify_signature(const MinisignPublicKey& key, std::string_view base64_file,
                                                         std::span<const std::uint8_t> data);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace velloquent::updater
