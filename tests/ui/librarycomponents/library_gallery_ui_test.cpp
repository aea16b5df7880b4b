// The gallery's Library pictures: pills, badges, artwork tiles, cards and rows hovered
// and not, the list and the filter bar (library-components-{light,dark}.png), and the
// advisory card of every kind in both appearances and in Japanese
// (advisory-cards-{light,dark,ja,de}.png), all under <build>/ui-gallery/.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "AdvisoryKinds.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "support/WindowAtRest.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"
#include "ui/library/CompatibilityAdvisoryRules.h"

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;

// Resolves the bare file name against the source tree, so the QML is loaded from the checkout and
// not from a copy in the build folder.
QUrl galleryFile(const char* name) {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / name).string()));
}

// A Steam-like header: a diagonal gradient with a light band.
void writeArtwork(const fs::path& header, const fs::path& icon) {
  // Integer arithmetic keeps each channel in range: red runs from 40 to 189 (x = 919 adds 149),
  // green from 60 to 179, and blue is 230 on rows 181 to 249 and 140 elsewhere.
  QImage image(920, 430, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(40 + x * 150 / 920, 60 + y * 120 / 430, (y > 180 && y < 250) ? 230 : 140));
  // A fatal assertion returns from this function only, which is why the helper must return void;
  // the calling test carries on after it.
  ASSERT_TRUE(QImageWriter(QString::fromStdString(header.string()), "png").write(image));
  QImage glyph(64, 64, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, and the loop below writes only the 48 by 48 square from 8
  // to 55, so the fill is what makes the border transparent.
  glyph.fill(Qt::transparent);
  for (int y = 8; y < 56; ++y)
    for (int x = 8; x < 56; ++x) glyph.setPixel(x, y, qRgba(220, 90, 40, 255));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(icon.string()), "ico").write(glyph));
}

TEST(KelmarGallery, RendersTheLibraryComponentsInBothAppearances) {
  QmlHarness harness;
  // The environment is one shared instance, so what a test sets here is still set for whatever
  // runs after it in the same process.
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  TempDir temp;
  writeArtwork(temp / "header.png", temp / "icon.ico");

  // The counts in the words and plural forms the application gives them.
  QStringList runCounts;
  // One text per count, in this order; the page receives finished strings and does no plural
  // handling of its own for them.
  for (int count : {12, 1, 4, 0}) runCounts << QString::fromStdString(localization::L10n::format("%d runs", {count}));
  QObject* page = harness.load(galleryFile("LibraryComponents.qml"),
                               {{"header", QString::fromStdString((temp / "header.png").string())},
                                {"icon", QString::fromStdString((temp / "icon.ico").string())},
                                {"runCounts", runCounts}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  // Every decoded tile has its image before the picture is taken.
  auto* root = qobject_cast<QQuickItem*>(page);
  // Images may arrive after the page is shown, so the condition is polled, and the count starts
  // from zero on each poll.
  ASSERT_TRUE(harness.waitFor([&] {
    int decoded = 0;
    findItem(root, [&](QQuickItem* item) {
      // Matched by part of the class name because QML adds a generated suffix to the names of its
      // types.
      if (QString::fromLatin1(item->metaObject()->className()).contains("ArtworkImage") &&
          item->property("hasImage").toBool())
        ++decoded;
      // Never reporting a match makes the search visit the whole tree, which turns it into a
      // counter.
      return false;
    });
    return decoded >= 6;  // two tiles, three cards and three rows have a file
  }));
  ASSERT_TRUE(waitUntilAtRest(*window));
  const auto folder = binaryDir() / "ui-gallery";
  EXPECT_FALSE(grabToPng(*window, folder / "library-components-light.png").isNull());
  // The same window is recoloured and not loaded again, so it has to come to rest once more before
  // the second picture.
  environment.setAppearance(ui::Appearance::dark);
  ASSERT_TRUE(waitUntilAtRest(*window));
  EXPECT_FALSE(grabToPng(*window, folder / "library-components-dark.png").isNull());
  environment.setAppearance(ui::Appearance::light);
}

// The gallery draws the upper button on exactly the cards the application gives one:
// the launch-failure cards always, the recovery retry never.
TEST(KelmarGallery, AdvisoryCardsOfferTheUpperButtonAsTheApplicationDoes) {
  const auto advisories = advisoriesOfEveryKind();
  const QVariantList opens = cardsOfEveryKind().value("showsOpenGame").toList();
  // Flags and advisories are paired by index below, so a differing length has to stop the test
  // before the loop.
  ASSERT_EQ(opens.size(), qsizetype(advisories.size()));
  // The one kind left out, graphicsBackendChanged, has no fixed answer. A new kind missing here
  // makes shown.at throw, so it cannot pass unnoticed.
  const std::map<Kind, bool> shown{{Kind::installDetected, true},        {Kind::launchFailed, true},
                                   {Kind::inputSourceRetry, true},       {Kind::runtimeLaunchFailed, true},
                                   {Kind::protectedGameDetected, true},  {Kind::wineMetalGLRecoveryRetry, false},
                                   {Kind::rosettaCpuFidelityLost, false}, {Kind::webView2InstallRequired, true}};
  for (std::size_t i = 0; i < advisories.size(); ++i) {
    const auto& advisory = advisories[i];
    SCOPED_TRACE(std::string(ui::rawValue(advisory.kind)) + (advisory.takesEffectAtNextStart ? " at next start" : ""));
    // A changed graphics backend has the button only when it applies at once:
    // takesEffectAtNextStart true expects false, and the other way round.
    const bool expected = advisory.kind == Kind::graphicsBackendChanged ? !advisory.takesEffectAtNextStart
                                                                        : shown.at(advisory.kind);
    EXPECT_EQ(opens[qsizetype(i)].toBool(), expected);
  }
}

TEST(KelmarGallery, RendersTheAdvisoryCardOfEveryKind) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  // Set before the first page loads, so that both appearances and every language are drawn from
  // the same seed.
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  const auto folder = binaryDir() / "ui-gallery";
  {
    QObject* page = harness.load(galleryFile("AdvisoryCards.qml"), cardsOfEveryKind());
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(grabToPng(*window, folder / "advisory-cards-light.png").isNull());
    environment.setAppearance(ui::Appearance::dark);
    EXPECT_FALSE(grabToPng(*window, folder / "advisory-cards-dark.png").isNull());
    environment.setAppearance(ui::Appearance::light);
  }
  // The gallery's languages, whose texts run tallest and widest, in both appearances.
  kelmar::testing::LanguageScope chosen;
  for (const std::string& language : galleryLanguages()) {
    // The language must be chosen before cardsOfEveryKind is called on the next line, since the
    // card data is built anew for each pass.
    chosen.choose(language);
    QObject* page = harness.load(galleryFile("AdvisoryCards.qml"), cardsOfEveryKind());
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr);
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      // For language "ja" the two passes write advisory-cards-ja-light.png and
      // advisory-cards-ja-dark.png.
      const std::string file =
          "advisory-cards-" + language + "-" + (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
      EXPECT_FALSE(grabToPng(*window, folder / file).isNull()) << file;
    }
    // The inner loop ends in dark; going back to light lets the next language's page load as the
    // first one did, and leaves the shared environment light after the last.
    environment.setAppearance(ui::Appearance::light);
  }
  // The seed is static state, so the override is removed for later tests.
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

}  // namespace
}  // namespace kelmar::testing
