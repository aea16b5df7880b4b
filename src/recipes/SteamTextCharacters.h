#pragma once
// Steam's text files are edited as user-perceived characters (extended grapheme
// clusters), so that a quote or a brace carrying a combining mark is not mistaken for
// the bare one. Positions stay UTF-8 byte offsets into the text; every position handed
// out is a character boundary.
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

// A character whose first code point has the Unicode White_Space property.
bool isWhitespace(std::string_view character);
// Equal under Unicode case-insensitive comparison (full case folding, then canonical
// equivalence).
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kelmar::recipes::SteamTextCharacters
