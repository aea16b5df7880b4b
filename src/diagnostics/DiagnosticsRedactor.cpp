#include "diagnostics/DiagnosticsRedactor.h"

#include "diagnostics/DiagnosticsSensitiveKeys.h"
#include "diagnostics/DiagnosticsWordScreen.h"

#include "base/Json.h"
#include "base/Text.h"
#include "platform/StandardFolders.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace kelmar::diagnostics {

namespace {

using Counts = std::map<std::string, std::int64_t>;
using icu::UnicodeString;

using SensitiveKeys::Screen;
using SensitiveKeys::TextRule;

// Every byte or-ed, a block at a time: a loop the compiler widens, where a search for
// the first byte outside ASCII goes byte by byte.
bool isAscii(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  constexpr std::size_t kBlock = 4096;
  for (std::size_t from = 0; from < size; from += kBlock) {
    unsigned char seen = 0;
    const std::size_t end = std::min(size, from + kBlock);
    for (std::size_t at = from; at < end; ++at) seen |= bytes[at];
    if (seen & 0x80) return false;
  }
  return true;
}
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// What a text must hold for a rule to match (see SensitiveKeys::Screen).
struct Needs {
  Screen check = Screen::always;
  const std::vector<std::string_view>* words = nullptr;
};
Needs needsOf(const TextRule& rule) { return {rule.screen, &rule.words}; }

// The words one of which the key holds wherever the credential-like pass takes a value:
// a credential word anywhere in it, a short one as its last words, or a listed key's
// letters spelt with other separators than the listed rule's.
const std::vector<std::string>& credentialScreenWords() {
  static const std::vector<std::string>& words = *new std::vector<std::string>([] {
    std::vector<std::string> out = SensitiveKeys::credentialLikeKeyWords();
    const auto& shortWords = SensitiveKeys::shortCredentialKeyWords();
    out.insert(out.end(), shortWords.begin(), shortWords.end());
    for (const auto& key : SensitiveKeys::credentialKeys())
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return out;
  }());
  return words;
}

// The rules' words, looked for in one pass over an ASCII text; each rule's list of
// words of three characters or more is one requirement.
struct RuleWords {
  std::map<const std::vector<std::string_view>*, std::size_t> index;
  DiagnosticsWordScreen screen;
  std::size_t credentialWords = 0;  // the requirement of a credential-like key's words
};

const RuleWords& ruleWords() {
  static const RuleWords& words = *new RuleWords([] {
    std::map<const std::vector<std::string_view>*, std::size_t> index;
    std::vector<DiagnosticsWordScreen::Requirement> requirements;
    for (const auto& rule : SensitiveKeys::textRules()) {
      const auto& words = rule.words;
      if (words.empty() || std::any_of(words.begin(), words.end(), [](std::string_view w) { return w.size() < 3; }))
        continue;
      index[&rule.words] = requirements.size();
      requirements.push_back({std::vector<std::string>(words.begin(), words.end())});
    }
    const std::size_t credentialWords = requirements.size();
    requirements.push_back({credentialScreenWords()});
    return RuleWords{std::move(index), DiagnosticsWordScreen(std::move(requirements)), credentialWords};
  }());
  return words;
}

// The letters of a credential-like key name one of these (see isCredentialLikeKey).
const DiagnosticsWordScreen& credentialLetters() {
  static const DiagnosticsWordScreen& screen = *new DiagnosticsWordScreen({{credentialScreenWords()}});
  return screen;
}

// Parts of a text, [start, end) in UTF-16 units, in order and apart.
using Regions = std::vector<std::pair<int32_t, int32_t>>;

// A text's UTF-16 units, or an ASCII text's bytes (the same units), read by place.
struct Utf16Units {
  const UChar* units;
  int32_t size;
  explicit Utf16Units(const UnicodeString& text) : units(text.getBuffer()), size(text.length()) {}
  UChar operator[](int32_t at) const { return units[at]; }
};
struct AsciiUnits {
  std::string_view bytes;
  int32_t size;
  explicit AsciiUnits(std::string_view text) : bytes(text), size(static_cast<int32_t>(text.size())) {}
  UChar operator[](int32_t at) const { return static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]); }
};

// The longest runs of `member` units that `accept` takes ([start, end) of the text):
// where a rule whose every match is part of such a run can match at all.
template <class Units, class Member, class Accept>
Regions candidateRuns(const Units& text, Member member, Accept accept) {
  Regions runs;
  const int32_t length = text.size;
  for (int32_t at = 0; at < length;) {
    if (!member(text[at])) {
      ++at;
      continue;
    }
    const int32_t start = at;
    while (at < length && member(text[at])) ++at;
    if (accept(start, at)) runs.emplace_back(start, at);
  }
  return runs;
}

