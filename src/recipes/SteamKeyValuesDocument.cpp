/*
 * Turns KeyValues text into a tree whose tokens remember their byte ranges, and makes edits by
 * splicing new text into a copy of the source. The constructor runs lex and then Parser, so a
 * constructed document has parsed in full. Lookups walk the tree by first matching key. An edit
 * finds its targets in the tree, collects replacements as ranges of the original text and applies
 * them from the end backwards. It returns a string and leaves the document as it was, so querying
 * the result takes a new document.
 */
#include "recipes/SteamKeyValuesDocument.h"

#include <algorithm>
#include <map>

#include "base/Text.h"
#include "recipes/SteamTextCharacters.h"

namespace kelmar::recipes {

namespace {

using ParseCode = SteamKeyValuesDocument::ParseError::Code;
using Token = SteamKeyValuesDocument::Token;
using KeyValuesEntry = SteamKeyValuesDocument::Entry;
using ObjectNode = SteamKeyValuesDocument::ObjectNode;
using Range = SteamKeyValuesDocument::Range;
using Characters = SteamTextCharacters::CodePoints;

[[noreturn]] void fail(ParseCode code) { throw SteamKeyValuesDocument::ParseError(code); }

// The switch has no default, so compilers that check enum switches can point out a code without a
// label; the last return covers values outside the enum.
const char* label(ParseCode code) {
  switch (code) {
    case ParseCode::unexpectedToken: return "unexpectedToken";
    case ParseCode::unterminatedString: return "unterminatedString";
    case ParseCode::pathNotFound: return "pathNotFound";
    case ParseCode::invalidPath: return "invalidPath";
    case ParseCode::invalidValue: return "invalidValue";
    case ParseCode::nestingTooDeep: return "nestingTooDeep";
  }
  return "unknown";
}

bool isBlank(std::string_view character) { return character == " " || character == "\t"; }

// Where the line holding `position` starts: just after the line feed before it. A CR LF
// pair ends a line as a lone line feed does; both end in the line-feed byte.
std::size_t lineStart(std::string_view text, std::size_t position) {
  // At 0 there is nothing before the position, and position - 1 would wrap round and search the
  // whole text.
  if (position == 0) return 0;
  // The search starts one byte back, so a position on a line feed belongs to the line it ends: in
  // "a\nb", position 1 gives 0 and position 2 gives 2.
  const auto lf = text.rfind('\n', position - 1);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// The first line end at or after `position`: where it begins and where it ends (both the
// text's end when there is none).
Range lineEndAtOrAfter(std::string_view text, std::size_t position) {
  const auto lf = text.find('\n', position);
  if (lf == std::string_view::npos) return {text.size(), text.size()};
  // The carriage return counts only if it is not before `position`, so the range never begins
  // earlier than asked. For "a\r\n", position 0 gives {1, 3} and position 2 gives {2, 3}.
  const std::size_t begins = lf > position && text[lf - 1] == '\r' ? lf - 1 : lf;
  return {begins, lf + 1};
}

// Walks the text by code points and emits strings and braces with their ranges. Whitespace and
// comments leave no token; edits keep them because they copy the text itself. Empty text gives no
// tokens, which parses to an empty root.
std::vector<Token> lex(std::string_view text) {
  std::vector<Token> tokens;
  if (text.empty()) return tokens;
  Characters characters(text);
  const std::size_t n = text.size();
  std::size_t position = 0;
  while (true) {
    while (position < n) {
      const std::size_t end = characters.next(position);
      if (!SteamTextCharacters::isWhitespace(text.substr(position, end - position))) break;
      position = end;
    }
    if (position >= n) return tokens;
    const std::size_t end = characters.next(position);
    const std::string_view character = text.substr(position, end - position);
    // Comments are recognised only between tokens; two slashes inside quotes are consumed by the
    // string loop below. The line end is left for the whitespace skip. A single slash falls
    // through and is refused.
    if (character == "/" && end < n && characters.at(end) == "/") {
      position = lineEndAtOrAfter(text, position).lower;
      continue;
    }
    if (character == "{" || character == "}") {
      tokens.push_back({character == "{" ? Token::Kind::openBrace : Token::Kind::closeBrace, std::string(character),
                        {position, end}});
      position = end;
      continue;
    }
    if (character != "\"") fail(ParseCode::unexpectedToken);
    // The upper bound stays 0 until the closing quote is found; the other ways out of the loop
    // throw.
    Token token{Token::Kind::string, {}, {position, 0}};
    std::size_t at = end;
    while (true) {
      if (at >= n) fail(ParseCode::unterminatedString);
      const std::size_t after = characters.next(at);
      const std::string_view c = text.substr(at, after - at);
      if (c == "\"") {
        token.range.upper = after;
        position = after;
        break;
      }
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the string and \n yields the letter n. The range still counts the backslash: "a\"b" spans
      // 6 bytes for a 3-byte value.
      if (c == "\\") {
        if (after >= n) fail(ParseCode::unterminatedString);
        const std::size_t literalEnd = characters.next(after);
        token.value.append(text.substr(after, literalEnd - after));
        at = literalEnd;
      } else {
        token.value.append(c);
        at = after;
      }
    }
    tokens.push_back(std::move(token));
  }
}

// Recursive descent over the tokens, with index_ as the one cursor shared by all levels. parseRoot
// does not reset it, so a Parser serves one parse.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::shared_ptr<const ObjectNode> parseRoot(std::size_t textSize) {
    auto root = std::make_shared<ObjectNode>();
    root->entries = parseEntries(false, 0);
    // The empty range lets an edit at the root use closeBrace as its insertion point like that of
    // a nested object.
    root->closeBrace = {textSize, textSize};
    return root;
  }

