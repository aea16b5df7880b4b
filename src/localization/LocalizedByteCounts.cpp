#include "localization/LocalizedByteCounts.h"

#include <unicode/dcfmtsym.h>

#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"

namespace kelmar::localization::LocalizedByteCounts {

ByteCountFormatter::Wording currentWording() {
  ByteCountFormatter::Wording wording;
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(
      KelmarLanguagePreference::locale(KelmarLanguagePreference::storedPreference()), status);
  if (U_SUCCESS(status)) {
    std::string separator;
    symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
    if (!separator.empty()) wording.decimalSeparator = separator;
  }
  // A count of bytes takes the plural form of its language's rules.
  wording.bytesText = [](long long count) { return L10n::format("%d bytes", {count}); };
  wording.unitName = [](std::string_view unit) -> std::string {
    // Each name spelt out, so the string tables' check sees every key.
    if (unit == "KB") return L10n::tr("KB");
    if (unit == "MB") return L10n::tr("MB");
    if (unit == "GB") return L10n::tr("GB");
    if (unit == "TB") return L10n::tr("TB");
    if (unit == "PB") return L10n::tr("PB");
    return {};
  };
  return wording;
}

std::string fileStyle(int64_t count, unsigned allowedUnits) {
  return ByteCountFormatter::fileStyle(count, allowedUnits, currentWording());
}

}  // namespace kelmar::localization::LocalizedByteCounts