bool asciiAlphanumeric(UChar c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Where an address rule can match. An IPv6 match is hex digits, colons, the dots of an
// IPv4 tail and a zone after '%'. It holds two colons at least, and its expression asks
// for "::", or five colons, or a hex letter, or a dotted tail (three dots): a time of day
// ("12:00:00") is none of them. An IPv4 match is digits (\d: any decimal digit, so every
// unit outside ASCII stays in) and three dots. A MAC address: below. Nothing for other
// rules.
bool inHexColonRun(UChar c) { return asciiAlphanumeric(c) || c == ':' || c == '.' || c == '%' || c == '_' || c == '-'; }

// Whether the run [start, end) of inHexColonRun units may hold an IPv6 match (it holds
// a colon whenever it does).
template <class Units>
bool hexColonRunMayHold(const Units& text, int32_t start, int32_t end) {
  int colons = 0, dots = 0;
  bool doubled = false, hexLetter = false;
  for (int32_t at = start; at < end; ++at) {
    const UChar c = text[at];
    if (c == ':') {
      doubled = doubled || (at > start && text[at - 1] == ':');
      ++colons;
    }
    dots += c == '.';
    hexLetter = hexLetter || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  }
  return colons >= 2 && (doubled || colons >= 5 || hexLetter || dots >= 3);
}

template <class Units>
std::optional<Regions> addressRegions(SensitiveKeys::Screen screen, const Units& text) {
  if (screen == SensitiveKeys::Screen::hexColons) {
    return candidateRuns(text, inHexColonRun,
                         [&](int32_t start, int32_t end) { return hexColonRunMayHold(text, start, end); });
  }
  if (screen == SensitiveKeys::Screen::dashedPairs) {
    // A dashed MAC address takes no letter, digit, '_' or '-' on either side: it is a
    // whole run of them, seventeen units long. Dates pass the rule's screen ("26-12-31"),
    // and its look-behind tried at every place of a long log was most of a package's time.
    return candidateRuns(
        text, [](UChar c) { return asciiAlphanumeric(c) || c == '_' || c == '-'; },
        [](int32_t start, int32_t end) { return end - start == 17; });
  }
  if (screen == SensitiveKeys::Screen::dottedHexGroups) {
    // A dotted MAC address takes no letter, digit, '_', '-' or '.' before it, and only
    // dots after it within such a run: the run, its last dots dropped, is fourteen units.
    return candidateRuns(
        text, [](UChar c) { return asciiAlphanumeric(c) || c == '_' || c == '-' || c == '.'; },
        [&](int32_t start, int32_t end) {
          while (end > start && text[end - 1] == '.') --end;
          return end - start == 14;
        });
  }
  if (screen == SensitiveKeys::Screen::dottedQuad) {
    return candidateRuns(
        text, [](UChar c) { return (c >= '0' && c <= '9') || c == '.' || c >= 0x80; },
        [&](int32_t start, int32_t end) {
          int dots = 0;
          for (int32_t at = start; at < end; ++at) dots += text[at] == '.';
          return dots >= 3;
        });
  }
  return std::nullopt;
}

std::optional<Regions> addressRegions(const TextRule& rule, const UnicodeString& text) {
  return addressRegions(rule.screen, Utf16Units(text));
}

// The current text as the checks read it, made again after each replacement.
class TextScreen {
 public:
  explicit TextScreen(const UnicodeString& text) { refresh(text); }
  explicit TextScreen(std::string_view utf8) { read(std::string(utf8)); }

  void refresh(const UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    read(std::move(utf8));
  }

  bool holds(std::string_view word) const { return holdsWord(utf8_, word); }

  // Whether the credential-like pass may replace anything: it replaces a value only
  // under a key whose letters (digits, "_", "-" and "." dropped) hold a credential word,
  // so an ASCII text without one in a row, read that way, is left as it is.
  bool mayHoldCredentialLikeKey() const {
    if (credentialLike_ < 0) credentialLike_ = readCredentialLikeKey();
    return credentialLike_ != 0;
  }

  // mayMatch for one of the table's rules, read once per state of the text: the quick
  // exit and the stages ask the same of an unchanged text.
  bool mayMatchRule(const TextRule& rule) const {
    const auto index = static_cast<std::size_t>(&rule - SensitiveKeys::textRules().data());
    signed char& answer = ruleAnswers_[index];
    if (answer < 0) answer = mayMatch(needsOf(rule)) ? 1 : 0;
    return answer != 0;
  }

  // mayMatch for the login name rule, whose needs are the same for every call of one
  // redaction.
  bool mayMatchLoginName(const Needs& needs) const {
    if (loginName_ < 0) loginName_ = mayMatch(needs) ? 1 : 0;
    return loginName_ != 0;
  }

  bool mayMatch(const Needs& needs) const {
    static const std::vector<std::string_view>& none = *new std::vector<std::string_view>();
    const auto& words = needs.words ? *needs.words : none;
    switch (needs.check) {
      case Screen::always:
        return true;
      case Screen::words:
        if (ascii_ && !screened(needs)) return false;  // not even in another case
        return holdsAny(utf8_, words);
      case Screen::wordsIgnoringCase:
        // Case-insensitive matching reads some other characters as ASCII letters
        // (the Kelvin sign as "k", the "fi" ligature as "fi").
        if (!ascii_) return true;
        if (ruleWords().index.count(needs.words)) return screened(needs);
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return holdsIgnoringCase(word); });
      case Screen::dottedQuad:
        return !ascii_ || holdsDottedQuad();  // \d is any decimal digit
      case Screen::uuidShape:
        return holdsUuidShape();
      case Screen::dashedPairs:
        return holdsDashedPairs();
      case Screen::dottedHexGroups:
        return holdsDottedHexGroups();
      case Screen::hexColons:
        // The search for it is confined to these runs (see applyRegex): where an ASCII
        // text has none, as where its times of day are its only colons, nothing matches.
        return !ascii_ || (holdsHexColons() && holdsHexColonRun());
    }
    return true;
  }

 private:
  void read(std::string utf8) {
    utf8_ = std::move(utf8);
    ascii_ = isAscii(utf8_);
    if (ascii_) words_ = ruleWords().screen.read(utf8_);
    ruleAnswers_.assign(SensitiveKeys::textRules().size(), -1);
    credentialLike_ = -1;
    loginName_ = -1;
  }

  bool readCredentialLikeKey() const {
    if (!ascii_) return true;
    // A key ends at ':' or '=', or at a closing quote with blanks and a quote after it; a
    // command line's option begins with "--".
    const char* const begin = utf8_.data();
    const std::size_t size = utf8_.size();
    if (!std::memchr(begin, ':', size) && !std::memchr(begin, '=', size) && !std::memchr(begin, '"', size) &&
        !::memmem(begin, size, "--", 2))
      return false;
    // A word written whole is one with nothing dropped.
    if (words_.mayMeet(ruleWords().credentialWords)) return true;
    // Dropping digits, "_", "-" and "." joins letters only inside a run of key characters
    // ([A-Za-z0-9_.-]), and only where a letter stands right before one of them: only the
    // runs holding such a place are read again without them, each once.
    static const std::size_t shortest = [] {
      std::size_t n = SIZE_MAX;
      for (const auto& word : credentialScreenWords()) n = std::min(n, word.size());
      return n;
    }();
    std::string letters;
    std::size_t readTo = 0;  // the end of the last run read
    const auto readRunAround = [&](std::size_t at) {
      if (at < readTo) return false;
      std::size_t start = at, end = at + 1;
      while (start > 0 && keyCharacter(begin[start - 1])) --start;
      while (end < size && keyCharacter(begin[end])) ++end;
      readTo = end;
      letters.clear();
      for (std::size_t k = start; k < end; ++k)
        if (!kDropped[static_cast<unsigned char>(begin[k])]) letters += begin[k];
      return letters.size() >= shortest && credentialLetters().read(letters).mayMeet(0);
    };
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen places at a time: a bit for each letter, and for each dropped character.
    for (; at + 16 <= size; at = std::max(at + 15, readTo)) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + at));
      const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                           _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
      const __m128i dropped = _mm_or_si128(
          _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), bytes)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
      // A letter at place k with a dropped character at k + 1 (k < 15; the last place is
      // the next block's first).
      auto places = static_cast<unsigned>(_mm_movemask_epi8(letter)) &
                    (static_cast<unsigned>(_mm_movemask_epi8(dropped)) >> 1) & 0x7FFFu;
      for (; places; places &= places - 1)
        if (readRunAround(at + static_cast<std::size_t>(std::countr_zero(places)))) return true;
    }
