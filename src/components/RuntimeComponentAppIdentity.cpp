/*
 * Reads two version strings from the bundle and replaces each one that is missing or blank with
 * its own default, independently of the other.
 */
#include "components/RuntimeComponentAppIdentity.h"

#include <optional>

#include "base/Text.h"

namespace kelmar::components {
namespace {

// Makes blank text absent, so value_or applies.
std::optional<std::string> usable(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = Text::trimmed(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

RuntimeComponentAppIdentity RuntimeComponentAppIdentity::current(const platform::Bundle& bundle) {
  return {usable(bundle.infoString("CFBundleShortVersionString")).value_or("0.1"),
          usable(bundle.infoString("CFBundleVersion")).value_or("local")};
}

}  // namespace kelmar::components
