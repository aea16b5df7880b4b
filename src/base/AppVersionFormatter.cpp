/*
 * Joins a version and a build into one display text, without repeating a build that a long enough
 * version already ends in. Both values go through trimmedNonEmpty(), so a blank one is treated
 * like a missing one.
 */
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

std::optional<std::string> infoValue(const std::map<std::string, std::string>& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string fullVersion(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  const std::string v = trimmedNonEmpty(version).value_or("dev");
  const std::optional<std::string> b = trimmedNonEmpty(build);
  if (!b) return v;
  // Empty parts ("1..4", a trailing dot) are no parts: "1.4.212." still ends in 212,
  // and "1..212" has only two parts.
  std::vector<std::string_view> parts;
  std::string_view rest = v;
  for (;;) {
    const size_t dot = rest.find('.');
    // At the last part dot is npos, and substr then takes all that remains.
    std::string_view part = rest.substr(0, dot);
    if (!part.empty()) parts.push_back(part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Version "1.4.212" with build "212" stays as it is, but "1.212" has only two parts and becomes
  // "1.212.212". The comparison is of text, so "0212" doesn't match "212".
  if (parts.size() >= 3 && parts.back() == *b) return v;
  return v + "." + *b;
}

std::string fullBundleVersion(const std::map<std::string, std::string>& bundleInfo) {
  return fullVersion(infoValue(bundleInfo, "CFBundleShortVersionString"), infoValue(bundleInfo, "CFBundleVersion"));
}

}  // namespace kelmar::AppVersionFormatter
