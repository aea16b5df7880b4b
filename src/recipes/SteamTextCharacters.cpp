/*
 * Steps through UTF-8 text one character at a time, by grapheme cluster through ICU or by single
 * code point, and classifies and compares the pieces. Both iterators take the byte position where
 * a character starts and return where it ends, so callers loop by feeding the result back until it
 * reaches the text's size.
 */
#include "recipes/SteamTextCharacters.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>

#include "base/Text.h"

namespace kelmar::recipes::SteamTextCharacters {

struct Clusters::State {
  UText* text = nullptr;
  UBreakIterator* breaks = nullptr;
  // The iterator reads through the UText, so it closes first. The null checks cover a constructor
  // that threw partway.
  ~State() {
    if (breaks) ubrk_close(breaks);
    if (text) utext_close(text);
  }
};

Clusters::Clusters(std::string_view text) : text_(text), state_(std::make_unique<State>()) {
  // ICU's native indexes are 32-bit; longer texts are refused by the callers first.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for character iteration");
  UErrorCode status = U_ZERO_ERROR;
  state_->text = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  state_->breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  // ICU calls do nothing once status holds a failure, so one check afterwards covers all three.
  if (U_SUCCESS(status)) ubrk_setUText(state_->breaks, state_->text, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("character iteration unavailable: ") + u_errorName(status));
}

// Defined here because destroying state_ needs the complete State.
Clusters::~Clusters() = default;

std::size_t Clusters::next(std::size_t position) {
  if (position >= text_.size()) return text_.size();
  // Plain ASCII followed by plain ASCII other than CR LF never joins: the common case
  // needs no iterator.
  const auto byte = static_cast<unsigned char>(text_[position]);
  // An "e" before U+0301 goes to ICU and comes back as one three-byte character.
  if (byte < 0x80 && byte != '\r' && (position + 1 == text_.size() || static_cast<unsigned char>(text_[position + 1]) < 0x80))
    return position + 1;
  const int32_t following = ubrk_following(state_->breaks, static_cast<int32_t>(position));
  return following == UBRK_DONE ? text_.size() : static_cast<std::size_t>(following);
}

std::size_t CodePoints::next(std::size_t position) const {
  if (position >= text_.size()) return text_.size();
  const auto sequence = Text::utf8Sequence(text_.substr(position));
  // Advancing by at least one byte keeps loops over malformed text from standing still.
  return position + std::max<std::size_t>(1, sequence.isComplete() ? sequence.length : sequence.wellFormed);
}

// Judges by the first code point, so a CR LF cluster counts as whitespace. Malformed bytes give a
// negative value and do not.
bool isWhitespace(std::string_view character) {
  if (character.empty()) return false;
  int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

namespace {
bool isASCII(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Both sides must be ASCII, since other characters can fold to ASCII letters: the Kelvin sign
  // U+212A folds to k.
  if (isASCII(a) && isASCII(b)) return Text::equalIgnoringASCIICase(a, b);
  return Text::canonicallyEqual(Text::caseFolded(a), Text::caseFolded(b));
}

}  // namespace kelmar::recipes::SteamTextCharacters
