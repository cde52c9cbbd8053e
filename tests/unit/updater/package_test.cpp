// Packages as the release pipeline makes them: the executable alone, or a .tar.gz made by tar.
#include "updater/package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"

namespace velloquent::updater {
namespace {

using testing::Child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 1 MiB cap on unpacked size for the passing cases; one failure case lowers it to 1024.
constexpr std::size_t kLimit = 1 << 20;
// Upper bound on each tar or gzip run, so a hung tool fails the test instead of blocking it.
constexpr auto kToolDeadline = std::chrono::seconds(30);

// The ELF magic and class, byte-order and version bytes, padded with 'x' to 3007 bytes.
// executable_from_package accepts it, but fields past byte 7, such as the machine at offsets 18
// and 19, hold no real values.
const std::string kElf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(3000, 'x');

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies the bytes into a string so that gtest can compare and print them.
std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A gzip-compressed tar of the given members (relative paths with their contents), made by tar.
std::string tar_gz(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& members,
                   const std::vector<std::string>& extra_args = {}) {
  // The tree is wiped on each call so that members of an earlier archive never end up in the next
  // one, and p.tar.gz is overwritten likewise.
  const auto root = dir.path() / "tree";
  std::filesystem::remove_all(root);
  std::vector<std::string> argv = {testing::find_program("tar")};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // -C makes member names relative to the tree, so 'lib/velloquent' is stored nested, just as
  // given.
  argv.insert(argv.end(), {"-czf", (dir.path() / "p.tar.gz").string(), "-C", root.string()});
  for (const auto& [name, content] : members) {
    std::filesystem::create_directories((root / name).parent_path());
    write_file(root / name, content);
    // Names are passed exactly as listed, so './velloquent' is archived with its ./ prefix.
    argv.push_back(name);
  }
  auto child = Child::spawn(argv);
  EXPECT_EQ(child.wait(kToolDeadline), std::optional<int>(0));
  return read_file(dir.path() / "p.tar.gz");
}

// data compressed by gzip, without a tar archive around it.
std::string gzip_of(const std::string& data) {
  TempDir dir;
  write_file(dir.path() / "plain", data);
  // -n leaves the name and time out of the gzip header. gzip replaces plain with plain.gz.
  auto child = Child::spawn({testing::find_program("gzip"), "-n", (dir.path() / "plain").string()});
  EXPECT_EQ(child.wait(kToolDeadline), std::optional<int>(0));
  return read_file(dir.path() / "plain.gz");
}

TEST(Package, TheExecutableItselfIsTakenAsItIs) {
  const auto out = executable_from_package(bytes_of(kElf), "velloquent", kLimit);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(as_text(*out), kElf);
}

TEST(Package, AnArchiveGivesUpItsTopLevelExecutable) {
  TempDir dir;
  // 120 characters exceeds the 100 that the classic tar header holds, so the gnu and pax formats
  // put the name in an extra header that the reader must follow.
  const std::string long_name(120, 'n');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> args;
    std::string file_name;
  } const cases[] = {
      {"alone", {{"velloquent", kElf}}, {}, "velloquent"},
      {"among others", {{"README", "read me"}, {"lib/velloquent", "nested"}, {"velloquent", kElf}}, {}, "velloquent"},
      {"with ./ names", {{"./velloquent", kElf}}, {}, "velloquent"},
      {"pax format", {{"velloquent", kElf}}, {"--format=pax"}, "velloquent"},
      {"long name, gnu", {{long_name, kElf}}, {"--format=gnu"}, long_name},
      {"long name, pax", {{long_name, kElf}}, {"--format=pax"}, long_name},
  };
  // In 'among others' the nested lib/velloquent holds other content, so a matching result shows
  // that only the top-level file is taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive = tar_gz(dir, c.members, c.args);
    const auto out = executable_from_package(bytes_of(archive), c.file_name, kLimit);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(as_text(*out), kElf);
  }
}

TEST(Package, FaultyPackagesAreRefused) {
  TempDir dir;
  const auto good = tar_gz(dir, {{"velloquent", kElf}});
  // 'archived non-executable' finds the file but refuses its content with the same message as a
  // bare script. 'corrupt' keeps the first 10 bytes, so the failure comes from the archive
  // library. The limit case fails on a good archive only because 1024 is below the 3007-byte
  // executable.
  struct Case {
    const char* name;
    std::string package;
    std::size_t limit;
    std::string error;
  } const cases[] = {
      {"not an executable", "#!/bin/sh\necho hi\n", kLimit, "the package is not an executable for this system"},
      {"empty", "", kLimit, "the package is not an executable for this system"},
      {"only nested", tar_gz(dir, {{"bin/velloquent", kElf}}), kLimit,
       "the package archive holds no file \"velloquent\" at its top level"},
      {"other name", tar_gz(dir, {{"velloquent-old", kElf}}), kLimit,
       "the package archive holds no file \"velloquent\" at its top level"},
      {"archived non-executable", tar_gz(dir, {{"velloquent", "text"}}), kLimit,
       "the package is not an executable for this system"},
      {"truncated", good.substr(0, good.size() / 2), kLimit, "the package archive cannot be read: "},
      {"corrupt", good.substr(0, 10) + std::string(good.size() - 10, '\x55'), kLimit,
       "the package archive cannot be read: "},
      {"gzip without a tar inside", gzip_of("not a tar archive"), kLimit, "the package archive cannot be read: "},
      {"unpacks past the limit", good, 1024, "the package archive unpacks to more than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = executable_from_package(bytes_of(c.package), "velloquent", c.limit);
    ASSERT_FALSE(out.has_value());
    // Causes from the archive library follow the fixed statement.
    EXPECT_TRUE(out.error().starts_with(c.error)) << out.error();
    // Messages ending in ': ' carry library detail after them, so only the others are compared
    // whole.
    if (!c.error.ends_with(": ")) {
      EXPECT_EQ(out.error(), c.error);
    }
  }
}

TEST(Package, OnlyAnExecutableForThisMachineRunsHere) {
  // The test binary itself serves as an executable that matches this machine.
  const std::string own = read_file("/proc/self/exe");
  ASSERT_GT(own.size(), 20u);
  EXPECT_TRUE(check_runs_here(bytes_of(own)).has_value());
  struct Case {
    const char* name;
    std::size_t offset;
  } const cases[] = {{"other class", 4}, {"other byte order", 5}, {"other machine", 18}, {"other machine, high byte", 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string other = own.substr(0, 64);
    // XOR 0x40 moves each chosen header byte away from this machine's value; for example class 2
    // becomes 0x42. Only the first 64 bytes are kept.
    other[c.offset] = static_cast<char>(other[c.offset] ^ 0x40);
    const auto r = check_runs_here(bytes_of(other));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the package's executable is built for another kind of machine");
  }
  // Ten bytes cannot hold the header fields, and kElf's machine bytes are not real, so both are
  // refused.
  EXPECT_FALSE(check_runs_here(bytes_of(own.substr(0, 10))).has_value());
  EXPECT_FALSE(check_runs_here(bytes_of(kElf)).has_value());
}

}  // namespace
}  // namespace velloquent::updater