#endif
    for (; at + 1 < size; ++at) {
      const auto c = static_cast<unsigned char>(begin[at]);
      if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && kDropped[static_cast<unsigned char>(begin[at + 1])] &&
          readRunAround(at))
        return true;
    }
    return false;
  }
  static bool keyCharacter(char c) {
    return digit(c) || c == '_' || c == '-' || c == '.' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  // The characters a credential-like key's letters are read without.
  static constexpr std::array<bool, 256> kDropped = [] {
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
    table['_'] = table['-'] = table['.'] = true;
    return table;
  }();

  // Whether the rule's words (when they are screened) are in the text in any case.
  bool screened(const Needs& needs) const {
    const auto& index = ruleWords().index;
    const auto it = index.find(needs.words);
    return it == index.end() || words_.mayMeet(it->second);
  }

  // `word` is lower-case. Each place holding its first character in either case is
  // found with memchr and compared from there.
  bool holdsIgnoringCase(std::string_view word) const {
    if (word.empty()) return true;
    const char lowerFirst = word[0];
    const char upperFirst = lowerFirst >= 'a' && lowerFirst <= 'z' ? static_cast<char>(lowerFirst - 32) : lowerFirst;
    const char* const begin = utf8_.data();
    const std::size_t size = utf8_.size();
    const auto next = [&](char c, std::size_t from) -> std::size_t {
      if (from >= size) return size;
      const void* found = std::memchr(begin + from, c, size - from);
      return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : size;
    };
    std::size_t lowerAt = next(lowerFirst, 0), upperAt = upperFirst == lowerFirst ? size : next(upperFirst, 0);
    while (true) {
      const std::size_t at = std::min(lowerAt, upperAt);
      if (at == size || size - at < word.size()) return false;
      std::size_t k = 1;
      while (k < word.size() && asciiLower(begin[at + k]) == word[k]) ++k;
      if (k == word.size()) return true;
      if (at == lowerAt) lowerAt = next(lowerFirst, at + 1);
      else upperAt = next(upperFirst, at + 1);
    }
  }

  static bool holdsAny(const std::string& text, const std::vector<std::string_view>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return holdsWord(text, word); });
  }
  static bool holdsWord(const std::string& text, std::string_view word) {
    if (word.size() != 2) return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
    // memmem reads a two-byte word byte by byte; its second byte (the "\\" or "/" after
    // a drive's colon) is found with memchr, as it is far rarer in a log than a colon.
    const char* const begin = text.data();
    const std::size_t size = text.size();
    for (std::size_t from = 1; from < size;) {
      const void* found = std::memchr(begin + from, word[1], size - from);
      if (!found) return false;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
      if (begin[at - 1] == word[0]) return true;
      from = at + 1;
    }
    return false;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

  // Digits, a dot, digits, a dot, digits, a dot and a digit. Such a quad lies in a run
  // of digits and dots around a dot with a digit on both sides: each such dot is found
  // with memchr and its run read once.
  bool holdsDottedQuad() const {
    const std::string& t = utf8_;
    const char* const begin = t.data();
    const std::size_t size = t.size();
    for (std::size_t from = 1; from + 1 < size;) {
      const void* found = std::memchr(begin + from, '.', size - 1 - from);
      if (!found) return false;
      const auto dot = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
      if (!digit(t[dot - 1]) || !digit(t[dot + 1])) {
        from = dot + 1;
        continue;
      }
      std::size_t start = dot, end = dot + 1;
      while (start > 0 && (digit(t[start - 1]) || t[start - 1] == '.')) --start;
      while (end < size && (digit(t[end]) || t[end] == '.')) ++end;
      int dots = 0;
      for (std::size_t i = start; i < end;) {
        if (!digit(t[i])) {
          dots = 0;
          ++i;
          continue;
        }
        while (i < end && digit(t[i])) ++i;
        if (i + 1 < end && t[i] == '.' && digit(t[i + 1])) {
          if (++dots == 3) return true;
          ++i;
        } else {
          dots = 0;
        }
      }
      from = end + 1;
    }
    return false;
  }

  bool holdsHexColons() const {
    const std::string& t = utf8_;
    // From the text's first byte: an address may open it ("::1 ...").
    for (std::size_t at = t.find(':'); at != std::string::npos && at + 1 < t.size(); at = t.find(':', at + 1))
      if (t[at + 1] == ':' || (at > 0 && hex(t[at - 1]) && hex(t[at + 1]))) return true;
    return false;
  }

  // Whether the ASCII text holds a run that addressRegions keeps for the IPv6 rule; only
  // the runs around a colon can be kept, and each is read once.
  bool holdsHexColonRun() const {
    const AsciiUnits text(utf8_);
    const char* const begin = utf8_.data();
    int32_t from = 0;
    while (from < text.size) {
      const void* found = std::memchr(begin + from, ':', static_cast<std::size_t>(text.size - from));
      if (!found) return false;
      int32_t start = static_cast<int32_t>(static_cast<const char*>(found) - begin), end = start + 1;
      while (start > from && inHexColonRun(text[start - 1])) --start;
      while (end < text.size && inHexColonRun(text[end])) ++end;
      if (hexColonRunMayHold(text, start, end)) return true;
      from = end;
    }
    return false;
  }

  // A MAC address written with dashes, as its rule takes it: a whole run of letters,
  // digits, '_' and '-' seventeen bytes long, made of two hexadecimal digits and a dash
  // five times, then two more. Dashed pairs alone would not do: a date has them
  // ("2026-12-31"), and nearly every line of a log begins with one. Each "-" found with
  // memchr; a run is judged from its first.
  bool holdsDashedPairs() const {
    const std::string& t = utf8_;
    const auto inRun = [](char c) { return asciiAlphanumeric(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    constexpr std::size_t kLength = 17;
    for (std::size_t at = t.find('-', 2); at != std::string::npos; at = t.find('-', at + 1)) {
      const std::size_t start = at - 2;
      if (start + kLength > t.size()) return false;
      if ((start > 0 && inRun(t[start - 1])) || (start + kLength < t.size() && inRun(t[start + kLength]))) continue;
      bool shaped = true;
      for (std::size_t k = 0; k < kLength && shaped; ++k) shaped = k % 3 == 2 ? t[start + k] == '-' : hex(t[start + k]);
      if (shaped) return true;
    }
    return false;
  }

  // Four hexadecimal digits, ".", four, "." and four: each "." found with memchr.
  bool holdsDottedHexGroups() const {
    const std::string& t = utf8_;
    const auto hexAt = [&](std::size_t from) {
      for (std::size_t k = from; k < from + 4; ++k)
        if (!hex(t[k])) return false;
      return true;
    };
    for (std::size_t at = t.find('.', 4); at != std::string::npos; at = t.find('.', at + 1))
      if (at + 10 <= t.size() && t[at + 5] == '.' && hexAt(at - 4) && hexAt(at + 1) && hexAt(at + 6)) return true;
    return false;
  }

  bool holdsUuidShape() const {
    const std::string& t = utf8_;
    for (std::size_t at = t.find('-', 8); at != std::string::npos; at = t.find('-', at + 1)) {
      if (at + 5 >= t.size() || t[at + 5] != '-') continue;
      bool shaped = true;
      for (std::size_t k = at - 8; k < at && shaped; ++k) shaped = hex(t[k]);
      for (std::size_t k = at + 1; k < at + 5 && shaped; ++k) shaped = hex(t[k]);
      if (shaped) return true;
    }
    return false;
  }

  std::string utf8_;
  bool ascii_ = true;
  DiagnosticsWordScreen::Line words_;  // of an ASCII text
  // Answers already read of this text: -1 not yet, else 0 or 1.
  mutable std::vector<signed char> ruleAnswers_;  // by the rule's place in the table
  mutable signed char credentialLike_ = -1;
  mutable signed char loginName_ = -1;
};

UnicodeString unicode(std::string_view text) {
  return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::unique_ptr<icu::RegexPattern> compile(const UnicodeString& pattern, std::uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

// The table's rules are compiled once; a pattern that does not compile is skipped.
const icu::RegexPattern* compiledFixed(const TextRule& rule) {
  static std::once_flag once;
  static std::map<const TextRule*, std::unique_ptr<icu::RegexPattern>>* table = nullptr;
  std::call_once(once, [] {
    table = new std::map<const TextRule*, std::unique_ptr<icu::RegexPattern>>();
    for (const auto& r : SensitiveKeys::textRules()) (*table)[&r] = compile(unicode(r.pattern), 0);
  });
  auto it = table->find(&rule);
  return it == table->end() ? nullptr : it->second.get();
}

void add(Counts& counts, const char* rule, std::int64_t n) {
  if (n > 0) counts[rule] += n;
}

// A match whose value (group `valueGroup`) is empty or already one of `kept` is left
// as it stands: a second pass never rewrites or counts what the first wrote.
struct KeptValues {
  int valueGroup = 0;
  std::vector<std::string_view> kept = {};
};

// Every match, left to right without overlap, replaced ("$N" in the replacement is the
// match's group N, empty when it took no part); whether anything was replaced. With
// `regions`, only matches inside them are looked for, each region searched with the
// whole text around it seen by look-arounds and word boundaries: for a rule that
// matches nowhere else, the same matches as a search of the whole text, found without
// trying the expression at every place of a long log.
bool applyRegex(UnicodeString& text, const icu::RegexPattern* pattern, std::string_view replacement,
                const char* rule, Counts& counts, const KeptValues& keep = {},
                const std::optional<Regions>& regions = std::nullopt) {
  if (!pattern) return false;
  if (regions && regions->empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  UnicodeString out;
  std::int64_t n = 0;
  int32_t last = 0;
  std::size_t region = 0;
  bool inRegion = false;
  // The next match: in the whole text, or in the regions one after the other.
  const auto next = [&] {
    if (!regions) return matcher->find(status) && U_SUCCESS(status);
    while (region < regions->size()) {
      if (!inRegion) {
        matcher->region((*regions)[region].first, (*regions)[region].second, status);
        matcher->useTransparentBounds(true);
        matcher->useAnchoringBounds(false);
        if (U_FAILURE(status)) return false;
        inRegion = true;
      }
      if (matcher->find(status) && U_SUCCESS(status)) return true;
      if (U_FAILURE(status)) return false;
      ++region;
      inRegion = false;
    }
    return false;
  };
  while (next()) {
    const int32_t start = matcher->start(status), end = matcher->end(status);
    if (keep.valueGroup > 0 && matcher->groupCount() >= keep.valueGroup) {
      if (matcher->start(keep.valueGroup, status) < 0) continue;
      std::string value;
      matcher->group(keep.valueGroup, status).toUTF8String(value);
      if (Text::isBlank(value)) continue;
      if (std::any_of(keep.kept.begin(), keep.kept.end(),
                      [&](std::string_view kept) { return SensitiveKeys::isPlaceholderValue(value, kept); }))
        continue;
    }
    out.append(text, last, start - last);
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' && replacement[i + 1] <= '9') {
        const int group = replacement[++i] - '0';
        if (matcher->groupCount() >= group && matcher->start(group, status) >= 0) out.append(matcher->group(group, status));
        continue;
      }
      out.append(static_cast<UChar>(static_cast<unsigned char>(c)));
    }
    last = end;
    ++n;
  }
  if (n == 0 || U_FAILURE(status)) return false;
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule, n);
  return true;
}

// The e-mail rule, searched from each "@" (same matches, linear time).
bool applyEmail(UnicodeString& text, const TextRule& rule, Counts& counts) {
  static const auto& afterAt = *new auto(compile(unicode(SensitiveKeys::emailAfterAtPattern()), 0));
  static const icu::UnicodeSet& localPart = *new icu::UnicodeSet([] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(unicode(SensitiveKeys::emailLocalPartSet()), status);
    set.closeOver(USET_CASE_INSENSITIVE);
    set.freeze();
    return set;
  }());
  const auto matches = SensitiveKeys::emailMatches({compiledFixed(rule), afterAt.get(), &localPart}, text);
  if (matches.empty()) return false;
  UnicodeString out;
  int32_t last = 0;
  for (const auto& [start, end] : matches) {
    out.append(text, last, start - last).append(unicode(rule.replacement));
    last = end;
  }
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule.rule, static_cast<std::int64_t>(matches.size()));
  return true;
}

