#include "localization/L10n.h"

#include "localization/KelmarLanguagePreference.h"
#include "localization/PrintfFormat.h"

#include <utility>

namespace kelmar::localization::L10n {

namespace Pref = KelmarLanguagePreference;

std::string tr(std::string_view key) {
  auto bundle = Pref::currentBundle();
  if (auto text = bundle->lookup(key)) return std::move(*text);
  return std::string(key);
}

std::string format(std::string_view key, const std::vector<Arg>& args) {
  std::string pattern = tr(key);
  // The preference is read again for the locale, so a change between the two reads
  // at worst mixes one text with the other language's number format.
  return localization::formatString(pattern, args, Pref::locale(Pref::storedPreference()));
}

}  // namespace kelmar::localization::L10n
