// localconfig.vdf as the launch-option editor reads it: any text parses or is refused
// with its parse error, and an edit of a parsed text re-parses with the new value in
// place.
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "recipes/SteamKeyValuesDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kelmar::recipes::SteamKeyValuesDocument;
  const std::string text(kelmar::fuzz::text(data, size));
  std::optional<SteamKeyValuesDocument> document;
  try {
    document.emplace(text);
  } catch (const SteamKeyValuesDocument::ParseError&) {
    return 0;
  }
  const std::vector<std::string> apps{"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"};
  std::string edited;
  try {
    edited = document->settingChildStrings({{"570", "-novid \"x\\y\""}, {"620", std::nullopt}, {"10", "-a"}}, apps,
                                           "LaunchOptions");
  } catch (const SteamKeyValuesDocument::ParseError&) {
    return 0;
  }
  // Anything the edit produced must read again; an exception here stops the run.
  const SteamKeyValuesDocument reread(edited);
  // A first "570" that holds a string hides the object the edit went into.
  auto childPath = apps;
  childPath.push_back("570");
  const auto* child = document->entry(childPath);
  if (child && !child->object) return 0;
  childPath.push_back("LaunchOptions");
  KELMAR_FUZZ_CHECK(reread.string(childPath) == std::string("-novid \"x\\y\""));
  return 0;
}
