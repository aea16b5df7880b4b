#include "ui/design/InterfaceFont.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fontconfig/fontconfig.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QStringList>

#include "localization/KelmarLanguagePreference.h"

namespace kelmar::ui {
namespace {

// fontconfig's language tags for the languages whose glyphs the Latin family lacks.
const char* fontconfigLanguage(std::string_view language) {
  if (language == "ja") return "ja";
  if (language == "ko") return "ko";
  if (language == "zh-Hans") return "zh-cn";
  if (language == "zh-Hant") return "zh-tw";
  if (language == "th") return "th";
  return nullptr;
}

}  // namespace

QString scriptFamily(std::string_view language) {
  const char* lang = fontconfigLanguage(language);
  if (!lang) return {};
  static std::mutex mutex;
  static std::map<std::string, QString, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto found = cache.find(language); found != cache.end()) return found->second;
  QString family;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                 FcPatternDestroy);
  FcLangSet* langs = nullptr;
  FcChar8* name = nullptr;
  // Only a face that holds the language counts: else Qt's own fallback decides.
  if (match && FcPatternGetLangSet(match.get(), FC_LANG, 0, &langs) == FcResultMatch &&
      FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) != FcLangDifferentLang &&
      FcPatternGetString(match.get(), FC_FAMILY, 0, &name) == FcResultMatch)
    family = QString::fromUtf8(reinterpret_cast<const char*>(name));
  cache.emplace(std::string(language), family);
  return family;
}

int matchedWeight(int asked, const std::vector<int>& available) {
  if (available.empty()) return asked;
  if (std::find(available.begin(), available.end(), asked) != available.end()) return asked;
  const auto lightestAbove = [&](int floor, int ceiling) {
    int best = std::numeric_limits<int>::max();
    for (int w : available)
      if (w > floor && w <= ceiling) best = std::min(best, w);
    return best == std::numeric_limits<int>::max() ? -1 : best;
  };
  const auto heaviestBelow = [&](int ceiling) {
    int best = -1;
    for (int w : available)
      if (w < ceiling) best = std::max(best, w);
    return best;
  };
  const int maxWeight = std::numeric_limits<int>::max();
  int chosen = -1;
  if (asked > 500) {
    chosen = lightestAbove(asked, maxWeight);
    if (chosen < 0) chosen = heaviestBelow(asked);
  } else if (asked >= 400) {
    chosen = lightestAbove(asked, 500);
    if (chosen < 0) chosen = heaviestBelow(asked);
    if (chosen < 0) chosen = lightestAbove(500, maxWeight);
  } else {
    chosen = heaviestBelow(asked);
    if (chosen < 0) chosen = lightestAbove(asked, maxWeight);
  }
  return chosen < 0 ? asked : chosen;
}

namespace {

std::vector<int> uprightWeights(const QString& family) {
  std::vector<int> weights;
  for (const QString& style : QFontDatabase::styles(family)) {
    if (QFontDatabase::italic(family, style)) continue;
    const int weight = QFontDatabase::weight(family, style);
    if (weight > 0 && std::find(weights.begin(), weights.end(), weight) == weights.end()) weights.push_back(weight);
  }
  std::sort(weights.begin(), weights.end());
  return weights;
}

}  // namespace

int interfaceWeight(int asked) {
  namespace Pref = localization::KelmarLanguagePreference;
  const QString script = scriptFamily(Pref::resolvedIdentifier(Pref::storedPreference()));
  if (script.isEmpty()) return asked;
  // The family that draws the Latin letters: the application font's first.
  const QString latin = QFontInfo(QGuiApplication::font()).family();
  // Every text of the interface asks this; the families' upright weights are read once.
  // Qt draws each family with its weight nearest the request, so only a weight both
  // families have is drawn alike by both (DejaVu Sans has no Medium where Noto Sans
  // CJK has one: a Medium request draws Latin Book and kana Medium).
  static std::mutex mutex;
  static std::map<std::pair<QString, QString>, std::vector<int>> known;
  std::lock_guard lock(mutex);
  auto [entry, added] = known.try_emplace({latin, script});
  if (added) {
    const std::vector<int> scriptWeights = uprightWeights(script);
    const std::vector<int> latinWeights = latin == script ? scriptWeights : uprightWeights(latin);
    std::set_intersection(scriptWeights.begin(), scriptWeights.end(), latinWeights.begin(), latinWeights.end(),
                          std::back_inserter(entry->second));
    if (entry->second.empty()) entry->second = scriptWeights;
  }
  return matchedWeight(asked, entry->second);
}

void applyInterfaceFamilies() {
  namespace Pref = localization::KelmarLanguagePreference;
  // The font the platform gave, before any language changed it.
  static std::optional<QFont> platformFont;
  if (!platformFont) platformFont = QGuiApplication::font();
  const std::string language = Pref::resolvedIdentifier(Pref::storedPreference());
  const QString script = scriptFamily(language);
  if (script.isEmpty()) {
    if (QGuiApplication::font() != *platformFont) QGuiApplication::setFont(*platformFont);
    return;
  }
  const QString platform = QFontInfo(*platformFont).family();
  const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(platform);
  const bool platformIsCjk = std::any_of(systems.begin(), systems.end(), [](QFontDatabase::WritingSystem system) {
    return system == QFontDatabase::Japanese || system == QFontDatabase::Korean ||
           system == QFontDatabase::SimplifiedChinese || system == QFontDatabase::TraditionalChinese;
  });
  QFont font = *platformFont;
  // A CJK platform family draws Han in its own forms; it holds no Thai, so Thai follows it.
  const bool alone = (platformIsCjk && language != "th") || platform == script;
  font.setFamilies(alone ? QStringList{script} : QStringList{platform, script});
  if (QGuiApplication::font() != font) QGuiApplication::setFont(font);
}

}  // namespace kelmar::ui
