/*
 * Builds a JsonNode tree from a settings document by running the nlohmann SAX parser over a
 * CountingIterator pair, with a TreeBuilder as the handler. The iterators write the number of
 * bytes handed to the lexer into a counter owned by parse_json_tree. The builder reads that
 * counter whenever a key or value completes, so each member and node records where it ends.
 * TreeBuilder keeps a stack of open arrays and objects and attaches each finished value to the top
 * one, or makes it the root. The first error is kept with the counter's value at that moment, and
 * position_suffix turns such an offset into a line and column.
 */
#include "settings/json_tree.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <optional>
#include <utility>

namespace velloquent::settings::detail {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A character iterator that records how far the JSON lexer has read, so the tree builder knows where
// each value ends. The lexer reads one character at a time and calls the builder as soon as a token is
// complete, before it looks at the next one.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // at is the position handed out next and begin is the start of the text; consumed must outlive
  // the iterator and every copy of it.
  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *consumed_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // Only positions are compared, which is how the parser detects that the running iterator has
  // reached the end iterator.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* consumed_;
};

// The lexer's message without its "[json.exception...] parse error at line 1, column 2: " prefix; the
// reader appends its own position.
std::string plain_message(const std::string& what) {
  std::string_view m = what;
  if (!m.empty() && m.front() == '[') {
    const auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  constexpr std::string_view kParseError = "parse error";
  if (m.starts_with(kParseError)) {
    const auto colon = m.find(": ");
    if (colon != std::string_view::npos) m.remove_prefix(colon + 2);
  }
  // Leave out the token the lexer had read: it can be as long as the rest of the document.
  std::string out(m);
  constexpr std::string_view kLastRead = "; last read: '";
  constexpr std::string_view kExpected = "'; expected ";
  // Example: "...invalid literal; last read: 'x'; expected end of input" becomes "...invalid
  // literal; expected end of input". Without an expected clause and with a closing quote at the
  // end, everything from "; last read" on is dropped.
  if (const auto from = out.find(kLastRead); from != std::string::npos) {
    const auto to = out.rfind(kExpected);
    if (to != std::string::npos && to >= from + kLastRead.size() - 1) {
      out.erase(from, to + 1 - from);
    } else if (out.ends_with('\'')) {
      out.erase(from);
    }
  }
  return out;
}

// SAX handler: each callback returns false to stop the parse. Values are collected on a stack of
// frames, one for each open array or object.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

  bool null() { return add(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode n;
    n.kind = JsonNode::Kind::Boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t value) {
    JsonNode n;
    n.kind = JsonNode::Kind::Integer;
    n.integer = value;
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_integer = value;
    return add(std::move(n));
  }
  bool number_float(json::number_float_t value, const std::string& /*text*/) {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.number = value;
    return add(std::move(n));
  }
  bool string(std::string& value) {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(value);
    return add(std::move(n));
  }
  // JsonNode has no binary kind, so such a value fails the parse instead of being stored.
  bool binary(json::binary_t& /*value*/) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t /*elements*/) { return open(JsonNode::Kind::Object); }
  bool key(std::string& name) {
    stack_.back().key = std::move(name);
    // The key waits on the top frame until add pairs it with the value that follows.
    stack_.back().key_end = *consumed_;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(JsonNode::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // The parser's position is ignored, and fail records the counter instead so that all offsets
    // are measured the same way.
    return fail(plain_message(ex.what()));
  }

  std::optional<JsonNode>& root() { return root_; }
  std::optional<JsonError>& error() { return error_; }

 private:
  // key and key_end are used only on object frames and hold the latest key until its value
  // arrives.
  struct Frame {
    JsonNode node;
    std::string key;
    std::size_t key_end = kNoOffset;
  };

  bool fail(std::string message) {
    // Only the first error is kept, and later failures during the unwinding do not replace it.
    if (!error_) error_ = JsonError{std::move(message), *consumed_};
    return false;
  }

  bool open(JsonNode::Kind kind) {
    // The stack size is the current depth: with 128 containers open, opening one more fails.
    if (stack_.size() >= kMaxNestingDepth) return fail("recursion limit exceeded");
    Frame f;
    f.node.kind = kind;
    stack_.push_back(std::move(f));
    return true;
  }

  // The finished container goes to its parent or becomes the root, and its end is the counter at
  // its closing bracket.
  bool close() {
    JsonNode done = std::move(stack_.back().node);
    stack_.pop_back();
    return add(std::move(done));
  }

  bool add(JsonNode node) {
    node.end = *consumed_;
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& parent = stack_.back();
    // A parent that is not an array is an object. Its pending key is moved out, and repeated keys
    // each become their own member in document order.
    if (parent.node.kind == JsonNode::Kind::Array) {
      parent.node.items.push_back(std::move(node));
    } else {
      parent.node.members.push_back(JsonMember{std::move(parent.key), parent.key_end, std::move(node)});
    }
    return true;
  }

  const std::size_t* consumed_;
  std::vector<Frame> stack_;
  std::optional<JsonNode> root_;
  std::optional<JsonError> error_;
};

}  // namespace

std::expected<JsonNode, JsonError> parse_json_tree(std::string_view text) {
  // The lexer would skip a byte-order mark; a settings document must not start with one.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(JsonError{"expected value, found a byte-order mark", 0});
  }
  std::size_t consumed = 0;
  TreeBuilder builder(&consumed);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // strict makes any non-whitespace after the value an error, and passing false for
  // ignore_comments makes comments errors too.
  const bool ok = nlohmann::json::sax_parse(CountingIterator(begin, begin, &consumed),
                                            CountingIterator(end, begin, &consumed), &builder,
                                            nlohmann::json::input_format_t::json, /*strict=*/true,
                                            /*ignore_comments=*/false);
  if (!ok || !builder.root()) {
    if (builder.error()) return std::unexpected(std::move(*builder.error()));
    // This covers a failed parse for which the builder received no message. The offset is then how
    // far the lexer got.
    return std::unexpected(JsonError{"invalid JSON", consumed});
  }
  return std::move(*builder.root());
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset == kNoOffset) return {};
  // Offsets past the end are clamped, so they point just after the last byte.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace velloquent::settings::detail