bool applyLiteral(UnicodeString& text, const UnicodeString& literal, const UnicodeString& replacement,
                  const char* rule, Counts& counts) {
  if (literal.isEmpty()) return false;
  UnicodeString out;
  std::int64_t n = 0;
  int32_t last = 0;
  for (int32_t at = text.indexOf(literal); at >= 0; at = text.indexOf(literal, last)) {
    out.append(text, last, at - last).append(replacement);
    last = at + literal.length();
    ++n;
  }
  if (n == 0) return false;
  out.append(text, last, text.length() - last);
  text = std::move(out);
  add(counts, rule, n);
  return true;
}

// Credential values under key names the listed rule does not name: the key and its
// separator stay as written, the value (with its quotes) becomes the placeholder.
bool applyCredentialLikeKeyValues(UnicodeString& text, Counts& counts) {
  const auto ranges = SensitiveKeys::credentialLikeValues(text);
  const UnicodeString placeholder = u"<redacted-token>";
  if (ranges.empty()) return false;
  // The ranges are ascending and disjoint; one forward rebuild keeps a text with many
  // of them linear (replacing in place would move the rest of the text each time).
  UnicodeString out;
  int32_t copied = 0;
  for (const auto& [start, end] : ranges) {
    out.append(text, copied, start - copied);
    const UChar first = text[start], last = text[end - 1];
    if (end - start >= 2 && first == last && (first == u'"' || first == u'\''))
      out.append(first).append(placeholder).append(first);
    else
      out.append(placeholder);
    copied = end;
  }
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
  add(counts, "credential_value", static_cast<std::int64_t>(ranges.size()));
  return true;
}

}  // namespace

