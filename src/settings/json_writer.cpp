/*
 * Writes JSON text through JsonEmitter, which appends to one string and keeps a stack of flags,
 * one for each open array or object, telling whether it already holds an item. before_value reads
 * that flag to place commas and, in the pretty layout, newlines and indentation. A key sets
 * after_key_ so that its value follows on the same line without a comma. Strings pass through
 * quoted, which escapes control characters and copies well-formed UTF-8 as it is. Numbers are
 * rewritten from the output of std::to_chars by number_json. Callers must balance begin and end
 * and put a key before each object value, because nothing here checks either rule.
 */
#include "settings/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace velloquent::settings::detail {

namespace {

// Plain decimal notation is used while the decimal point falls after at most this many digits, or
// within this many zeros after the point; beyond either, the exponent form.
constexpr int kMaxFixedIntegerDigits = 15;
constexpr int kMaxFixedLeadingZeros = 3;
constexpr int kIndentWidth = 2;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // text must not be empty. The length comes from the leading byte alone, and is_valid_utf8 then
  // judges the whole sequence; a sequence cut short by the end of text gives 0.
  const auto c = static_cast<unsigned char>(text[0]);
  const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (len > text.size()) return 0;
  return base::is_valid_utf8(text.substr(0, len)) ? len : 0;
}

}  // namespace

std::string number_json(double value) {
  if (!std::isfinite(value)) return "null";
  // Zero keeps its sign, so negative zero is written as "-0.0".
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest digits and their exponent, "d.ddde±x", from the round-trip conversion.
  char buf[64];
  // Without a precision, the scientific form holds the shortest digits that round-trip; 1234.5
  // gives "1.2345e+03".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int k = static_cast<int>(digits.size());
  // Traces: 1234.5 has digits "12345" and point 4, giving "1234.5". 100 has digits "1" and point
  // 3, giving "100.0". 0.00015 has point -3, giving "0.00015". 1e20 has point 21, which is over
  // 15, so it takes the exponent form "1e+20".
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= k && point <= kMaxFixedIntegerDigits) {
    out += digits;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else if (point > 0 && point <= kMaxFixedIntegerDigits) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point <= 0 && -point <= kMaxFixedLeadingZeros) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char exp_buf[16];
    // At least two exponent digits, so 1.5e-7 ends in "e-07".
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
  }
  return out;
}

void JsonEmitter::newline_and_indent() {
  out_ += '\n';
  // The indent is two spaces for each open container.
  out_.append(has_items_.size() * kIndentWidth, ' ');
}

void JsonEmitter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value with no container open is the top-level value and needs no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_and_indent();
}

void JsonEmitter::open(char bracket) {
  before_value();
  out_ += bracket;
  // The bracket is written after before_value so that a nested container gets its comma and
  // indentation first.
  has_items_.push_back(false);
}

void JsonEmitter::close(char bracket) {
  const bool any = has_items_.back();
  has_items_.pop_back();
  // The flag is popped first, so the closing bracket is indented at the parent's depth; an empty
  // container stays on one line as "[]" or "{}".
  if (pretty_ && any) newline_and_indent();
  out_ += bracket;
}

void JsonEmitter::key(std::string_view name) {
  before_value();
  quoted(name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonEmitter::string(std::string_view text) {
  before_value();
  quoted(text);
}

void JsonEmitter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonEmitter::null() {
  before_value();
  out_ += "null";
}

void JsonEmitter::number(double value) {
  before_value();
  out_ += number_json(value);
}

void JsonEmitter::quoted(std::string_view text) {
  out_ += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text);
      // Only the one bad byte is replaced and skipped, so the scan picks up again at the next
      // byte. With Fail, ok_ drops but the text is still written.
      if (len == 0) {
        if (fail_) ok_ = false;
        out_ += kReplacementCharacter;
        text.remove_prefix(1);
      } else {
        out_ += text.substr(0, len);
        text.remove_prefix(len);
      }
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out_ += esc;
        } else {
          out_ += static_cast<char>(c);
        }
    }
    text.remove_prefix(1);
  }
  out_ += '"';
}

}  // namespace velloquent::settings::detail
