#include "ui/presentation/DisplayNames.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/Text.h"

namespace kelmar::ui::DisplayNames {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char32_t decoded(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool breaksTheLine(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isReplaced(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isDirectionMark(char32_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

// First strong isolate and pop directional isolate: what lies between them is laid out
// on its own, and is one neutral character to the text around it.
constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";
constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";

// Whether the text holds a letter written right to left (a mark is none).
bool holdsRightToLeftText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Text::UTF8Sequence sequence = Text::utf8Sequence(text.substr(at));
    if (!sequence.isComplete()) {
      at += sequence.wellFormed > 0 ? sequence.wellFormed : 1;
      continue;
    }
    const char32_t c = decoded(text.substr(at, sequence.length));
    at += sequence.length;
    if (isDirectionMark(c)) continue;
    const UCharDirection direction = u_charDirection(UChar32(c));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC) return true;
  }
  return false;
}

// A name's form; `marks`: the direction marks are replaced as well.
std::string oneLine(std::string_view name, bool marks) {
  std::string out;
  out.reserve(name.size());
  bool pendingSpace = false;
  for (std::size_t at = 0; at < name.size();) {
    const Text::UTF8Sequence sequence = Text::utf8Sequence(name.substr(at));
    std::string_view piece;
    char32_t c = 0xFFFD;
    if (sequence.isComplete()) {
      piece = name.substr(at, sequence.length);
      c = decoded(piece);
      at += sequence.length;
    } else {
      at += sequence.wellFormed > 0 ? sequence.wellFormed : 1;
    }
    if (breaksTheLine(c)) {
      pendingSpace = true;
      continue;
    }
    // A break beside a space is that one space.
    if (pendingSpace && !out.empty() && out.back() != ' ' && c != ' ') out += ' ';
    pendingSpace = false;
    if (c == 0xFFFD && piece.empty()) {
      out += kReplacement;
    } else if (isReplaced(c) || (marks && isDirectionMark(c))) {
      out += kReplacement;
    } else {
      out += piece;
    }
  }
  return Text::trimmed(out);
}

}  // namespace

DisplayText line(std::string_view name) { return DisplayText(singleLine(name)); }

std::string keepingLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Text::UTF8Sequence sequence = Text::utf8Sequence(text.substr(at));
    if (!sequence.isComplete()) {
      at += sequence.wellFormed > 0 ? sequence.wellFormed : 1;
      out += kReplacement;
      continue;
    }
    const std::string_view piece = text.substr(at, sequence.length);
    const char32_t c = decoded(piece);
    at += sequence.length;
    if (breaksTheLine(c)) {
      out += piece;
    } else if (isReplaced(c) || isDirectionMark(c)) {
      out += kReplacement;
    } else {
      out += piece;
    }
  }
  return out;
}

std::string singleLine(std::string_view name) {
  // Printable ASCII with no space at either end holds nothing to replace, join or trim,
  // and most names are such: they stand as they are.
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (printable && (name.empty() || (name.front() != ' ' && name.back() != ' '))) return std::string(name);
  // Right-to-left text may need its marks to read as written; drawn isolated, they turn
  // nothing outside it. Without such text a mark only moves digits and signs about.
  if (!holdsRightToLeftText(name)) return oneLine(name, true);
  std::string shown = oneLine(name, false);
  if (shown.empty()) return shown;
  return std::string(kFirstStrongIsolate) + shown + std::string(kPopIsolate);
}

std::string logLine(std::string_view line) { return oneLine(line, true); }

}  // namespace kelmar::ui::DisplayNames