 private:
  std::vector<KeyValuesEntry> parseEntries(bool untilCloseBrace, std::size_t depth) {
    std::vector<KeyValuesEntry> entries;
    while (true) {
      // Running out of tokens is the normal end at the root but an unclosed object below it; a
      // closing brace is the reverse.
      if (index_ == tokens_.size()) {
        if (!untilCloseBrace) return entries;
        fail(ParseCode::unexpectedToken);
      }
      const Token& key = tokens_[index_];
      if (key.kind == Token::Kind::closeBrace) {
        if (untilCloseBrace) return entries;
        fail(ParseCode::unexpectedToken);
      }
      if (key.kind != Token::Kind::string) fail(ParseCode::unexpectedToken);
      ++index_;
      if (index_ == tokens_.size()) fail(ParseCode::unexpectedToken);
      const Token& value = tokens_[index_];
      KeyValuesEntry entry;
      entry.key = key;
      if (value.kind == Token::Kind::string) {
        ++index_;
        entry.string = value;
        entry.range = {key.range.lower, value.range.upper};
      } else if (value.kind == Token::Kind::openBrace) {
        ++index_;
        // Checked before recursing, so the stack depth stays bounded. Root entries have depth 0:
        // the 64th nested object is accepted, the 65th makes depth + 1 equal 65 and is refused.
        if (depth + 1 > SteamKeyValuesDocument::kMaximumDepth) fail(ParseCode::nestingTooDeep);
        auto object = std::make_shared<ObjectNode>();
        object->entries = parseEntries(true, depth + 1);
        if (index_ == tokens_.size() || tokens_[index_].kind != Token::Kind::closeBrace) fail(ParseCode::unexpectedToken);
        object->closeBrace = tokens_[index_].range;
        // The nested call stops on its closing brace without consuming it. Stepping over it here
        // keeps it from ending this level too.
        ++index_;
        entry.range = {key.range.lower, object->closeBrace.upper};
        entry.object = std::move(object);
      } else {
        fail(ParseCode::unexpectedToken);
      }
      entries.push_back(std::move(entry));
    }
  }

  std::vector<Token> tokens_;
  std::size_t index_ = 0;
};

// Document order decides between duplicate keys, so a later one cannot be reached by lookup. The
// pointer refers into the object and is good only while the tree lives.
const KeyValuesEntry* firstMatch(const ObjectNode& object, std::string_view key) {
  for (const auto& entry : object.entries)
    if (SteamTextCharacters::equalIgnoringCase(entry.key.value, key)) return &entry;
  return nullptr;
}

}  // namespace

SteamKeyValuesDocument::ParseError::ParseError(ParseCode code)
    : Error(kDomain, static_cast<long>(code), std::string("Steam KeyValues text: ") + label(code)), code_(code) {}

SteamKeyValuesDocument::SteamKeyValuesDocument(std::string text) : text_(std::move(text)) {
  // Must read the member, since the parameter has been moved from. A malformed text throws here,
  // so no document comes into being.
  root_ = Parser(lex(text_)).parseRoot(text_.size());
}

// An empty path gives the root. The result belongs to this document and must not outlive its tree.
const ObjectNode* SteamKeyValuesDocument::object(const std::vector<std::string>& path) const {
  const ObjectNode* current = root_.get();
  for (const auto& component : path) {
    const KeyValuesEntry* match = firstMatch(*current, component);
    if (!match || !match->object) return nullptr;
    current = match->object.get();
  }
  return current;
}