std::int64_t DiagnosticsRedactionSummary::totalReplacementCount() const {
  std::int64_t total = 0;
  for (const auto& [rule, count] : replacements) total += count;
  return total;
}

nlohmann::json encode(const DiagnosticsRedactionSummary& summary) {
  nlohmann::json replacements = nlohmann::json::object();
  for (const auto& [rule, count] : summary.replacements) replacements[rule] = count;
  return {{"replacements", replacements}};
}

DiagnosticsRedactionSummary decodeRedactionSummary(const nlohmann::json& json) {
  const auto replacements = Json::required<nlohmann::json>(json, "replacements");
  if (!replacements.is_object()) throw Json::DecodingError("expected an object for \"replacements\"");
  DiagnosticsRedactionSummary summary;
  for (auto it = replacements.begin(); it != replacements.end(); ++it) {
    const auto count = Json::integerNumber<std::int64_t>(it.value());
    if (!count) throw Json::DecodingError("expected an integer count for \"" + it.key() + "\"");
    summary.replacements[it.key()] = *count;
  }
  return summary;
}

namespace {

// A login or host name rule's words: the name's spellings in any ASCII case, or always
// run for a name outside ASCII.
Needs usernameNeeds(const std::vector<std::string_view>& loweredName) {
  return isAscii(loweredName.front()) ? Needs{Screen::wordsIgnoringCase, &loweredName} : Needs{};
}

std::string asciiLowered(std::string text) {
  for (char& c : text) c = asciiLower(c);
  return text;
}

// Every ASCII character other than a letter or digit escaped, so any name is a literal
// inside a pattern.
std::string escapedLiteral(std::string_view name) {
  std::string escaped;
  for (unsigned char c : name) {
    if (c < 0x80 && !std::isalnum(c)) escaped += '\\';
    escaped += static_cast<char>(c);
  }
  return escaped;
}

// The stems of Windows' short names of a name ("JOHNSM~1", "JOHNS~12"): the characters a
// short name keeps (no dot, blank or "+,;=[]"), the first six before "~" and a digit, the
// first five before "~" and two. None for a name outside ASCII.
std::vector<std::string> shortNameStems(const std::string& name) {
  if (!isAscii(name)) return {};
  std::string kept;
  for (const char c : name)
    if (std::string_view(". +,;=[]").find(c) == std::string_view::npos) kept += c;
  if (kept.empty()) return {};
  return {kept.substr(0, 6), kept.substr(0, 5)};
}

// A name written as UTF-16 inside a UTF-8 text: a NUL between its characters. None for a
// name outside ASCII or of one character.
std::string interleavedName(const std::string& name) {
  if (!isAscii(name) || name.size() < 2) return {};
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i) out += '\0';
    out += name[i];
  }
  return out;
}

