#include "components/ComponentURL.h"

#include <cctype>
#include <string>

#include "base/Text.h"
#include "net/URL.h"

namespace kelmar::components::ComponentURL {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

bool isURL(std::string_view text) { return net::URL::parse(text).has_value(); }

std::optional<std::filesystem::path> filePath(std::string_view text) {
  auto url = net::URL::parse(text);
  if (!url || !url->scheme() || Text::asciiLowercased(*url->scheme()) != "file") return std::nullopt;
  if (url->path().empty()) return std::nullopt;
  return std::filesystem::path(percentDecoded(url->path()));
}

}  // namespace kelmar::components::ComponentURL
