/*
 * Finds one value in the text of a Wine registry file and splits text at Unicode line breaks. The
 * lookup walks the lines in order, decodes each section heading and remembers in one flag whether
 * the wanted key's section is open; inside it, quoted names are decoded the same way and compared
 * in lowercase. Split lines are views into the caller's text, which must outlive them.
 */
#include "core/WineRegistryText.h"

#include "base/Text.h"

namespace kelmar::core::WineRegistryText {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Text::equalIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

// user.reg holds its keys relative to HKEY_CURRENT_USER; any other root stays, so a
// path into system.reg is given relative to that hive.
std::string_view relativeToUserHive(std::string_view keyPath) {
  static constexpr std::string_view kUser = "HKEY_CURRENT_USER\\";
  // The prefix includes its backslash, so a bare "HKEY_CURRENT_USER" stays as it is.
  if (startsWithIgnoringCase(keyPath, kUser)) keyPath.remove_prefix(kUser.size());
  return keyPath;
}

// A high surrogate waits in `pending` for the next unit: \xd83d then \xde00 become one character,
// U+1F600. When the conversion gives nothing, all of `pending` becomes a single U+FFFD.
void appendUTF16Unit(std::string& out, std::u16string& pending, char16_t unit) {
  pending.push_back(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) return;  // wait for the low surrogate
  if (auto text = Text::utf8(pending)) {
    out += *text;
  } else {
    out += "\xEF\xBF\xBD";
  }
  pending.clear();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call only after isHex: the last branch takes whatever is left as A to F.
unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Unescapes a name as Wine's registry files write it, up to the unescaped `terminator`.
// `end` receives the position just past the terminator; absent when it never comes.
std::optional<std::string> unescapeUntil(std::string_view text, size_t start, char terminator, size_t& end) {
  std::string out;
  std::u16string pending;
  // A waiting high surrogate can only be completed by another numeric escape, so this runs before
  // anything else is appended or returned.
  auto flush = [&] {
    if (!pending.empty()) {
      out += "\xEF\xBF\xBD";
      pending.clear();
    }
  };
  size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == terminator) {
      flush();
      end = i + 1;
      return out;
    }
    // A backslash that ends the text has nothing to escape and is kept literally.
    if (c != '\\' || i + 1 >= text.size()) {
      flush();
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = text[i + 1];
    i += 2;
    if (e == 'x') {
      unsigned value = 0;
      int digits = 0;
      // Stops after four digits, so the value fits one UTF-16 unit; "\x41g" gives "A", then a
      // plain "g".
      while (digits < 4 && i < text.size() && isHex(text[i])) {
        value = value * 16 + hexValue(text[i]);
        ++i;
        ++digits;
      }
      if (digits == 0) {
        flush();
        out.push_back('x');
      } else {
        appendUTF16Unit(out, pending, static_cast<char16_t>(value));
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      unsigned value = static_cast<unsigned>(e - '0');
      // At most three octal digits: "\101" goes 1, 8, 65, which is "A".
      for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i) {
        value = value * 8 + static_cast<unsigned>(text[i] - '0');
      }
      appendUTF16Unit(out, pending, static_cast<char16_t>(value));
      continue;
    }
    flush();
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'e': out.push_back('\x1b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      // Covers an escaped backslash, quote or bracket, so an escaped terminator joins the name
      // instead of ending it.
      default: out.push_back(e); break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text, EmptyLines empty) {
  std::vector<std::string_view> result;
  const bool keepsEmpty = empty == EmptyLines::keep;
  size_t start = 0;
  size_t i = 0;
  // Moves both cursors past the break; `width` is its length in bytes.
  const auto cut = [&](size_t end, size_t width) {
    if (keepsEmpty || end > start) result.push_back(text.substr(start, end - start));
    i = end + width;
    start = i;
  };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      // CR LF counts as one break; otherwise `keep` would report an empty line between the two.
      cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
    } else if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, 2);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, 3);
    } else {
      ++i;
    }
  }
  // With `keep`, "a\n" gives "a" and "", and an empty text gives one empty line.
  if (keepsEmpty || text.size() > start) result.push_back(text.substr(start));
  return result;
}

namespace {

std::string_view trimLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::string> data(std::string_view inUserRegistry, std::string_view keyPath, std::string_view name) {
  const std::string wantedKey = Text::lowercased(relativeToUserHive(keyPath));
  const std::string wantedName = Text::lowercased(name);
  bool inKey = false;
  for (const std::string_view raw : lines(inUserRegistry)) {
    const std::string_view line = trimLeadingBlanks(raw);
    if (line.starts_with("[")) {
      // The stamp after the closing bracket is ignored; the bracket keeps a parent key
      // from matching its sub-keys.
      size_t end = 0;
      const auto section = unescapeUntil(line, 1, ']', end);
      // A heading without its closing bracket also ends the current section.
      inKey = section && Text::lowercased(*section) == wantedKey;
      continue;
    }
    if (!inKey || !line.starts_with("\"")) continue;
    size_t end = 0;
    const auto valueName = unescapeUntil(line, 1, '"', end);
    // For "Ver"="10" `end` is 5, the index of the equals sign, and the result is "10" with its
    // quotes.
    if (!valueName || end >= line.size() || line[end] != '=') continue;
    // Only the first physical line: a value wrapped over several lines reads cut short.
    if (Text::lowercased(*valueName) == wantedName) return std::string(line.substr(end + 1));
  }
  return std::nullopt;
}

}  // namespace kelmar::core::WineRegistryText