// What a text holding the login name in one of its spellings holds, lower-cased.
std::vector<std::string> loginNameWords(const std::string& username) {
  std::vector<std::string> words = {asciiLowered(username)};
  if (const auto interleaved = interleavedName(username); !interleaved.empty())
    words.push_back(asciiLowered(interleaved));
  for (const auto& stem : shortNameStems(username)) words.push_back(asciiLowered(stem) + "~");
  return words;
}

}  // namespace

std::optional<std::string> DiagnosticsRedactor::loginNameExpression(const std::string& username) {
  if (username.empty()) return std::nullopt;
  // The name as written, or as one of Windows' short names of it, where no letter, digit
  // or "_" touches it; or written as UTF-16 (NUL-interleaved), where no such character
  // of UTF-16 touches it.
  std::string names;
  const auto stems = shortNameStems(username);
  if (stems.size() == 2)
    names = escapedLiteral(stems[0]) + "~[1-9]|" + escapedLiteral(stems[1]) + "~[1-9][0-9]|";
  names += escapedLiteral(username);
  std::string expression = "(?<![A-Za-z0-9_<])(?:" + names + ")(?![A-Za-z0-9_>])";
  if (const auto interleaved = interleavedName(username); !interleaved.empty()) {
    std::string units;
    for (std::size_t i = 0; i < username.size(); ++i) {
      if (i) units += "\\x00";
      units += escapedLiteral(username.substr(i, 1));
    }
    expression += "|(?<![A-Za-z0-9_]\\x00)" + units + "(?!\\x00[A-Za-z0-9_])";
  }
  return expression;
}

namespace {

std::unique_ptr<icu::RegexPattern> loginNamePattern(const std::string& username) {
  const auto expression = DiagnosticsRedactor::loginNameExpression(username);
  return expression ? compile(unicode(*expression), UREGEX_CASE_INSENSITIVE) : nullptr;
}

std::unique_ptr<icu::RegexPattern> hostNamePattern(const std::string& hostName) {
  const auto expression = DiagnosticsRedactor::hostNameExpression(hostName);
  return expression ? compile(unicode(*expression), UREGEX_CASE_INSENSITIVE) : nullptr;
}

}  // namespace

std::optional<std::string> DiagnosticsRedactor::hostNameExpression(const std::string& hostName) {
  if (hostName.size() < 3) return std::nullopt;
  return "(?<![A-Za-z0-9_<])" + escapedLiteral(hostName) + "(?![A-Za-z0-9_>])";
}

