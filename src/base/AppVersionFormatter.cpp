#include "base/AppVersionFormatter.h"

#include <string_view>
#include <vector>

#include "base/Text.h"

namespace kelmar::AppVersionFormatter {
namespace {

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = Text::trimmed(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string fullVersion(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  const std::string v = trimmedNonEmpty(version).value_or("dev");
  const std::optional<std::string> b = trimmedNonEmpty(build);
  if (!b) return v;
  std::vector<std::string_view> parts;
  std::string_view rest = v;
  for (;;) {
    const size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() >= 3 && parts.back() == *b) return v;
  return v + "." + *b;
}

}  // namespace kelmar::AppVersionFormatter
