// A language folder's string table as found in the bundle: any file content loads
// (an unreadable table is skipped), and lookups answer only what the table holds.
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "localization/KelmarLanguagePreference.h"

using kelmar::localization::LanguageBundle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = kelmar::fuzz::text(data, size);
  static int round = 0;
  // A fresh folder per input: a bundle reads its tables once.
  const auto folder = kelmar::fuzz::scratchFolder() / ("fuzz.lproj-" + std::to_string(round++ % 2));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  kelmar::AtomicFile::writeInPlace(folder / "Fuzz.json", input);

  const LanguageBundle bundle(folder, false);
  const auto table = nlohmann::json::parse(input, nullptr, false);
  if (!table.is_object()) {
    KELMAR_FUZZ_CHECK(!bundle.lookup("Cancel"));
    return 0;
  }
  for (const auto& [key, value] : table.items()) {
    const auto found = bundle.lookup(key);
    if (value.is_string()) KELMAR_FUZZ_CHECK(found == value.get<std::string>());
    else KELMAR_FUZZ_CHECK(!found.has_value());
  }
  return 0;
}
