#include "base/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace kelmar::Text {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string lowercased(std::string_view text) { return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot())); }

std::string uppercased(std::string_view text) { return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot())); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString na = nfd->normalize(fromUTF8(a), status);
  icu::UnicodeString nb = nfd->normalize(fromUTF8(b), status);
  if (U_FAILURE(status)) return false;
  return na == nb;
}

static std::unique_ptr<icu::BreakIterator> characterIterator(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

size_t characterCount(std::string_view text) {
  icu::UnicodeString u = fromUTF8(text);
  auto it = characterIterator(u);
  if (!it) return static_cast<size_t>(u.countChar32());
  size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string firstCharacter(std::string_view text) {
  icu::UnicodeString u = fromUTF8(text);
  if (u.isEmpty()) return {};
  auto it = characterIterator(u);
  int32_t end = it ? it->following(0) : u.moveIndex32(0, 1);
  if (end == icu::BreakIterator::DONE) end = u.length();
  icu::UnicodeString first(u, 0, end);
  return toUTF8(first);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kelmar::Text
