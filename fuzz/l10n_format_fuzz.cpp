// The printf-style formatting of user-visible texts with arbitrary format strings (a
// translation may hold anything), arguments of every kind and several locales.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "localization/PrintfFormat.h"

namespace L10n = kelmar::localization::L10n;

using namespace kelmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const icu::Locale locales[] = {icu::Locale("en"), icu::Locale("de"), icu::Locale("ar"),
                                        icu::Locale("zh", "Hans"), icu::Locale("hi")};
  FuzzedDataProvider input(data, size);
  // The range includes both ends, hence the - 1 to stay inside the array.
  const auto& locale = locales[input.ConsumeIntegralInRange<size_t>(0, std::size(locales) - 1)];
  std::vector<L10n::Arg> args;
  // Zero to four arguments, chosen without looking at the format, so its placeholders may
  // outnumber them or expect another kind.
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: args.emplace_back(input.ConsumeRandomLengthString(16)); break;
      case 1: args.emplace_back(input.ConsumeIntegral<long long>()); break;
      default: args.emplace_back(input.ConsumeFloatingPoint<double>()); break;
    }
  }
  // Takes all that is left of the input, so it has to come after every other read from the
  // provider.
  const auto format = input.ConsumeRemainingBytesAsString();

  const auto specs = localization::parseFormat(format);
  size_t previousEnd = 0;
  for (const auto& spec : specs) {
    // Specs must be non-empty, in order, free of overlap and inside the format. Touching is
    // allowed: for "a%d%s" the ranges 1 to 3 and 3 to 5 pass, as 3 >= 3.
    KELMAR_FUZZ_CHECK(spec.begin >= previousEnd && spec.begin < spec.end && spec.end <= format.size());
    // Indexing is in range because the check above proved begin < end <= size.
    KELMAR_FUZZ_CHECK(format[spec.begin] == '%');
    previousEnd = spec.end;
  }
  (void)localization::placeholderSignature(format);
  (void)localization::formatString(format, args, locale);
  return 0;
}