namespace {

// The rules over the text as written: the literal home folder, the table's rules with
// the credential-like pass between its stages, the login name and the host name.
// `read`, where given, is the screen of the text as it is now, already made.
void redactWritten(UnicodeString& text, const std::string& homeDirectory, const std::string& username,
                   const std::string& hostName, Counts& counts, std::optional<TextScreen> read = std::nullopt) {
  const auto nameSpellings = loginNameWords(username);
  const std::vector<std::string_view> nameWords(nameSpellings.begin(), nameSpellings.end());
  if (applyLiteral(text, unicode(homeDirectory), u"$HOME", "home_path", counts)) read.reset();
  TextScreen screen = read ? std::move(*read) : TextScreen(text);
  const auto changed = [&](bool replaced) {
    if (replaced) screen.refresh(text);
  };
  const auto applyStage = [&](SensitiveKeys::Stage stage) {
    for (const auto& rule : SensitiveKeys::textRules()) {
      if (rule.stage != stage || !screen.mayMatchRule(rule)) continue;
      if (std::string_view(rule.rule) == "email") changed(applyEmail(text, rule, counts));
      else
        changed(applyRegex(text, compiledFixed(rule), rule.replacement, rule.rule, counts, {rule.valueGroup, rule.kept},
                           addressRegions(rule, text)));
    }
  };
  applyStage(SensitiveKeys::Stage::beforeCredentialPass);
  if (screen.mayHoldCredentialLikeKey()) changed(applyCredentialLikeKeyValues(text, counts));
  applyStage(SensitiveKeys::Stage::afterCredentialPass);
  if (!username.empty() && screen.mayMatchLoginName(usernameNeeds(nameWords)))
    changed(applyRegex(text, loginNamePattern(username).get(), "<user>", "username", counts));
  const std::string loweredHost = asciiLowered(hostName);
  const std::vector<std::string_view> hostWords = {loweredHost};
  if (DiagnosticsRedactor::hostNameExpression(hostName) && screen.mayMatch(usernameNeeds(hostWords)))
    applyRegex(text, hostNamePattern(hostName).get(), "<host>", "host_name", counts);
}

// Each span whose decoded view the rules would change is replaced whole, as written, by
// the placeholder of the first rule that changed it, counted once under that rule.
void redactDecodedViews(UnicodeString& text, const std::string& homeDirectory, const std::string& username,
                        const std::string& hostName, Counts& counts) {
  const auto spans = SensitiveKeys::decodedSpans(text);
  if (spans.empty()) return;
  UnicodeString out;
  int32_t copied = 0;
  for (const auto& span : spans) {
    if (span.start < copied) continue;  // the span's other decoding replaced it already
    UnicodeString decoded = span.decoded;
    Counts found;
    redactWritten(decoded, homeDirectory, username, hostName, found);
    if (found.empty()) continue;
    const auto& order = SensitiveKeys::ruleNamesInOrder();
    const auto first = std::find_if(order.begin(), order.end(), [&](std::string_view name) {
      return found.count(std::string(name)) > 0;
    });
    const std::string rule = first == order.end() ? found.begin()->first : std::string(*first);
    out.append(text, copied, span.start - copied).append(unicode(SensitiveKeys::placeholderOf(rule)));
    copied = span.end;
    ++counts[rule];
  }
  if (copied == 0) return;
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
}

}  // namespace

namespace {
// Enough for every chain of rules a placeholder can start: each further pass takes only
// what the one before it uncovered.
constexpr int kFurtherPasses = 4;
}  // namespace

DiagnosticsRedactionResult DiagnosticsRedactor::redact(std::string_view input) const {
  // An ASCII text that holds nothing any rule needs is its own redaction, without the
  // round trip through ICU's text.
  // The screen of an ASCII text is the one its rules begin with (its UTF-8 is itself).
  std::optional<TextScreen> asciiScreen;
  if (isAscii(input)) {
    const TextScreen& screen = asciiScreen.emplace(input);
    const auto nameSpellings = loginNameWords(username_);
    const std::vector<std::string_view> nameWords(nameSpellings.begin(), nameSpellings.end());
    const std::string loweredHost = asciiLowered(hostName_);
    const std::vector<std::string_view> hostWords = {loweredHost};
    const auto& rules = SensitiveKeys::textRules();
    const bool mayChange =
        (!homeDirectory_.empty() && screen.holds(homeDirectory_)) ||
        std::any_of(rules.begin(), rules.end(), [&](const TextRule& rule) { return screen.mayMatchRule(rule); }) ||
        screen.mayHoldCredentialLikeKey() || SensitiveKeys::mayHoldEncoding(input) ||
        (!username_.empty() && screen.mayMatchLoginName(usernameNeeds(nameWords))) ||
        (hostNameExpression(hostName_) && screen.mayMatch(usernameNeeds(hostWords)));
    if (!mayChange) return {std::string(input), {}};
  }
  Counts counts;
  UnicodeString text = unicode(input);
  redactWritten(text, homeDirectory_, username_, hostName_, counts, std::move(asciiScreen));
  redactDecodedViews(text, homeDirectory_, username_, hostName_, counts);
  // A placeholder stands where a rule took something, and a rule that ran before it may
  // meet the placeholder's edge where it could not meet the text it replaced ("/home/"
  // after "<user>", once "e/alice/home/x" lost its login name). The rules run again over
  // what they wrote until they take nothing more, so that a pass over the redactor's own
  // output (the upload redacts every file a second time) changes and counts nothing.
  for (int again = 0; again < kFurtherPasses && !counts.empty(); ++again) {
    Counts more;
    redactWritten(text, homeDirectory_, username_, hostName_, more);
    redactDecodedViews(text, homeDirectory_, username_, hostName_, more);
    if (more.empty()) break;
    for (const auto& [rule, n] : more) counts[rule] += n;
  }
  DiagnosticsRedactionResult result;
  text.toUTF8String(result.text);
  result.summary.replacements = std::move(counts);
  return result;
}

