#pragma once
// A strict reader of Valve's KeyValues text (libraryfolders.vdf, appmanifest_*.acf).
// These files come from inside the bottle, where any Windows program can write them,
// so the reader bounds its input, its nesting and its node count, and turns every
// malformed input into an error instead of a guess. It also serves as the fuzzing entry
// point for this format.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::library::KeyValues {

inline constexpr std::size_t kMaximumInputBytes = 4u << 20;
inline constexpr std::size_t kMaximumDepth = 32;
inline constexpr std::size_t kMaximumNodes = 100'000;

struct Node {
  std::string key;
  // A value node holds text; a section holds children (possibly none).
  bool isSection = false;
  std::string value;
  std::vector<Node> children;
};

struct Document {
  std::vector<Node> nodes;  // the top-level entries, in file order
};

// The document, or absent with the reason in `error` (when given). Tokens are quoted
// strings or bare words; "//" starts a comment. Inside a quoted string only \\ and \"
// are escapes, as Steam writes them; any other backslash stays as text, "\n" and "\t"
// included.
std::optional<Document> parse(std::string_view text, std::string* error = nullptr);

// The first value node named `key` (case-sensitive) anywhere in the document, in file
// order, whatever section it sits in.
const Node* firstValue(const Document& document, std::string_view key);

// Every value named `key` anywhere in the document, in file order.
std::vector<std::string> allValues(const Document& document, std::string_view key);

}  // namespace kelmar::library::KeyValues
