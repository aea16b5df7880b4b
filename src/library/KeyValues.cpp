/*
 * Parses KeyValues text by recursive descent into a tree of nodes, then searches that tree. next()
 * cuts the text into tokens, and list() pairs each key with a text value or a nested section,
 * calling itself for the latter. The first problem stops the parse: its message is stored, false
 * passes up through every level, and run() discards the partial document. firstValue() and
 * allValues() walk the finished tree depth first.
 */
#include "library/KeyValues.h"

#include <fmt/format.h>

namespace kelmar::library::KeyValues {

namespace {

// A default token is the end of the text, which is what next() leaves when nothing remains. An
// empty quoted string is a text token, so the two stay distinct.
struct Token {
  enum class Kind { text, open, close, end } kind = Kind::end;
  std::string text;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Document> run(std::string* error) {
    Document document;
    if (text_.size() > kMaximumInputBytes) return fail(error, "the text is too large");
    // A UTF-8 byte-order mark is written by some editors.
    if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
    if (!list(document.nodes, 0, true)) return fail(error, message_);
    return document;
  }

 private:
  std::optional<Document> fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return std::nullopt;
  }

  // Returns false so that a caller can record the message and give up in one statement.
  bool problem(std::string message) {
    message_ = fmt::format("{} at byte {}", message, position_);
    return false;
  }

  // Entries until '}' (inside a section) or the end of the text (at the top).
  bool list(std::vector<Node>& nodes, std::size_t depth, bool topLevel) {
    while (true) {
      Token key;
      if (!next(key)) return false;
      if (key.kind == Token::Kind::end) return topLevel ? true : problem("unclosed section");
      if (key.kind == Token::Kind::close) return topLevel ? problem("unexpected '}'") : true;
      if (key.kind == Token::Kind::open) return problem("a section without a key");
      // One counter serves all depths, sections included: entry 100,000 is accepted, the next one
      // refused.
      if (++nodeCount_ > kMaximumNodes) return problem("too many entries");
      Token value;
      if (!next(value)) return false;
      Node node;
      node.key = std::move(key.text);
      if (value.kind == Token::Kind::text) {
        node.value = std::move(value.text);
      } else if (value.kind == Token::Kind::open) {
        // The top level is depth 0, so 31 nested sections pass and the 32nd is refused. This also
        // bounds the recursion of firstIn and collect, which have no limit of their own.
        if (depth + 1 >= kMaximumDepth) return problem("sections nested too deeply");
        node.isSection = true;
        if (!list(node.children, depth + 1, false)) return false;
      } else {
        return problem("a key without a value");
      }
      nodes.push_back(std::move(node));
    }
  }

  void skipSpaceAndComments() {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++position_;
      } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '/') {
        const auto end = text_.find('\n', position_);
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  bool next(Token& token) {
    skipSpaceAndComments();
    token = {};
    if (position_ >= text_.size()) return true;
    const char c = text_[position_];
    if (c == '{' || c == '}') {
      token.kind = c == '{' ? Token::Kind::open : Token::Kind::close;
      ++position_;
      return true;
    }
    token.kind = Token::Kind::text;
    if (c == '"') return quoted(token.text);
    // The first byte is no space, brace or quote, so at least one byte is consumed. Comments are
    // recognised between tokens only: the bare word a//b stays whole.
    while (position_ < text_.size()) {
      const char b = text_[position_];
      if (b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == '\v' || b == '{' || b == '}' ||
          b == '"') {
        break;
      }
      token.text.push_back(b);
      ++position_;
    }
    return true;
  }

  bool quoted(std::string& out) {
    const std::size_t start = position_++;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') return true;
      if (c == '\0') return problem("a zero byte in a string");
      // A backslash that is the last byte has nothing to escape; it is taken as text and the loop
      // then ends as unterminated.
      if (c != '\\' || position_ >= text_.size()) {
        out.push_back(c);
        continue;
      }
      // The escaped byte is consumed here, so \" does not end the string: C:\\Games reads as
      // C:\Games, while \n stays two characters.
      const char escaped = text_[position_++];
      switch (escaped) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        default:
          // Not an escape Steam writes: keep the backslash as text.
          out.push_back('\\');
          out.push_back(escaped);
      }
    }
    // Points the message at the opening quote rather than at the end of the text.
    position_ = start;
    return problem("unterminated string");
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t nodeCount_ = 0;
  std::string message_;
};

const Node* firstIn(const std::vector<Node>& nodes, std::string_view key) {
  for (const auto& node : nodes) {
    // A section whose own key matches is not a result, but its children are searched before the
    // next sibling. The pointer leads into the document and is valid only while that stays alive
    // and unchanged.
    if (!node.isSection && node.key == key) return &node;
    if (node.isSection) {
      if (const Node* found = firstIn(node.children, key)) return found;
    }
  }
  return nullptr;
}

void collect(const std::vector<Node>& nodes, std::string_view key, std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    if (node.isSection) {
      collect(node.children, key, out);
    } else if (node.key == key) {
      out.push_back(node.value);
    }
  }
}

}  // namespace

std::optional<Document> parse(std::string_view text, std::string* error) { return Parser(text).run(error); }

const Node* firstValue(const Document& document, std::string_view key) { return firstIn(document.nodes, key); }

// Returns copies, so the result may outlive the document; it is empty when no value has that key.
std::vector<std::string> allValues(const Document& document, std::string_view key) {
  std::vector<std::string> out;
  collect(document.nodes, key, out);
  return out;
}

}  // namespace kelmar::library::KeyValues
