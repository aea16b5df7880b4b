// The user settings file as found on disk: loading never fails, every typed read is
// safe whatever the stored value, and a change is written back without losing the rest.
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/UserDefaults.h"

using kelmar::platform::UserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = kelmar::fuzz::text(data, size);
  const auto file = kelmar::fuzz::scratchFile("defaults.json", input);
  std::error_code ec;
  std::filesystem::remove(file.string() + ".unreadable", ec);

  UserDefaults defaults(file);
  auto keys = std::vector<std::string>{"kelmar.language", "kelmar.msyncMode", ""};
  const auto stored = nlohmann::json::parse(input, nullptr, false);
  if (stored.is_object()) {
    for (const auto& item : stored.items()) keys.push_back(item.key());
  }
  for (const auto& key : keys) {
    (void)defaults.value(key);
    (void)defaults.string(key);
    (void)defaults.boolean(key);
    (void)defaults.number(key);
  }
  defaults.set("kelmar.fuzz", "changed");
  const UserDefaults reloaded(file);
  KELMAR_FUZZ_CHECK(reloaded.string("kelmar.fuzz") == std::optional<std::string>("changed"));
  for (const auto& key : keys) {
    if (key != "kelmar.fuzz") KELMAR_FUZZ_CHECK(reloaded.value(key) == defaults.value(key));
  }
  return 0;
}