std::string DiagnosticsRedactor::currentHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  const std::string host = name;
  return Text::asciiLowercased(host) == "localhost" ? std::string() : host;
}

DiagnosticsRedactor DiagnosticsRedactor::forCurrentUser() {
  return DiagnosticsRedactor(platform::StandardFolders::homeDirectory().string(), platform::StandardFolders::userName(),
                             currentHostName());
}

namespace {

using Json::json;
using SensitiveKeys::Kind;

void merge(const Counts& from, Counts& into) {
  for (const auto& [rule, count] : from) into[rule] += count;
}

json redactJSONValue(const DiagnosticsRedactor& redactor, const json& value, const std::string* key,
                     std::optional<Kind> inherited, Counts& counts) {
  const auto effective = SensitiveKeys::kindOf(key) ? SensitiveKeys::kindOf(key) : inherited;
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = redactJSONValue(redactor, it.value(), &it.key(), effective, counts);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(redactJSONValue(redactor, element, nullptr, effective, counts));
    return out;
  }
  if (value.is_null()) return value;
  if (effective) {
    const char* rule = SensitiveKeys::rule(*effective);
    if (value.is_string()) {
      const auto placeholder = SensitiveKeys::placeholder(*effective);
      const auto& written = value.get_ref<const std::string&>();
      // What the redactor wrote stays: its placeholder, and "<uuid>" under an identifier
      // key (the uuid rule's own).
      if (written == placeholder || (*effective == Kind::identifier && written == "<uuid>")) return value;
      ++counts[rule];
      return std::string(placeholder);
    }
    if (value.is_boolean()) {
      if (value.get<bool>()) ++counts[rule];
      return false;
    }
    if (value.is_number()) {
      if (value.get<double>() != 0.0) ++counts[rule];
      return 0;
    }
    return value;
  }
  if (value.is_string()) {
    auto result = redactor.redact(value.get_ref<const std::string&>());
    merge(result.summary.replacements, counts);
    return std::move(result.text);
  }
  // An account number needs no key to be one.
  if (SensitiveKeys::isSteamID64Number(value)) {
    ++counts["steam_account_id"];
    return 0;
  }
  return value;
}

std::optional<DiagnosticsRedactionResult> redactSingleJSONDocument(const DiagnosticsRedactor& redactor,
                                                                   std::string_view text, bool prettyPrinted) {
  const auto parsed = SensitiveKeys::parsedJSON(text);
  if (!parsed) return std::nullopt;
  Counts counts;
  const json redacted = redactJSONValue(redactor, *parsed, nullptr, std::nullopt, counts);
  DiagnosticsRedactionResult result;
  try {
    result.text = Json::write(redacted, {prettyPrinted ? Json::Style::pretty : Json::Style::compact, false});
  } catch (const Json::EncodingError&) {
    return std::nullopt;
  }
  result.summary.replacements = std::move(counts);
  return result;
}

constexpr std::string_view kInvalidStructuredDocument = R"({"redactionError":"invalid_structured_input"})";

DiagnosticsRedactionResult invalidStructuredJSONResult() {
  return {std::string(kInvalidStructuredDocument), {{{"invalid_structured_input", 1}}}};
}

}  // namespace

DiagnosticsRedactionResult DiagnosticsRedactor::redactJSON(std::string_view text) const {
  // The error document the redactor writes is kept as written (a pass would print it
  // again pretty): a pass over its own output changes nothing.
  if (text == kInvalidStructuredDocument) return {std::string(text), {}};
  if (auto whole = redactSingleJSONDocument(*this, text, true)) return std::move(*whole);
  const auto lines = SensitiveKeys::nonBlankLines(text);
  if (lines.size() < 2) return invalidStructuredJSONResult();
  DiagnosticsRedactionResult result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = redactSingleJSONDocument(*this, lines[i], false);
    if (!line) return invalidStructuredJSONResult();
    if (i > 0) result.text += '\n';
    result.text += line->text;
    merge(line->summary.replacements, result.summary.replacements);
  }
  return result;
}

std::vector<DiagnosticsRedactionExpression> DiagnosticsRedactor::fixedExpressions() {
  std::vector<DiagnosticsRedactionExpression> expressions;
  for (const auto stage : {SensitiveKeys::Stage::beforeCredentialPass, SensitiveKeys::Stage::afterCredentialPass})
    for (const auto& rule : SensitiveKeys::textRules())
      if (rule.stage == stage) expressions.push_back({rule.rule, rule.pattern, rule.replacement, false});
  return expressions;
}

std::string DiagnosticsRedactor::redactingLoginName(std::string_view name) const {
  if (username_.empty()) return std::string(name);
  UnicodeString text = unicode(name);
  Counts ignored;
  applyRegex(text, loginNamePattern(username_).get(), "user", "username", ignored);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string DiagnosticsRedactor::redactingSteamIDs(std::string_view path) {
  static const auto& pattern = *new auto(compile(unicode(SensitiveKeys::kSteamID64Pattern), 0));
  UnicodeString text = unicode(path);
  Counts ignored;
  applyRegex(text, pattern.get(), "redacted-account", "steam_account_id", ignored);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace kelmar::diagnostics
