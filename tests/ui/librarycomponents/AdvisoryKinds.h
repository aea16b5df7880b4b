#pragma once
// The advisory card of every kind as the application fills it, for the gallery's
// pictures and the all-language audit: every kind with the upper button where the
// application shows it, the graphics change twice (taking effect now and at Steam's
// next start), and the WebView2 install as a first install and as an update.
#include <vector>

#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "support/TestSupport.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"
#include "ui/library/CompatibilityAdvisoryRules.h"

namespace kelmar::testing {

inline std::vector<ui::CompatibilityRecipeAdvisory> advisoriesOfEveryKind() {
  using Kind = ui::CompatibilityRecipeAdvisory::Kind;
  ui::CompatibilityRecipeAdvisory a;
  a.appID = 440;
  a.gameName = "Portal 2";
  a.protectionLabel = "Easy Anti-Cheat";
  std::vector<ui::CompatibilityRecipeAdvisory> all;
  for (Kind kind : {Kind::installDetected, Kind::launchFailed, Kind::inputSourceRetry, Kind::runtimeLaunchFailed,
                    Kind::protectedGameDetected, Kind::graphicsBackendChanged, Kind::graphicsBackendChanged,
                    Kind::wineMetalGLRecoveryRetry, Kind::rosettaCpuFidelityLost, Kind::webView2InstallRequired}) {
    a.kind = kind;
    a.takesEffectAtNextStart = kind == Kind::graphicsBackendChanged && !all.empty() && all.back().kind == kind;
    all.push_back(a);
  }
  a.downloadSizeBytes = 182'400'000;
  a.webView2IsUpdate = true;
  all.push_back(a);
  return all;
}

// The gallery's AdvisoryCards.qml properties: each card's content and whether it has
// the upper button.
inline QVariantMap cardsOfEveryKind() {
  QVariantList contents;
  QVariantList opens;
  for (const auto& advisory : advisoriesOfEveryKind()) {
    contents.push_back(ui::advisoryCardContentMap(ui::CompatibilityAdvisoryRules::cardContent(advisory)));
    opens.push_back(ui::offersOpenGame(advisory));
  }
  return {{"contents", contents}, {"showsOpenGame", opens}};
}

inline QUrl advisoryCardsScene() {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/AdvisoryCards.qml").string()));
}

}  // namespace kelmar::testing
