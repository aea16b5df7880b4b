#include "localization/PluralCategories.h"

#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kelmar::localization {

namespace {

// The locale's rules, made once per thread and locale (null where the locale has none):
// making them reads the locale's data anew, where choosing a category with them made is
// a lookup.
const icu::PluralRules* rulesOf(const icu::Locale& locale) {
  thread_local std::map<std::string, std::unique_ptr<icu::PluralRules>> made;
  const std::string name = locale.getName();
  auto found = made.find(name);
  if (found == made.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status)) rules.reset();
    found = made.emplace(name, std::move(rules)).first;
  }
  return found->second.get();
}

}  // namespace

std::string pluralCategory(const icu::Locale& locale, long long count) {
  const icu::PluralRules* rules = rulesOf(locale);
  if (!rules) return "other";
  std::string category;
  // select(double) is exact for every count a text shows (well below 2^53).
  rules->select(static_cast<double>(count)).toUTF8String(category);
  return category.empty() ? "other" : category;
}

std::vector<std::string> pluralCategories(const icu::Locale& locale) {
  const icu::PluralRules* rules = rulesOf(locale);
  if (!rules) return {"other"};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
  std::vector<std::string> out;
  while (keywords && U_SUCCESS(status)) {
    int32_t length = 0;
    const char* keyword = keywords->next(&length, status);
    if (!keyword || U_FAILURE(status)) break;
    out.emplace_back(keyword, static_cast<size_t>(length));
  }
  if (out.empty()) return {"other"};
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelmar::localization
