#include "ui/presentation/DisplayNames.h"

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
    } else if (isReplaced(c)) {
      out += kReplacement;
    } else {
      out += piece;
    }
  }
  return out;
}

std::string singleLine(std::string_view name) { return oneLine(name, false); }

std::string logLine(std::string_view line) { return oneLine(line, true); }

}  // namespace kelmar::ui::DisplayNames
