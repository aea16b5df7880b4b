#include "components/RuntimeComponentAppIdentity.h"

#include <optional>

namespace kelmar::components {
namespace {

// White space and line ends as the platform trims them; the bundle's version texts are
// ASCII in practice, but a stray non-breaking space or line separator must not count.
bool isSpace(const std::string& text, size_t at, size_t& length) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    length = 1;
    return true;
  }
  static const char* wide[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                               "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                               "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                               "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* w : wide) {
    std::string_view s(w);
    if (text.compare(at, s.size(), s) == 0) {
      length = s.size();
      return true;
    }
  }
  return false;
}

std::string trimmed(const std::string& text) {
  size_t start = 0, length = 0;
  while (start < text.size() && isSpace(text, start, length)) start += length;
  size_t end = text.size();
  while (end > start) {
    // Step back over one UTF-8 sequence.
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    if (!isSpace(text, back, length) || back + length != end) break;
    end = back;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> usable(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = trimmed(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

RuntimeComponentAppIdentity RuntimeComponentAppIdentity::current(const platform::Bundle& bundle) {
  return {usable(bundle.infoString("CFBundleShortVersionString")).value_or("0.1"),
          usable(bundle.infoString("CFBundleVersion")).value_or("local")};
}

}  // namespace kelmar::components
