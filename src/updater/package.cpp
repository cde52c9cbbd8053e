/*
 * Extracts the executable from a downloaded update package and checks that it suits this machine.
 * executable_from_package picks its path by the first bytes. A gzip stream goes through
 * file_from_tar_gz, which reads a tar archive from memory with libarchive; anything else is taken
 * whole. Either result must start with the ELF magic. check_runs_here then compares header fields
 * with those of the file the process runs from, and ArchiveReader frees the libarchive reader on
 * every return.
 */
#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

namespace velloquent::updater {

namespace {

constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
// ELF header fields that decide where a program runs: class and byte order, and the machine.
constexpr std::size_t kElfClassOffset = 4, kElfClassBytes = 2;
constexpr std::size_t kElfMachineOffset = 18, kElfMachineBytes = 2;
// 20 bytes: enough to reach the end of the machine field, so both headers are read this far.
constexpr std::size_t kElfHeaderPrefix = kElfMachineOffset + kElfMachineBytes;
constexpr std::size_t kReadChunk = 64 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> magic) {
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

// archive_error_string can return null when no error text is set.
std::string unreadable(archive* a) {
  const char* why = archive_error_string(a);
  return fmt::format("the package archive cannot be read: {}", why != nullptr ? why : "unknown error");
}

// "././app" becomes "app"; names inside a folder keep their slash and so never equal a plain file
// name.
std::string strip_dot_slash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

// The regular file named file_name at the top level of a gzip-compressed tar archive.
std::expected<std::vector<std::uint8_t>, std::string> file_from_tar_gz(std::span<const std::uint8_t> package,
                                                                       std::string_view file_name,
                                                                       std::size_t max_bytes) {
  ArchiveReader reader(archive_read_new());
  if (!reader) {
    return std::unexpected(std::string("libarchive could not be initialized"));
  }
  archive* a = reader.get();
  // Only the gzip filter and the tar format are enabled, so other archive kinds fail at open or at
  // the first header.
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected(unreadable(a));
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) {
      return std::unexpected(fmt::format("the package archive holds no file \"{}\" at its top level", file_name));
    }
    if (rc != ARCHIVE_OK) {
      return std::unexpected(unreadable(a));
    }
    const char* path = archive_entry_pathname(entry);
    // Links, folders and other non-regular entries are skipped even when their name matches, and
    // so is their data.
    if (archive_entry_filetype(entry) != AE_IFREG || path == nullptr || strip_dot_slash(path) != file_name) {
      if (archive_read_data_skip(a) != ARCHIVE_OK) {
        return std::unexpected(unreadable(a));
      }
      continue;
    }
    // The size in the header rejects an oversized file before any unpacking; a header without a
    // size is caught by the count below.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > static_cast<la_int64_t>(max_bytes)) {
      return std::unexpected(fmt::format("the package archive unpacks to more than {} bytes", max_bytes));
    }
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(kReadChunk);
    while (true) {
      // archive_read_data returns 0 at the end of the entry's data, which completes the file.
      const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
      if (n < 0) {
        return std::unexpected(unreadable(a));
      }
      if (n == 0) {
        return out;
      }
      // Checked before appending: with max_bytes 100, 90 bytes held and a 20-byte chunk, the read
      // stops with an error.
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
        return std::unexpected(fmt::format("the package archive unpacks to more than {} bytes", max_bytes));
      }
      out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> executable_from_package(std::span<const std::uint8_t> package,
                                                                              std::string_view file_name,
                                                                              std::size_t max_bytes) {
  std::vector<std::uint8_t> executable;
  if (starts_with(package, kGzipMagic)) {
    auto file = file_from_tar_gz(package, file_name, max_bytes);
    if (!file) return std::unexpected(file.error());
    executable = std::move(*file);
  } else {
    // A package that is not gzip is used as it stands; max_bytes does not bound it.
    executable.assign(package.begin(), package.end());
  }
  if (!starts_with(executable, kElfMagic)) {
    return std::unexpected(std::string("the package is not an executable for this system"));
  }
  return executable;
}

std::expected<void, std::string> check_runs_here(std::span<const std::uint8_t> executable) {
  std::vector<std::uint8_t> own(kElfHeaderPrefix);
  std::ifstream self("/proc/self/exe", std::ios::binary);
  if (!self.read(reinterpret_cast<char*>(own.data()), static_cast<std::streamsize>(own.size()))) {
    return std::unexpected(std::string("cannot read the running executable's header"));
  }
  const auto same = [&](std::size_t offset, std::size_t length) {
    return std::equal(own.begin() + static_cast<std::ptrdiff_t>(offset),
                      own.begin() + static_cast<std::ptrdiff_t>(offset + length),
                      executable.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // The length check comes first, so same never reads past the end of a short executable.
  if (executable.size() < kElfHeaderPrefix || !starts_with(executable, kElfMagic) ||
      !same(kElfClassOffset, kElfClassBytes) || !same(kElfMachineOffset, kElfMachineBytes)) {
    return std::unexpected(std::string("the package's executable is built for another kind of machine"));
  }
  return {};
}

}  // namespace velloquent::updater
