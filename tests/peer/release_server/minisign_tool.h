// Keys and signatures made by the minisign program, in the forms the updater is configured with:
// the base64 text of the public key file and of a signature file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velloquent::testing::release {

// Standard base64 (with padding) of text.
std::string base64(std::string_view text);

struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // base64 of the public key file, as the updater is configured
};

// A key pair without a password, made with "minisign -G" in dir. Throws on failure.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

enum class SignatureForm { Prehashed, Legacy };

// The base64 text of the .minisig file that "minisign -S" writes for data (kept in dir).
std::string sign(const SigningKey& key, const std::filesystem::path& dir, std::string_view data,
                 SignatureForm form = SignatureForm::Prehashed, const std::string& trusted_comment = "test release");

}  // namespace velloquent::testing::release