const KeyValuesEntry* SteamKeyValuesDocument::entry(const std::vector<std::string>& path) const {
  // The root has no entry of its own, and path.end() - 1 below needs at least one component.
  if (path.empty()) return nullptr;
  const ObjectNode* parent = object(std::vector<std::string>(path.begin(), path.end() - 1));
  return parent ? firstMatch(*parent, path.back()) : nullptr;
}

std::optional<std::string> SteamKeyValuesDocument::string(const std::vector<std::string>& path) const {
  const KeyValuesEntry* found = entry(path);
  if (!found || !found->string) return std::nullopt;
  return found->string->value;
}

// Inverse of the unescaping in lex: a"b becomes "a\"b". Going byte by byte is sound for UTF-8,
// where neither special byte occurs inside a longer sequence.
std::string SteamKeyValuesDocument::quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Stops at the first character that is not a space or tab. Callers compare the result's length
// with the distance from the line start: equal means only blanks precede the position.
std::string SteamKeyValuesDocument::indentation(std::size_t position) const {
  const std::size_t start = lineStart(text_, position);
  Characters characters(text_);
  std::size_t end = start;
  while (end < position) {
    const std::size_t next = characters.next(end);
    if (next > position || !isBlank(std::string_view(text_).substr(end, next - end))) break;
    end = next;
  }
  return text_.substr(start, end - start);
}

Range SteamKeyValuesDocument::removalRange(Range range) const {
  const std::string_view text = text_;
  Characters characters(text);
  const std::size_t start = lineStart(text, range.lower);
  const Range lineEnd = lineEndAtOrAfter(text, range.upper);
  const auto allWhitespace = [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to;) {
      const std::size_t next = characters.next(p);
      if (!SteamTextCharacters::isWhitespace(text.substr(p, next - p))) return false;
      p = next;
    }
    return true;
  };
  // An entry spanning several lines goes from the start of its first line to the end of its last.
  // A trailing comment or a neighbour on those lines fails the test, and the narrower removal
  // below applies.
  if (allWhitespace(start, range.lower) && allWhitespace(range.upper, lineEnd.lower)) return {start, lineEnd.upper};
  std::size_t after = range.upper;
  while (after < lineEnd.lower) {
    const std::size_t next = characters.next(after);
    if (!isBlank(text.substr(after, next - after))) break;
    after = next;
  }
  // Blanks go from one side only, so those on the other still separate the neighbours: { "a" "1"
  // "b" "2" } without "a" becomes { "b" "2" }.
  if (after > range.upper) return {range.lower, after};
  // Finds the blank run touching the entry from the left; runStart equal to range.lower means no
  // run is open. In { "a" "1"} the entry is {2, 9} and the result {1, 9}, which leaves {}.
  std::size_t runStart = range.lower;
  for (std::size_t p = start; p < range.lower;) {
    const std::size_t next = characters.next(p);
    if (!isBlank(text.substr(p, next - p))) {
      runStart = range.lower;
    } else if (runStart == range.lower) {
      runStart = p;
    }
    p = next;
  }
  return {runStart, range.upper};
}

