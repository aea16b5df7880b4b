#include "components/RuntimeComponentStore.h"

#include <cctype>
#include <string>

// The store's names in the file system for what a feed or lock names, apart from the
// store: a program that only reads those documents names their files without it.
namespace kelmar::components {

std::string RuntimeComponentStore::sanitizedPathComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool kept = std::isalnum(c) || c == '.' || c == '_' || c == '-';
      out.push_back(kept ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    // One "-" per scalar: skip the continuation bytes of a well-formed sequence; a
    // stray byte counts as one scalar of its own.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back('-');
    i += n;
  }
  return out;
}

}  // namespace kelmar::components
