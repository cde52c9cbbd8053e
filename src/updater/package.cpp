#include "updater/package.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace velloquent::updater {

namespace {

constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
// ELF header fields that decide where a program runs: class and byte order, and the machine.
constexpr std::size_t kElfClassOffset = 4, kElfClassBytes = 2;
constexpr std::size_t kElfMachineOffset = 18, kElfMachineBytes = 2;
constexpr std::size_t kElfHeaderPrefix = kElfMachineOffset + kElfMachineBytes;
// zlib: a 32 KiB window with gzip framing only.
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kInflateChunk = 64 * 1024;

// Tar: 512-byte blocks; a header holds the name, the size in octal (or base-256) and the type.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameOffset = 0, kNameLength = 100;
constexpr std::size_t kSizeOffset = 124, kSizeLength = 12;
constexpr std::size_t kTypeOffset = 156;
constexpr std::size_t kMagicOffset = 257;
constexpr std::size_t kPrefixOffset = 345, kPrefixLength = 155;
constexpr char kTypeRegular = '0', kTypeRegularOld = '\0';
constexpr char kTypeGnuLongName = 'L', kTypePax = 'x';

bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> magic) {
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> in, std::size_t max_bytes) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) {
    return std::unexpected(std::string("zlib could not be initialized"));
  }
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t had = out.size();
    out.resize(had + kInflateChunk);
    z.next_out = out.data() + had;
    z.avail_out = static_cast<uInt>(kInflateChunk);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(had + (kInflateChunk - z.avail_out));
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(std::string("the package archive is not valid gzip data"));
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(std::string("the package archive ends early"));
    }
    if (out.size() > max_bytes) {
      inflateEnd(&z);
      return std::unexpected(fmt::format("the package archive unpacks to more than {} bytes", max_bytes));
    }
  }
  inflateEnd(&z);
  return out;
}

std::string field(const std::uint8_t* header, std::size_t offset, std::size_t length) {
  const auto* begin = reinterpret_cast<const char*>(header + offset);
  return std::string(begin, std::find(begin, begin + length, '\0'));
}

std::optional<std::uint64_t> tar_size(const std::uint8_t* header) {
  const std::uint8_t* p = header + kSizeOffset;
  std::uint64_t value = 0;
  if ((p[0] & 0x80) != 0) {  // base-256
    for (std::size_t i = 1; i < kSizeLength; ++i) {
      value = (value << 8) | p[i];
    }
    return value;
  }
  bool digits = false;
  for (std::size_t i = 0; i < kSizeLength; ++i) {
    const char c = static_cast<char>(p[i]);
    if (c >= '0' && c <= '7') {
      value = value * 8 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else if (c == ' ' || c == '\0') {
      if (digits) break;
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The path of a pax extended header's "path" record, if it has one.
std::optional<std::string> pax_path(std::string_view records) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= space || length > records.size()) return std::nullopt;
    std::string_view record = records.substr(space + 1, length - space - 1);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return std::nullopt;
}

std::string strip_dot_slash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

std::expected<std::vector<std::uint8_t>, std::string> file_from_tar(std::span<const std::uint8_t> tar,
                                                                    std::string_view file_name) {
  std::optional<std::string> next_name;  // from a GNU long-name entry or a pax header
  std::size_t pos = 0;
  while (pos + kBlock <= tar.size()) {
    const std::uint8_t* header = tar.data() + pos;
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) {
      break;  // end of archive
    }
    const auto size = tar_size(header);
    if (!size || *size > tar.size() - pos - kBlock) {
      return std::unexpected(std::string("the package archive is not a valid tar archive"));
    }
    const std::uint8_t* data = header + kBlock;
    const char type = static_cast<char>(header[kTypeOffset]);
    std::string name = field(header, kNameOffset, kNameLength);
    if (field(header, kMagicOffset, 5) == "ustar") {
      const std::string prefix = field(header, kPrefixOffset, kPrefixLength);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (type == kTypeGnuLongName) {
      next_name = field(data, 0, static_cast<std::size_t>(*size));
    } else if (type == kTypePax) {
      if (auto path = pax_path(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(*size)))) {
        next_name = std::move(*path);
      }
    } else {
      if (next_name) {
        name = std::move(*next_name);
        next_name.reset();
      }
      if ((type == kTypeRegular || type == kTypeRegularOld) && strip_dot_slash(name) == file_name) {
        return std::vector<std::uint8_t>(data, data + *size);
      }
    }
    pos += kBlock + (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;
  }
  return std::unexpected(fmt::format("the package archive holds no file \"{}\" at its top level", file_name));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> executable_from_package(std::span<const std::uint8_t> package,
                                                                              std::string_view file_name,
                                                                              std::size_t max_bytes) {
  std::vector<std::uint8_t> executable;
  if (starts_with(package, kGzipMagic)) {
    auto tar = gunzip(package, max_bytes);
    if (!tar) return std::unexpected(tar.error());
    auto file = file_from_tar(*tar, file_name);
    if (!file) return std::unexpected(file.error());
    executable = std::move(*file);
  } else {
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
  if (executable.size() < kElfHeaderPrefix || !starts_with(executable, kElfMagic) ||
      !same(kElfClassOffset, kElfClassBytes) || !same(kElfMachineOffset, kElfMachineBytes)) {
    return std::unexpected(std::string("the package's executable is built for another kind of machine"));
  }
  return {};
}

}  // namespace velloquent::updater
