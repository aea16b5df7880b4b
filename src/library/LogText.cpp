/*
 * Splits log text into lines and runs ICU expressions over UTF-8 input. Matching calls fetch a
 * pattern from the shared cache in compiled(), convert the subject to ICU's UTF-16 and build a
 * matcher of their own. Line splitting stays on the raw bytes and returns views into the caller's
 * buffer, which must outlive them. ICU errors come back as no match (false or 0).
 */
#include "library/LogText.h"

#include <map>
#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/Text.h"

namespace kelmar::library::LogText {

namespace {

// Compiled patterns are immutable and shared; matchers are made per call.
const icu::RegexPattern* compiled(std::string_view pattern, bool caseInsensitive) {
  static std::mutex mutex;
  // Entries are never erased and map nodes do not move, so the raw pointer returned stays usable
  // after the lock is released. The map itself is never freed, which keeps it valid during static
  // destruction too.
  static std::map<std::pair<std::string, bool>, std::unique_ptr<icu::RegexPattern>>& cache = *new std::map<std::pair<std::string, bool>, std::unique_ptr<icu::RegexPattern>>();
  std::lock_guard lock(mutex);
  auto key = std::pair{std::string(pattern), caseInsensitive};
  auto found = cache.find(key);
  if (found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
  // A failed compile is cached as null, so a bad pattern is compiled once and later calls get null
  // straight away.
  if (U_FAILURE(status)) made.reset();
  return cache.emplace(std::move(key), std::move(made)).first->second.get();
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

// Example: "a\r\n\nb" gives "a" at the CR LF and moves start to 3; the LF at 3 finds nothing
// between start and itself, so no line is added; the final flush adds "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  const auto flush = [&](std::size_t end) {
    if (end > start) out.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t breakLength = 0;
    if (c == '\n' || c == '\v' || c == '\f') {
      breakLength = 1;
    } else if (c == '\r') {
      breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      breakLength = 2;  // U+0085
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      breakLength = 3;  // U+2028, U+2029
    }
    if (breakLength == 0) {
      // Stepping by single bytes cannot split a character wrongly: 0xC2 and 0xE2 are lead bytes
      // and never occur inside another UTF-8 sequence.
      ++i;
      continue;
    }
    flush(i);
    i += breakLength;
    start = i;
  }
  flush(text.size());
  return out;
}

bool matches(std::string_view pattern, std::string_view text, bool caseInsensitive) {
  const icu::RegexPattern* regex = compiled(pattern, caseInsensitive);
  if (!regex) return false;
  UErrorCode status = U_ZERO_ERROR;
  // Kept in a named local because the matcher refers to this string instead of copying it.
  const icu::UnicodeString subject = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(subject, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::size_t prefixMatchLength(std::string_view pattern, std::string_view text) {
  const icu::RegexPattern* regex = compiled(pattern, false);
  if (!regex) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(subject, status));
  // lookingAt() must match at the start but need not reach the end of the text. The second status
  // check catches an error raised by the match itself.
  if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return 0;
  const int32_t end = matcher->end(status);
  if (U_FAILURE(status) || end <= 0) return 0;
  std::string prefix;
  // end counts UTF-16 units, so the prefix is converted back to count bytes: a match of "é=" has
  // end 2 but returns 3.
  subject.tempSubString(0, end).toUTF8String(prefix);
  return prefix.size();
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Text::equalIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

std::string lossyUTF8(std::string_view bytes) {
  if (Text::isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  unicode(bytes).toUTF8String(out);
  return out;
}

}  // namespace kelmar::library::LogText