std::string SteamKeyValuesDocument::lineEnding() const {
  const auto lf = text_.find('\n');
  return lf != std::string::npos && lf > 0 && text_[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string SteamKeyValuesDocument::withObjects(const std::vector<std::string>& path) const {
  // The first object stays the document's own: a file without it is no file of this kind.
  if (path.empty() || !object({path.front()})) fail(ParseCode::pathNotFound);
  // Counts the leading components that exist as objects. The path must be incomplete, as it is
  // when settingChildStrings calls this; otherwise path[depth] would lie past its end.
  std::size_t depth = 1;
  while (depth < path.size() && object({path.begin(), path.begin() + depth + 1})) ++depth;
  const ObjectNode& parent = *object({path.begin(), path.begin() + depth});
  // A key there that holds a string is not overlaid by an object of the same name.
  if (firstMatch(parent, path[depth])) fail(ParseCode::pathNotFound);
  const std::string eol = lineEnding();
  const std::size_t brace = parent.closeBrace.lower;
  const std::size_t start = lineStart(text_, brace);
  const std::string outer = indentation(brace);
  const bool ownLine = outer.size() == brace - start;
  std::string lines;
  std::string closing;
  std::string in = outer + "\t";
  for (std::size_t level = depth; level < path.size(); ++level) {
    lines += in + quote(path[level]) + eol + in + "{" + eol;
    // Each closing brace goes in front of the earlier ones, so the innermost object closes first.
    // For a/b/c with only a present, c's brace comes before b's.
    closing = in + "}" + eol + closing;
    in += "\t";
  }
  std::string out = text_;
  // With the brace on its own line, the new lines go in before that line and its indentation
  // stays. Otherwise a line break comes first and the brace ends up after the new text.
  out.insert(ownLine ? start : brace, (ownLine ? "" : eol) + lines + closing);
  return out;
}

std::string SteamKeyValuesDocument::settingChildStrings(std::vector<ChildStringUpdate> updates,
                                                        const std::vector<std::string>& path,
                                                        const std::string& key) const {
  if (key.empty()) fail(ParseCode::pathNotFound);
  const ObjectNode* parent = object(path);
  if (!parent) {
    // Nothing to set: removing from an object that is not there leaves the text as it is.
    const bool writes = std::any_of(updates.begin(), updates.end(), [](const auto& u) { return u.value.has_value(); });
    if (!writes) return text_;
    // The new objects shift offsets, so the enlarged text is parsed afresh, which also applies the
    // nesting limit to them. The path then exists, so this recurses only once.
    return SteamKeyValuesDocument(withObjects(path)).settingChildStrings(std::move(updates), path, key);
  }

  std::map<std::string, const ObjectNode*> children;
  for (const auto& entry : parent->entries) {
    if (!entry.object) continue;
    // Two object children whose keys differ only in case make the target ambiguous. This is
    // refused even if no update names them.
    if (!children.emplace(Text::lowercased(entry.key.value), entry.object.get()).second) fail(ParseCode::invalidValue);
  }
  // New children appear in byte order of their keys, whatever order the caller gave: "10" comes
  // before "9".
  std::stable_sort(updates.begin(), updates.end(),
                   [](const ChildStringUpdate& a, const ChildStringUpdate& b) { return a.childKey < b.childKey; });

  struct Edit {
    Range range;
    std::string replacement;
  };
  std::vector<Edit> edits;
  std::map<std::size_t, std::size_t> insertionAt;  // insertion point -> its edit
  const std::string eol = lineEnding();
  // The start of the brace's line if only blanks precede the brace, else the brace itself.
  const auto insertionPoint = [&](const ObjectNode& object) {
    const std::size_t brace = object.closeBrace.lower;
    const std::size_t start = lineStart(text_, brace);
    return indentation(brace).size() == brace - start ? start : brace;
  };
  const auto insert = [&](std::size_t point, const std::string& lines) {
    // Insertions at one point share an edit. Applied separately, each would land in front of the
    // one before and reverse the order.
    auto [it, added] = insertionAt.emplace(point, edits.size());
    if (added) {
      edits.push_back({{point, point}, lines});
    } else {
      edits[it->second].replacement += lines;
    }
  };

  for (const auto& update : updates) {
    const auto child = children.find(Text::lowercased(update.childKey));
    if (child != children.end()) {
      const KeyValuesEntry* keyed = firstMatch(*child->second, key);
      if (keyed) {
        if (update.value) {
          // A string must not replace a whole object. Below, only the value's token is replaced,
          // so the key's spelling and the spacing stay.
          if (keyed->object) fail(ParseCode::invalidValue);
          edits.push_back({keyed->string->range, quote(*update.value)});
        } else {
          edits.push_back({removalRange(keyed->range), {}});
        }
      } else if (update.value) {
        insert(insertionPoint(*child->second), indentation(child->second->closeBrace.lower) + "\t" + quote(key) +
                                                   "\t\t" + quote(*update.value) + eol);
      }
    } else if (update.value) {
      // Indentation follows the parent's closing brace: if that has one tab, the child's key and
      // braces get two and its string three.
      const std::string in = indentation(parent->closeBrace.lower);
      insert(insertionPoint(*parent), in + "\t" + quote(update.childKey) + eol + in + "\t{" + eol + in + "\t\t" +
                                          quote(key) + "\t\t" + quote(*update.value) + eol + in + "\t}" + eol);
    }
  }

  // Ranges refer to the original text. Working from the highest offset down keeps the lower ones
  // valid when a replacement changes the length.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.lower > b.range.lower; });
  std::string out = text_;
  for (const auto& edit : edits) out.replace(edit.range.lower, edit.range.upper - edit.range.lower, edit.replacement);
  return out;
}

}  // namespace kelmar::recipes
