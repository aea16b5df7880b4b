#pragma once
// The interface language: the fixed table of supported languages, the stored choice
// ("kelmar.language" in the standard user defaults, "system" when absent), the rules
// that map any locale identifier onto a supported one, the per-language folder of
// string tables and the locale every formatted date and number takes.
#include <unicode/locid.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::localization {

// One selectable language. `id` also names its folder `<id>.lproj` in the bundle's
// resources; `displayName` is the language's name in itself.
struct KelmarLanguage {
  std::string id;
  std::string displayName;
  bool operator==(const KelmarLanguage&) const = default;
};

// The string tables of one language folder, or of the main bundle when the language
// has no folder (the main bundle carries no table of its own, so every key shows as
// its English self). The tables are read once, at the first lookup.
class LanguageBundle {
 public:
  LanguageBundle(std::filesystem::path path, bool isMainBundle);
  LanguageBundle(const LanguageBundle&) = delete;
  LanguageBundle& operator=(const LanguageBundle&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool isMainBundle() const { return isMainBundle_; }

  // A text's forms by plural category ("one", "few", "many", "other", ...); "other" is
  // always present.
  using PluralForms = std::map<std::string, std::string, std::less<>>;

  // The translation of `key`, absent when no table of the folder has it; for a text
  // given by plural forms, its "other" form.
  std::optional<std::string> lookup(std::string_view key) const;

  // The plural forms of `key`, absent when the tables give it as one text or not at all.
  std::optional<PluralForms> pluralForms(std::string_view key) const;

 private:
  struct Entry {
    std::string text;
    PluralForms forms;  // empty for a text given as one string
  };
  void load() const;
  const Entry* find(std::string_view key) const;

  std::filesystem::path path_;
  bool isMainBundle_;
  mutable std::once_flag loaded_;
  mutable std::map<std::string, Entry, std::less<>> table_;
};

namespace KelmarLanguagePreference {

// The user-defaults key of the stored choice.
inline constexpr std::string_view kDefaultsKey = "kelmar.language";
inline constexpr std::string_view kSystem = "system";

// The 20 languages in picker order, which is also the order the matching rules try.
const std::vector<KelmarLanguage>& supportedLanguages();

// The stored preference, read afresh: "system" when absent.
std::string storedPreference();

// "system" stays "system"; anything else gives the supported identifier it matches,
// or "system" when it matches none.
std::string normalized(std::string_view preference);

// The supported identifier the interface shows for `preference`: the preference
// itself when it is exactly one of the identifiers, else the first of the system's
// preferred languages that matches one, else "en".
std::string resolvedIdentifier(std::string_view preference);

// The language folder of `preference`, cached under the preference text as given
// (so "system" keeps the language it first resolved to); the main bundle, uncached,
// when the folder is missing.
std::shared_ptr<const LanguageBundle> localizedBundle(std::string_view preference);

// localizedBundle of the stored preference.
std::shared_ptr<const LanguageBundle> currentBundle();

// The ICU locale of resolvedIdentifier(preference).
icu::Locale locale(std::string_view preference);

// normalized(preference) + ":" + resolvedIdentifier(preference), e.g. "system:de".
std::string refreshID(std::string_view preference);

// "system" (named in the current language) followed by the 20 supported languages.
std::vector<KelmarLanguage> pickerOptions();

// Tests: forgets every cached bundle.
void clearCacheForTesting();

}  // namespace KelmarLanguagePreference
}  // namespace kelmar::localization
