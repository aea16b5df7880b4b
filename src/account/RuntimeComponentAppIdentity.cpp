/*
 * Reads two version texts from a bundle's information keys and puts a fixed default in place of a
 * missing one.
 */
#include "account/RuntimeComponentAppIdentity.h"

#include <optional>

#include "base/Text.h"

namespace kelmar::account {
namespace {

std::optional<std::string> usable(const std::optional<std::string>& value) {
  // A value made only of white space counts as missing, so "  " as the build gives "local".
  if (!value || Text::isBlank(*value)) return std::nullopt;
  return Text::trimmed(*value);
}

}  // namespace

RuntimeComponentAppIdentity RuntimeComponentAppIdentity::current(const platform::Bundle& bundle) {
  return {usable(bundle.infoString("CFBundleShortVersionString")).value_or("0.1"),
          usable(bundle.infoString("CFBundleVersion")).value_or("local")};
}

}  // namespace kelmar::account
