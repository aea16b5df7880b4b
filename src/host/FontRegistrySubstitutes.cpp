// The registry entries that make Windows font families resolve to the installed CJK
// font and a host CJK font, the emoji font's registration, and the marker of the last
// table written.
#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "host/FontFamilyAlias.h"
#include "host/FontInstaller.h"
#include "host/FontManager.h"

namespace kelmar::host::FontInstaller {

namespace fs = std::filesystem;
using core::WineRegistryValue;
using core::WineRegistryFile::Section;

namespace {

constexpr const char* kFontsKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr const char* kReplacementsKey = "HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements";
constexpr const char* kSubstitutesKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";

std::vector<WineRegistryValue> valuesOf(const Substitutes& table) {
  std::vector<WineRegistryValue> values;
  for (const auto& [family, substitute] : table) values.emplace_back(family, substitute);
  return values;
}

Path emojiFontURL(const Path& bottleURL) { return bottleURL / "drive_c/windows/Fonts" / kEmojiFontFile; }

}  // namespace

const Substitutes& defaultSubstitutes() {
  static const Substitutes& table = *new Substitutes{
      {"Arial Unicode MS", kCJKFontFamily}, {"Microsoft YaHei", kCJKFontFamily}, {"MS Gothic", kCJKFontFamily},
      {"MS Shell Dlg", kCJKFontFamily},     {"MS Shell Dlg 2", kCJKFontFamily},  {"Segoe UI", kCJKFontFamily},
      {"SimSun", kCJKFontFamily},           {"Tahoma", kCJKFontFamily},
  };
  return table;
}

std::string preferredCJKFamily(const std::set<std::string>& availableFamilies) {
  return availableFamilies.count("PingFang SC") ? "PingFang SC" : "Hiragino Sans GB";
}

std::string preferredCJKFamily() { return preferredCJKFamily(FontManager::availableFontFamilies()); }

Substitutes replacements(const Substitutes& substitutes, const std::string& cjkFamily) {
  Substitutes out = substitutes;
  for (auto& [family, substitute] : out)
    if (substitute == kCJKFontFamily) substitute = cjkFamily;
  return out;
}

Path substitutesMarkerURL(const Path& bottleURL) { return bottleURL / ".kelmar-font-substitutes-installed.json"; }

bool isSubstituteMarkerCurrent(const Path& bottleURL, const Substitutes& substitutes) {
  try {
    const auto marker = Json::parse(AtomicFile::read(substitutesMarkerURL(bottleURL)));
    return Json::required<int>(marker, "revision") == kSubstitutesMarkerRevision &&
           Json::required<Substitutes>(marker, "substitutes") == substitutes;
  } catch (...) {
    return false;
  }
}

void writeSubstitutesMarker(const Path& bottleURL, const Substitutes& substitutes, std::stop_token stop) {
  async::throwIfCancelled(stop);
  const nlohmann::json marker = {{"revision", kSubstitutesMarkerRevision}, {"substitutes", substitutes}};
  AtomicFile::write(substitutesMarkerURL(bottleURL), Json::write(marker, {Json::Style::compact, false}));
}

std::string substitutesRegistryContent(const Substitutes& substitutes, const Path& bottleURL,
                                       const std::string& cjkFamily) {
  Substitutes replacementTable = replacements(substitutes, cjkFamily);
  std::vector<Section> sections;
  std::error_code ec;
  if (fs::exists(emojiFontURL(bottleURL), ec)) {
    sections.push_back(Section{kFontsKey, {WineRegistryValue("Twemoji Mozilla (TrueType)", kEmojiFontFile)}});
    replacementTable["Segoe UI Emoji"] = "Twemoji Mozilla";
  }
  sections.push_back(Section{kReplacementsKey, valuesOf(replacementTable)});
  sections.push_back(Section{kSubstitutesKey, valuesOf(substitutes)});
  return core::WineRegistryFile::content(sections);
}

void applySubstitutes(const Substitutes& substitutes, const std::string& bottle, const Path& bottleURL,
                      const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  async::throwIfCancelled(stop);
  if (substitutes.empty()) return;
  const std::string content = substitutesRegistryContent(substitutes, bottleURL, preferredCJKFamily());
  const int32_t status = core::WineRunner::importRegistryContent(content, bottle, runtimeLocator, stop);
  async::throwIfCancelled(stop);
  if (status != 0) throw FontInstallerError::registryImportFailed(status);
}

void applySubstitutesIfNeeded(const Substitutes& substitutes, const std::string& bottle, const Path& bottleURL,
                              const core::WineRuntimeLocating& runtimeLocator, bool force, FontInstallSummary& summary,
                              std::stop_token stop) {
  if (substitutes.empty()) return;
  if (!force && isSubstituteMarkerCurrent(bottleURL, substitutes)) return;
  try {
    applySubstitutes(substitutes, bottle, bottleURL, runtimeLocator, stop);
    writeSubstitutesMarker(bottleURL, substitutes, stop);
  } catch (...) {
    const auto error = std::current_exception();
    if (stop.stop_requested() || async::isCancellation(error)) throw;
    summary.failures[kSubstitutesFailureKey] = errorMessage(error);
    core::KelmarLog::failure("Apply font substitutes", error);
  }
}

FontInstallSummary refreshSubstitutes(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                      const Substitutes& substitutes, std::stop_token stop) {
  async::throwIfCancelled(stop);
  const Path bottleURL = core::BottleManager::requireExistingURL(bottle);
  FontFamilyAlias::installIfNeeded(bottleURL / "drive_c/windows/Fonts");
  FontInstallSummary summary;
  if (substitutes.empty()) return summary;
  try {
    applySubstitutes(substitutes, bottle, bottleURL, runtimeLocator, stop);
    writeSubstitutesMarker(bottleURL, substitutes, stop);
  } catch (...) {
    const auto error = std::current_exception();
    if (stop.stop_requested() || async::isCancellation(error)) throw;
    summary.failures[kSubstitutesFailureKey] = errorMessage(error);
    core::KelmarLog::failure("Refresh font substitutes", error);
  }
  return summary;
}

}  // namespace kelmar::host::FontInstaller
