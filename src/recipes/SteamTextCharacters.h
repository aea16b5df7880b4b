#pragma once
// The characters of Steam's text. Launch options are split as user-perceived characters
// (extended grapheme clusters), so that a blank carrying a combining mark is not taken
// for a separator. KeyValues files are read by code points, as Steam reads them: a quote
// or a brace is one whatever follows or precedes it, so a value that begins with a
// combining mark or ends with a prepended character reads back as it was written.
// Positions stay UTF-8 byte offsets into the text; every position handed out is a
// character boundary.
#include <cstddef>
#include <memory>
#include <string_view>

namespace kelmar::recipes::SteamTextCharacters {

class Clusters {
 public:
  explicit Clusters(std::string_view text);
  ~Clusters();
  Clusters(const Clusters&) = delete;
  Clusters& operator=(const Clusters&) = delete;

  // The end of the character that starts at `position` (a boundary before the end).
  std::size_t next(std::size_t position);
  // The character starting at `position`.
  std::string_view at(std::size_t position) { return text_.substr(position, next(position) - position); }
  std::string_view text() const { return text_; }

 private:
  struct State;
  std::string_view text_;
  std::unique_ptr<State> state_;
};

// The same interface over code points: an ill-formed byte is a character of its own.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : text_(text) {}
  std::size_t next(std::size_t position) const;
  std::string_view at(std::size_t position) const { return text_.substr(position, next(position) - position); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A character whose first code point has the Unicode White_Space property.
bool isWhitespace(std::string_view character);
// Equal under Unicode case-insensitive comparison (full case folding, then canonical
// equivalence).
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kelmar::recipes::SteamTextCharacters
