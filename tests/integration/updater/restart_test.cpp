// End to end: a copy of a small program that links the updater is updated to a newer signed build,
// replaced on disk and restarted in place with its own arguments; a folder it may not write keeps
// the old file and answers the install error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "peer/release_server/minisign_tool.h"
#include "peer/release_server/release_server.h"
#include "support/process.h"
#include "updater/manifest.h"

namespace velloquent::updater {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kManifestPath = "/velloquent/releases/latest/download/latest.json";
constexpr auto kDeadline = 60s;
constexpr int kRestartFailed = 3;
// The unprivileged account a root test run drops to, so that folder permissions bind.
constexpr const char* kNobody = "65534";
// The release key this build was made with.
constexpr const char* kBuiltKey = VELLOQUENT_BUILT_UPDATE_PUBKEY;

std::string program(const char* var) {
  const char* path = std::getenv(var);
  return path != nullptr ? read_file(path) : std::string();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(current_.empty()) << "UPDATER_STANDIN_CURRENT names no program";
    ASSERT_FALSE(next_.empty()) << "UPDATER_STANDIN_NEXT names no program";
    // Readable by the unprivileged account a root run uses.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directories(app_dir_);
    write_file(executable_, current_);
    fs::permissions(executable_, fs::perms(0755));
    write_file(dir_.path() / "ca.pem", certificate_.cert_pem);
    fs::permissions(dir_.path() / "ca.pem", fs::perms(0644));
  }
  void TearDown() override { fs::permissions(app_dir_, fs::perms(0755)); }

  void publish(const std::string& package) {
    const auto signature = testing::release::sign(key_, dir_.path(), package);
    server_.set("/download/velloquent", testing::release::ok(package));
    const nlohmann::json manifest = {
        {"version", "1.0.0"},
        {"notes", ""},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{std::string(current_platform()), {{"url", server_.url("/download/velloquent")}, {"signature", signature}}}}}};
    server_.set(kManifestPath, testing::release::ok(manifest.dump()));
  }

  std::string tar_gz_of_next() {
    const auto tree = dir_.path() / "tree";
    fs::create_directories(tree);
    write_file(tree / "velloquent", next_);
    fs::permissions(tree / "velloquent", fs::perms(0755));
    auto tar = Child::spawn({testing::find_program("tar"), "-czf", (dir_.path() / "next.tar.gz").string(), "-C",
                             tree.string(), "velloquent"});
    EXPECT_EQ(tar.wait(kDeadline), std::optional<int>(0));
    return read_file(dir_.path() / "next.tar.gz");
  }

  // Starts the installed copy with arguments and collects its lines until it exits.
  struct Run {
    std::vector<std::string> lines;
    std::optional<int> status;
  };
  // The release address and key are handed to the program as its updater's configuration; the
  // environment variables below are what it sees besides.
  using Environment = std::map<std::string, std::string>;
  Run run(const std::vector<std::string>& args, bool unprivileged = false) {
    return run_with(args, {{"UPDATER_STANDIN_ENDPOINT", server_.url(kManifestPath)},
                           {"UPDATER_STANDIN_PUBKEY", key_.public_base64}},
                    unprivileged);
  }
  Run run_with(const std::vector<std::string>& args, const Environment& environment, bool unprivileged = false) {
    std::vector<std::string> argv;
    if (unprivileged) {
      argv = {testing::find_program("setpriv"), "--reuid", kNobody, "--regid", kNobody, "--clear-groups", "--"};
    }
    argv.push_back(executable_.string());
    argv.insert(argv.end(), args.begin(), args.end());
    Child::Options options;
    options.pipe_stdout = true;
    options.env = {{"VELLOQUENT_CA_FILE", (dir_.path() / "ca.pem").string()}};
    options.env.insert(environment.begin(), environment.end());
    auto child = Child::spawn(argv, options);
    Run out;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_stdout_line(1s);
      if (line) {
        out.lines.push_back(*line);
      } else if (!child.running()) {
        break;
      }
    }
    while (auto line = child.read_stdout_line(100ms)) out.lines.push_back(*line);
    out.status = child.wait(kDeadline);
    return out;
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  TempDir dir_;
  fs::path app_dir_ = dir_.path() / "app";
  fs::path executable_ = app_dir_ / "velloquent";
  std::string current_ = program("UPDATER_STANDIN_CURRENT");
  std::string next_ = program("UPDATER_STANDIN_NEXT");
  testing::peer::Certificate certificate_ = testing::peer::make_self_signed_certificate();
  testing::release::ReleaseServer server_{certificate_};
  testing::release::SigningKey key_ = testing::release::make_signing_key(dir_.path(), "release");
};

