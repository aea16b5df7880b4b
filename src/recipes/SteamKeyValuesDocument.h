#pragma once
// Steam's text KeyValues files (localconfig.vdf and its siblings) read for lookups and
// edited so that only the edited spans change: every byte outside them, Steam's layout,
// order, comments and unknown keys included, is carried over. A pure value over a text;
// reading and writing the file are the caller's business.
//
// This is the editor's reader, with its own contract; the library scan's reader
// (library/KeyValues) serves Steam's library files and differs on purpose: it accepts
// bare words and keeps a backslash before any character but a quote or a backslash,
// where this one refuses bare words, takes the character after a backslash literally
// and keeps every token's span.
//
// Line ends: a lone line feed and a carriage return followed by a line feed both end a
// line, for comments, indentation, removals and insertions alike; inserted lines end
// the way the file's first line ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace kelmar::recipes {

class SteamKeyValuesDocument {
 public:
  class ParseError : public Error {
   public:
    // Codes 0 to 4 as the format's callers know them; nestingTooDeep guards the
    // recursion against a hostile file from inside the bottle.
    enum class Code : long { unexpectedToken, unterminatedString, pathNotFound, invalidPath, invalidValue, nestingTooDeep };
    static constexpr const char* kDomain = "Kelmar.SteamKeyValuesDocument.ParseError";
    explicit ParseError(Code code);
    Code parseCode() const { return code_; }

   private:
    Code code_;
  };

  // Objects nested deeper than this are refused (localconfig.vdf needs about ten).
  static constexpr std::size_t kMaximumDepth = 64;
  // The most bytes of a Steam configuration file read for a document: far above any
  // account's localconfig.vdf, so a larger file reads as unreadable.
  static constexpr std::uint64_t kMaximumFileBytes = 64ULL * 1024 * 1024;

  struct ChildStringUpdate {
    std::string childKey;
    // Absent: remove the keyed entry.
    std::optional<std::string> value;
    bool operator==(const ChildStringUpdate&) const = default;
  };

  // Half-open byte range of the source text, on character boundaries.
  struct Range {
    std::size_t lower = 0;
    std::size_t upper = 0;
    bool operator==(const Range&) const = default;
  };

  struct Token {
    enum class Kind { string, openBrace, closeBrace };
    Kind kind = Kind::string;
    std::string value;  // unescaped content, or the brace itself
    Range range;        // quotes included
  };

  struct ObjectNode;
  struct Entry {
    Token key;
    // Exactly one is set: the string value's token, or the nested object.
    std::optional<Token> string;
    std::shared_ptr<const ObjectNode> object;
    Range range;  // from the key's opening quote to the end of the value
  };

  struct ObjectNode {
    std::vector<Entry> entries;  // document order, duplicates kept
    Range closeBrace;            // the root's is the empty range at the end of the text
  };

  // Throws ParseError.
  explicit SteamKeyValuesDocument(std::string text);

  const std::string& text() const { return text_; }
  const ObjectNode& root() const { return *root_; }

  // Keys compare without regard to case; each step takes the first matching entry, so a
  // step whose first match holds a string ends the path even if a later one is an object.
  const ObjectNode* object(const std::vector<std::string>& path) const;
  const Entry* entry(const std::vector<std::string>& path) const;
  std::optional<std::string> string(const std::vector<std::string>& path) const;

  // The whole text with, for each update, the string `key` of child `childKey` of the
  // object at `path` set, inserted (creating the child) or removed. Objects of `path`
  // below its first that are missing are created when something is set, and the text
  // stays as it is when nothing is. All or nothing: throws ParseError (pathNotFound: the
  // first object is missing, or a missing step's key holds a string; invalidValue)
  // before anything is produced.
  std::string settingChildStrings(std::vector<ChildStringUpdate> updates, const std::vector<std::string>& path,
                                  const std::string& key) const;

  // A quoted string that reads back as `value`.
  static std::string quote(std::string_view value);
  // The spaces and tabs that begin the line holding `position`, up to it.
  std::string indentation(std::size_t position) const;
  // What removing the entry at `range` takes out: its whole line(s) when it stands alone.
  Range removalRange(Range range) const;
  // "\r\n" when the text's first line ends so, else "\n".
  std::string lineEnding() const;

 private:
  // The text with the missing objects of `path` added, empty, at the end of the deepest
  // one present.
  std::string withObjects(const std::vector<std::string>& path) const;

  std::string text_;
  std::shared_ptr<const ObjectNode> root_;
};

}  // namespace kelmar::recipes
