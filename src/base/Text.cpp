/*
 * Reads text in one of two ways. Case mapping, normalization and grapheme counting turn the UTF-8
 * into an ICU string, where ill-formed bytes become U+FFFD, and convert the result back. The other
 * functions walk the bytes themselves, so they neither allocate an ICU string nor alter bytes they
 * do not recognize. Validation rests on the sequence classifier, and folder lookup on the ASCII
 * comparison. No function keeps state between calls.
 */
#include "base/Text.h"
#include "base/TextLines.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// Steps over whole code points from both ends, then copies what lies between. An ill-formed byte
// decodes to a negative value and stops the walk, so it is kept as content. For the bytes C2 A0 61
// 20 (no-break space, "a", space) start becomes 2 and end 3, which leaves "a".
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
    // Bounded by `start`, so for text that is all white space the backward walk never enters what
    // the forward walk has passed.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

namespace {
// The bytes a line break can begin with: LF, VT, FF, CR, and the leads of NEL, LS and PS.
constexpr auto kBreakLeads = [] {
  std::array<bool, 256> leads{};
  for (const unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2}) leads[c] = true;
  return leads;
}();
}  // namespace

// The pieces are views into the caller's text and are valid only as long as it is. "a\r\nb\n"
// gives "a", "b" and a last empty piece; empty text gives one empty piece.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t from = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    // Most bytes begin no break: they are passed with one look-up each.
    while (at < text.size() && !kBreakLeads[bytes[at]]) ++at;
    if (at == text.size()) break;
    const unsigned char c = bytes[at];
    std::size_t breakLength = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      breakLength = 1;
    } else if (c == '\r') {
      // CR LF has to be taken as one break here, or the LF would add an empty line of its own.
      breakLength = at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
      breakLength = 2;
    } else if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
      breakLength = 3;
    }
    // 0xC2 and 0xE2 also begin ordinary characters, such as the euro sign (E2 82 AC). Only the
    // lead is passed, and since `from` stays put the character remains in its line.
    if (breakLength == 0) {
      ++at;
      continue;
    }
    result.push_back(text.substr(from, at - from));
    at += breakLength;
    from = at;
  }
  result.push_back(text.substr(from));
  return result;
}

namespace {
bool isASCII(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

std::string lowercased(std::string_view text) {
  // ASCII is by far the common case (paths, names, identifiers); no need for ICU there.
  if (isASCII(text)) return asciiLowercased(text);
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // under Turkish settings.
  return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot()));
}

// Full folding can change the length: "Straße" and "STRASSE" both give "strasse".
std::string caseFolded(std::string_view text) { return toUTF8(fromUTF8(text).foldCase()); }

// The result can be longer than the input, as "ß" becomes "SS".
std::string uppercased(std::string_view text) { return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot())); }

// Compares the fully decomposed forms: U+00E9 and "e" followed by U+0301 both decompose to the
// latter pair and are equal. If ICU fails, only byte-identical texts count as equal.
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

std::string composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return std::string(text);
  const icu::UnicodeString input = fromUTF8(text);
  if (nfc->isNormalized(input, status) && U_SUCCESS(status)) return std::string(text);
  // ICU calls do nothing when handed a failed status, so a failure of the quick check is cleared
  // before normalizing.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(input, status);
  if (U_FAILURE(status)) return std::string(text);
  return toUTF8(normalized);
}

// The iterator refers to `text` rather than owning a copy, so the string must outlive it. Null
// when ICU cannot create one; both callers then fall back to code points.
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
  // Each further boundary closes one character: "e", U+0301, "x" has boundaries at 0, 2 and 3,
  // hence two characters. Empty text has no further boundary and gives 0.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string firstCharacter(std::string_view text) {
  icu::UnicodeString u = fromUTF8(text);
  if (u.isEmpty()) return {};
  auto it = characterIterator(u);
  // Without an iterator the first code point is taken, which is one or two UTF-16 units, so a
  // surrogate pair is not split.
  int32_t end = it ? it->following(0) : u.moveIndex32(0, 1);
  if (end == icu::BreakIterator::DONE) end = u.length();
  icu::UnicodeString first(u, 0, end);
  return toUTF8(first);
}

namespace {
// Changes only the bytes A to Z, whatever the C locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::string trimmedBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// Looks at no more than four bytes. E2 82 alone gives {3, 2}, which can still be completed; E0 80
// 80 gives {3, 1}, because 0x80 lies below the 0xA0 required after 0xE0.
UTF8Sequence utf8Sequence(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, 1};
  // The second byte's range excludes overlong forms (after 0xE0, 0xF0), surrogates
  // (after 0xED) and values beyond U+10FFFF (after 0xF4); later bytes are any
  // continuation byte.
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else return {};
  std::size_t good = 1;
  while (good < length && good < bytes.size()) {
    const unsigned char c = p[good];
    const bool ok = good == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!ok) break;
    ++good;
  }
  return {length, good};
}

bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    // Logs are mostly ASCII: sixteen bytes without a high bit are passed at once.
    if (text.size() - i >= 16) {
      // Copied with memcpy because `p + i` need not be aligned for a 64-bit read. The mask tests
      // the top bit of each byte, so byte order does not matter.
      std::uint64_t words[2];
      std::memcpy(words, p + i, sizeof words);
      if (((words[0] | words[1]) & 0x8080808080808080u) == 0) {
        i += 16;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const UTF8Sequence sequence = utf8Sequence(text.substr(i));
    // A sequence cut off by the end of the text is incomplete too, and makes the text invalid.
    if (!sequence.isComplete()) return false;
    i += sequence.length;
  }
  return true;
}

static bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool holdsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
}

std::string escapingControlCharacters(std::string_view text) {
  if (!holdsControlCharacter(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isControlByte(c)) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        out += "\\x";
        // High digit first: 0x1B gives '1' and then 'b'.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::u16string utf16(std::string_view text) {
  std::u16string out;
  // Enough room for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Beyond U+FFFF a character takes two units: U+1F600 becomes D83D DE00.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

std::optional<std::string> utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const size_t n = units.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (U16_IS_LEAD(c)) {
      // A lead surrogate must be followed directly by a trail. The pair is consumed together, so a
      // trail met at the top of the loop has no lead and is refused as well.
      if (i + 1 >= n || !U16_IS_TRAIL(units[i + 1])) return std::nullopt;
      c = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
      ++i;
    } else if (U16_IS_TRAIL(c)) {
      return std::nullopt;
    }
    uint8_t buffer[4];
    int32_t length = 0;
    // This macro checks nothing. The tests above guarantee that `c` is no surrogate and at most
    // U+10FFFF, so four bytes suffice.
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  }
  return out;
}

std::optional<std::filesystem::path> entryIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exact = folder / name;
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
  // Directory order is unspecified, so when several spellings match, which one is returned is not
  // fixed. An error while listing ends the search without a result.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (equalIgnoringASCIICase(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

}  // namespace kelmar::Text
