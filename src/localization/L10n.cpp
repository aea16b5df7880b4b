#include "localization/L10n.h"

#include "localization/KelmarLanguagePreference.h"
#include "localization/PluralCategories.h"
#include "localization/PrintfFormat.h"

#include <algorithm>
#include <utility>

namespace kelmar::localization::L10n {

namespace Pref = KelmarLanguagePreference;

std::string tr(std::string_view key) {
  auto bundle = Pref::currentBundle();
  if (auto text = bundle->lookup(key)) return std::move(*text);
  return std::string(key);
}

std::string format(std::string_view key, const std::vector<Arg>& args) {
  auto bundle = Pref::currentBundle();
  // The preference is read again for the locale, so a change between the two reads
  // at worst mixes one text with the other language's number format.
  const icu::Locale locale = Pref::locale(Pref::storedPreference());
  std::string pattern;
  if (auto forms = bundle->pluralForms(key)) {
    // A counted text has one count; with more, the last decides.
    auto count = std::find_if(args.rbegin(), args.rend(), [](const Arg& a) { return a.kind == Arg::Kind::integer; });
    auto form = count == args.rend() ? forms->end() : forms->find(pluralCategory(locale, count->integer));
    pattern = form != forms->end() ? form->second : forms->at("other");
  } else if (auto text = bundle->lookup(key)) {
    pattern = std::move(*text);
  } else {
    pattern = std::string(key);
  }
  return localization::formatString(pattern, args, locale);
}

}  // namespace kelmar::localization::L10n
