/*
 * Turns a preference text into a supported language and hands out the string tables of that
 * language's folder. A bundle starts empty and reads its JSON files at the first lookup, so
 * creating and caching one is cheap. Bundles live in a process-wide cache guarded by one mutex,
 * with a per-thread copy of the last answer in front of it, tied to the cache's generation
 * counter. Locale, refresh text and bundle all go through resolvedIdentifier, so for one
 * preference and unchanged system languages they agree on the language.
 */
#include "localization/KelmarLanguagePreference.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/Text.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "platform/PreferredLanguages.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace kelmar::localization {
namespace fs = std::filesystem;

namespace {

void logFailure(const std::string& message) {
  std::string subsystem = platform::Bundle::main().identifier().value_or("app.kelmar.Kelmar");
  platform::SystemLog::write(platform::SystemLog::Level::error, subsystem, "Localization", message);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The first non-empty part between hyphens: "pt-br" gives "pt" and "-de" gives "de". Text with no
// such part comes back whole.
std::string firstPiece(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = text.find('-', i);
    if (next == std::string_view::npos) next = text.size();
    if (next > i) return std::string(text.substr(i, next - i));
    i = next + 1;
  }
  return std::string(text);
}

// Tries the exact identifier first, then the Chinese and Portuguese rules, then the language part
// alone. "de_AT" becomes "de-at", equals no identifier, and matches "de" by its first piece. Both
// sides are lowercased for comparing, but the result keeps the table's spelling, which also names
// the folder.
std::optional<std::string> match(std::string_view identifier) {
  std::string text(identifier);
  std::replace(text.begin(), text.end(), '_', '-');
  std::string lower = Text::asciiLowercased(text);
  const auto& table = KelmarLanguagePreference::supportedLanguages();
  for (const auto& language : table) {
    if (Text::asciiLowercased(language.id) == lower) return language.id;
  }
  // Must come before the plain "zh" test below, which would otherwise claim these too: "zh_TW"
  // gives "zh-Hant", while "zh-CN" falls through to "zh-Hans".
  if (startsWith(lower, "zh-hant") || startsWith(lower, "zh-tw") || startsWith(lower, "zh-hk") ||
      startsWith(lower, "zh-mo")) {
    return "zh-Hant";
  }
  if (startsWith(lower, "zh")) return "zh-Hans";
  if (startsWith(lower, "pt-br") || lower == "pt") return "pt-BR";
  std::string piece = firstPiece(lower);
  for (const auto& language : table) {
    if (firstPiece(Text::asciiLowercased(language.id)) == piece) return language.id;
  }
  return std::nullopt;
}

// The order of the identifiers decides, not that of the table: for "xx", "fr", "de" the answer is
// "fr".
std::optional<std::string> match(const std::vector<std::string>& identifiers) {
  for (const auto& identifier : identifiers) {
    if (auto found = match(identifier)) return found;
  }
  return std::nullopt;
}

// Bundles by preference text, and language folders by path so that two preferences
// resolving to one language share its loaded tables.
struct BundleCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const LanguageBundle>> byPreference;
  std::unordered_map<std::string, std::shared_ptr<const LanguageBundle>> byPath;
  // Raised whenever the maps are emptied, so that no thread keeps a bundle of before.
  std::atomic<unsigned> generation{0};
};

// Allocated once and never destroyed, so code still running during static destruction can use it.
BundleCache& cache() {
  static BundleCache& instance = *new BundleCache();
  return instance;
}

}  // namespace

LanguageBundle::LanguageBundle(fs::path path, bool isMainBundle) : path_(std::move(path)), isMainBundle_(isMainBundle) {}

// call_once lets several threads ask a new bundle at the same time: one loads while the others
// wait. The table doesn't change after that, so the returned pointer stays good for the bundle's
// lifetime and reads need no lock.
const LanguageBundle::Entry* LanguageBundle::find(std::string_view key) const {
  std::call_once(loaded_, [this] { load(); });
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : &it->second;
}

std::optional<std::string> LanguageBundle::lookup(std::string_view key) const {
  if (const Entry* entry = find(key)) return entry->text;
  return std::nullopt;
}

std::optional<LanguageBundle::PluralForms> LanguageBundle::pluralForms(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry || entry->forms.empty()) return std::nullopt;
  return entry->forms;
}

// Runs only through find's call_once. It is const because lookups are, hence the mutable table. A
// bad file or entry is passed over and the rest still load.
void LanguageBundle::load() const {
  if (isMainBundle_) return;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // A fixed order, so that a key present in two tables always gives the same text.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    // With exceptions turned off, malformed JSON gives a discarded value, which the is_object test
    // below catches.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object()) {
      logFailure("String table " + file.string() + " is not a JSON object; skipped");
      continue;
    }
    for (auto& [key, value] : doc.items()) {
      if (value.is_string()) {
        // Files are taken in sorted order and later ones overwrite: a key in both a.json and
        // b.json keeps the text of b.json.
        table_.insert_or_assign(key, Entry{value.get<std::string>(), {}});
        continue;
      }
      if (!value.is_object()) continue;
      // Plural forms: every value a text, "other" among them (the form for any count
      // whose category the table leaves out).
      PluralForms forms;
      // One bad form rejects the whole key, so an accepted entry has "other" and the at() below
      // can't throw.
      bool valid = value.contains("other");
      for (auto& [category, form] : value.items()) {
        if (!form.is_string()) valid = false;
        if (valid) forms.emplace(category, form.get<std::string>());
      }
      if (!valid) {
        logFailure("String table " + file.string() + ": the plural forms of \"" + key +
                   "\" need a text for \"other\" and texts only; skipped");
        continue;
      }
      // Copied out before forms is moved into the entry. {"one": "%d file", "other": "%d files"}
      // is stored with "%d files" as its plain text, which is what lookup returns.
      std::string other = forms.at("other");
      table_.insert_or_assign(key, Entry{std::move(other), std::move(forms)});
    }
  }
}

