// Launch-option strings from Steam's files: tokenizing never fails, every token's raw
// text is a piece of the input, and ensuring an argument leaves it present exactly once.
#include <string>

#include "FuzzSupport.h"
#include "recipes/SteamLaunchOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace LO = kelmar::recipes::SteamLaunchOptions;
  const std::string text(kelmar::fuzz::text(data, size));
  for (const auto& token : LO::tokenize(text)) KELMAR_FUZZ_CHECK(text.find(token.raw) != std::string::npos);
  const auto result = LO::applying(text, {"-kelmarfuzz", "1"}, {"-novid"});
  KELMAR_FUZZ_CHECK(result.has_value());
  int found = 0;
  for (const auto& token : LO::tokenize(*result)) found += LO::matches(token, "-kelmarfuzz") ? 1 : 0;
  KELMAR_FUZZ_CHECK(found == 1);
  LO::conflicts(text, {"-dx11", "-novid"});
  LO::restoring({"-w", "1"}, text);
  return 0;
}
