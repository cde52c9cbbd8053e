/*
 * Wraps the external minisign program so tests can make key pairs and signatures on disk and get
 * them back as base64 text. Each public function builds a minisign argument list and passes it to
 * run_tool, which runs the program and throws if it is missing, fails or overruns its deadline.
 * The files the program writes are then read back and encoded by base64.
 */
#include "peer/release_server/minisign_tool.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace velloquent::testing::release {

namespace {

constexpr auto kToolDeadline = std::chrono::seconds(30);

// Expects argv to be non-empty, because the error message names its first element (the mode flag,
// such as "-G" or "-S"). The program path is put in front of argv. A missing status from wait, or
// any nonzero exit, throws.
void run_tool(const std::vector<std::string>& argv) {
  const std::string program = find_program("minisign");
  if (program.empty()) {
    throw std::runtime_error("minisign is not installed");
  }
  std::vector<std::string> full = argv;
  full.insert(full.begin(), program);
  Child::Options options;
  // The tool's standard output is thrown away. Only its exit status and the files it writes
  // matter.
  options.stdout_file = "/dev/null";
  auto child = Child::spawn(full, options);
  const auto status = child.wait(kToolDeadline);
  if (!status || *status != 0) {
    throw std::runtime_error("minisign failed: " + argv.front());
  }
}

}  // namespace

std::string base64(std::string_view text) {
  // The length from sodium_base64_encoded_len counts the terminating NUL. For 3 input bytes it
  // gives 5: four base64 characters plus the NUL.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
  SigningKey key;
  key.public_file = dir / (name + ".pub");
  key.secret_file = dir / (name + ".key");
  // The key pair is written to files, so the public key text is read back from public_file after
  // the tool exits.
  run_tool({"-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  key.public_base64 = base64(read_file(key.public_file));
  return key;
}

std::string sign(const SigningKey& key, const std::filesystem::path& dir, std::string_view data, SignatureForm form,
                 const std::string& trusted_comment) {
  // The shared counter gives each call its own file pair (the first call writes signed-0.bin and
  // signed-0.minisig). Repeated or concurrent signs into the same dir therefore never overwrite
  // each other, and the files stay in dir afterwards.
  static std::atomic<int> counter{0};
  const auto n = std::to_string(counter++);
  const auto file = dir / ("signed-" + n + ".bin");
  const auto sig = dir / ("signed-" + n + ".minisig");
  write_file(file, data);
  std::vector<std::string> argv = {"-S", "-s", key.secret_file.string(), "-m", file.string(), "-x", sig.string(),
                                   "-t", trusted_comment};
  if (form == SignatureForm::Legacy) {
    // The Legacy flag goes directly after "-S", ahead of the other options.
    argv.insert(argv.begin() + 1, "-l");
  }
  run_tool(argv);
  return base64(read_file(sig));
}

}  // namespace velloquent::testing::release