namespace KelmarLanguagePreference {

const std::vector<KelmarLanguage>& supportedLanguages() {
  static const std::vector<KelmarLanguage>& table = *new std::vector<KelmarLanguage>{
      {"en", "English"},
      {"zh-Hans", "简体中文"},
      {"zh-Hant", "繁體中文"},
      {"ru", "Русский"},
      {"de", "Deutsch"},
      {"ja", "日本語"},
      {"ko", "한국어"},
      {"fr", "Français"},
      {"es", "Español"},
      {"pt-BR", "Português do Brasil"},
      {"pl", "Polski"},
      {"tr", "Türkçe"},
      {"it", "Italiano"},
      {"uk", "Українська"},
      {"th", "ไทย"},
      {"cs", "Čeština"},
      {"nl", "Nederlands"},
      {"sv", "Svenska"},
      {"vi", "Tiếng Việt"},
      {"id", "Bahasa Indonesia"},
  };
  return table;
}

std::string storedPreference() {
  return platform::UserDefaults::standard().string(std::string(kDefaultsKey)).value_or(std::string(kSystem));
}

// Text that matches nothing, the empty text included, becomes "system".
std::string normalized(std::string_view preference) {
  if (preference == kSystem) return std::string(kSystem);
  return match(preference).value_or(std::string(kSystem));
}

// Compares exactly, without the looser rules of match; those apply only to the system's preferred
// languages.
std::string resolvedIdentifier(std::string_view preference) {
  for (const auto& language : supportedLanguages()) {
    if (language.id == preference) return language.id;
  }
  return match(platform::PreferredLanguages::current()).value_or("en");
}

std::shared_ptr<const LanguageBundle> localizedBundle(std::string_view preference) {
  auto& c = cache();
  std::string key(preference);
  {
    // The lock is dropped while the language is resolved and the folder checked, so two threads
    // may get past this point for the same preference.
    std::lock_guard lock(c.mutex);
    if (auto it = c.byPreference.find(key); it != c.byPreference.end()) return it->second;
  }
  const auto& mainBundle = platform::Bundle::main();
  auto folder = mainBundle.resourcePath(resolvedIdentifier(preference), "lproj");
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) {
    // Not stored, so the next call looks for the folder again.
    return std::make_shared<const LanguageBundle>(mainBundle.path(), true);
  }
  std::lock_guard lock(c.mutex);
  // If "system" resolves to "de", it and the preference "de" get the same bundle here, and the
  // JSON is read once for both.
  auto& shared = c.byPath[folder->string()];
  if (!shared) shared = std::make_shared<const LanguageBundle>(*folder, false);
  // A racing call for the same preference may have stored one first; keep the first.
  auto [it, inserted] = c.byPreference.emplace(key, shared);
  return it->second;
}

std::shared_ptr<const LanguageBundle> currentBundle() {
  // Every text shown asks for it, so each thread keeps the last answer beside the
  // preference text it came from and the cache's generation: another stored
  // preference, or a cache emptied since, asks the cache again. The main bundle is
  // never kept, as the cache does not keep it either.
  struct Last {
    unsigned generation = 0;
    std::string preference;
    std::shared_ptr<const LanguageBundle> bundle;
  };
  thread_local Last last;
  std::string preference = storedPreference();
  // Read before the bundle is fetched. If the cache is cleared in between, the answer is kept
  // under the old number and the next call fetches again; reading it afterwards could tie an old
  // bundle to the new number.
  const unsigned generation = cache().generation.load(std::memory_order_acquire);
  if (last.bundle && last.generation == generation && last.preference == preference) return last.bundle;
  auto bundle = localizedBundle(preference);
  if (bundle->isMainBundle()) {
    last.bundle.reset();
  } else {
    last = {generation, std::move(preference), bundle};
  }
  return bundle;
}

icu::Locale locale(std::string_view preference) {
  UErrorCode status = U_ZERO_ERROR;
  // An identifier ICU can't turn into a locale falls back to English instead of passing on a bogus
  // one.
  icu::Locale result = icu::Locale::forLanguageTag(resolvedIdentifier(preference), status);
  if (U_FAILURE(status) || result.isBogus()) return icu::Locale::getEnglish();
  return result;
}

std::string refreshID(std::string_view preference) {
  return normalized(preference) + ":" + resolvedIdentifier(preference);
}

std::vector<KelmarLanguage> pickerOptions() {
  std::vector<KelmarLanguage> options;
  options.reserve(supportedLanguages().size() + 1);
  // Only this name is translated, so the list has to be built again after a language change.
  options.push_back({std::string(kSystem), L10n::tr("Use system language")});
  for (const auto& language : supportedLanguages()) options.push_back(language);
  return options;
}

void clearCacheForTesting() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.byPreference.clear();
  c.byPath.clear();
  // Makes each thread's kept bundle stale at its next currentBundle call. Bundles already handed
  // out live on through their shared pointers.
  c.generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace KelmarLanguagePreference
}  // namespace kelmar::localization
