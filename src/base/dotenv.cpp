/*
 * Parses .env text line by line into key/value pairs, and applies the first .env file found while
 * walking up from a folder. parse_dotenv works on string_views into the input and copies only the
 * keys and values it keeps. load_dotenv_upward reads the whole file, hands it to parse_dotenv,
 * then sets each pair without overwriting.
 */
#include "base/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velloquent::base {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool valid_key(std::string_view key) {
  if (key.empty()) {
    return false;
  }
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.';
    if (!ok) {
      return false;
    }
  }
  // Keys may hold letters, digits, '_' and '.', but may not start with a digit.
  return !(key[0] >= '0' && key[0] <= '9');
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  // The <= test lets a last line without a trailing newline be read; when the text ends in '\n',
  // the final pass sees an empty line and skips it.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.starts_with("export ")) {
      line = trim(line.substr(7));
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trim(line.substr(0, eq));
    if (!valid_key(key)) {
      continue;
    }
    std::string_view raw = trim(line.substr(eq + 1));
    std::string value;
    // A single-quoted value ends at the next quote, and anything after it is dropped; an unclosed
    // single quote falls through to the bare-value branch.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.find('\'', 1) != std::string_view::npos) {
      value = std::string(raw.substr(1, raw.find('\'', 1) - 1));
    } else if (raw.size() >= 2 && raw.front() == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
          const char n = raw[++i];
          value.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      // An unclosed double quote drops the whole line.
      if (!closed) {
        continue;
      }
    } else {
      // Only a # preceded by a space starts a comment, so a=b#c keeps b#c.
      if (const auto hash = raw.find(" #"); hash != std::string_view::npos) {
        raw = trim(raw.substr(0, hash));
      }
      value = std::string(raw);
    }
    out.emplace_back(std::string(key), std::move(value));
  }
  return out;
}

std::optional<fs::path> load_dotenv_upward(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) {
    return std::nullopt;
  }
  while (true) {
    const fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) {
      std::ifstream in(candidate, std::ios::binary);
      if (!in) {
        return std::nullopt;
      }
      std::ostringstream ss;
      ss << in.rdbuf();
      for (const auto& [key, value] : parse_dotenv(ss.str())) {
        // With overwrite 0, variables already set stay as they are, and a key repeated in the file
        // keeps its first value.
        setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
      }
      return candidate;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) {
      return std::nullopt;
    }
    dir = dir.parent_path();
  }
}

}  // namespace velloquent::base