TEST_F(Restart, TheUpdatedProgramReplacesTheProcessWithTheSameArguments) {
  struct Case {
    const char* name;
    bool archive;
  } const cases[] = {{"the executable itself", false}, {"a .tar.gz holding it", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(executable_, current_);
    fs::permissions(executable_, fs::perms(0755));
    publish(c.archive ? tar_gz_of_next() : next_);

    const auto result = run({"--update", "two words", "--flag=x", ""});
    // The user's clipboard is handed to the clipboard manager before the process is replaced.
    const std::vector<std::string> expected = {"standin current args: --update|two words|--flag=x|",
                                               "checked: 1.0.0", "clipboard stored",
                                               "standin next args: --update|two words|--flag=x|"};
    EXPECT_EQ(result.lines, expected) << joined(result.lines);
    EXPECT_EQ(result.status, std::optional<int>(0));
    EXPECT_TRUE(read_file(executable_) == next_) << "the file on disk is not the new build";
    EXPECT_EQ(names_in(app_dir_), std::vector<std::string>{"velloquent"});
  }
}

TEST_F(Restart, AFolderThatCannotBeWrittenKeepsTheOldFileAndSaysSo) {
  publish(next_);
  const bool root = ::geteuid() == 0;
  if (!root) {
    fs::permissions(app_dir_, fs::perms(0555));
  }
  // As root the folder stays root's own (0755), and the program runs as an unprivileged account.
  const auto result = run({"--update", "x"}, root);
  ASSERT_GE(result.lines.size(), 3u) << joined(result.lines);
  EXPECT_EQ(result.lines[1], "checked: 1.0.0");
  const std::string expected =
      "restart failed: Failed to install the update: the folder " + app_dir_.string() +
      " of the application cannot be written (Permission denied); an installation made by the system's package "
      "manager is updated through the package manager";
  EXPECT_EQ(result.lines[2], expected);
  EXPECT_EQ(result.status, std::optional<int>(kRestartFailed));
  EXPECT_TRUE(read_file(executable_) == current_) << "the old file was changed";
  EXPECT_EQ(names_in(app_dir_), std::vector<std::string>{"velloquent"});
}

// The key and address in the environment, where a .env file puts them at start-up, are not the
// updater's: the program checks with its own build's configuration and its file stays as it was.
TEST_F(Restart, AKeyAndAddressInTheEnvironmentDoNotUpdateTheProgram) {
  if (!std::string(kBuiltKey).empty()) {
    GTEST_SKIP() << "this build has a release key of its own; its endpoint is not reached from a test";
  }
  publish(next_);
  const auto result = run_with({"--update"}, {{"VELLOQUENT_UPDATE_ENDPOINT", server_.url(kManifestPath)},
                                              {"VELLOQUENT_UPDATE_PUBKEY", key_.public_base64}});
  const std::vector<std::string> expected = {"standin current args: --update",
                                             "check failed: Updates are disabled: no update public key is configured"};
  EXPECT_EQ(result.lines, expected) << joined(result.lines);
  EXPECT_EQ(server_.count(kManifestPath), 0u);
  EXPECT_TRUE(read_file(executable_) == current_) << "the program was replaced";
  EXPECT_EQ(names_in(app_dir_), std::vector<std::string>{"velloquent"});
}

}  // namespace
}  // namespace velloquent::updater
