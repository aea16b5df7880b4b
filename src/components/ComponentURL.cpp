/*
 * Parses through net::URL, so both functions agree on what a URL is, and turns file: URLs into
 * local paths.
 */
#include "components/ComponentURL.h"

#include <cctype>
#include <string>

#include "base/Text.h"
#include "net/URL.h"

namespace kelmar::components::ComponentURL {

bool isURL(std::string_view text) { return net::URL::parse(text).has_value(); }

std::optional<std::filesystem::path> filePath(std::string_view text) {
  auto url = net::URL::parse(text);
  if (!url || !url->scheme() || Text::asciiLowercased(*url->scheme()) != "file") return std::nullopt;
  if (url->path().empty()) return std::nullopt;
  // Escapes are resolved here: "/a%20b" becomes "/a b".
  return std::filesystem::path(net::URL::percentDecoded(url->path()));
}

}  // namespace kelmar::components::ComponentURL
