// The gates in front of the window, at its smallest size, in every language and both
// appearances: the self-update gate in each stage, the required-update screen, and the
// component bootstrap overlay in each phase with its model's texts; every text whole,
// inside its parent and drawn (pictures of Japanese and German to the gallery).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "localization/L10n.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::testing {
namespace {

// The first test loads one gallery page and drives it through a table of states, writing each
// state's properties, asking the page to rebuild and auditing the result; the second audits a page
// that has a single state. Both run once per language. The fixture chooses the language in SetUp,
// before any test body calls tr(), so the texts put into the table are already in that language.
// Calling tr() earlier, for instance in a static table, would fix the texts before the choice is
// made.
QString tr(const char* key) { return QString::fromStdString(L10n::tr(key)); }

class GateTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    chosen_.choose(GetParam());
    ui::DesignEnvironment::instance().setReduceMotion(true);
    // Every language gets the same fixed seed, and TearDown clears it again with nullopt.
    ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  }
  void TearDown() override { ui::TolmField::setLaunchSeedForTesting(std::nullopt); }
  // As a fixture member this lasts through the test body and TearDown, so the chosen language's
  // scope covers the whole case.
  LanguageScope chosen_;
};

TEST_P(GateTexts, EveryGateShowsItsTextsWhole) {
  const std::string language = GetParam();
  QmlHarness harness;
  // One page serves all the states below. It comes back as a plain pointer that the test does not
  // delete, unlike the page createPage returns in the next test.
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/ShellGates.qml").string())));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  auto* root = qobject_cast<QQuickItem*>(page);
  // The overlay's texts as its model gives them in each phase.
  const QString working = tr("Updating components");
  const QString getting = tr("Getting the latest components for this computer.");
  // A default QVariant is invalid; the failed phase uses it for a progress that has no value,
  // which differs from a progress of 0.
  const QVariant none;
  // The page is reused, so every state has to write all the properties its screen uses. Each
  // overlay state therefore lists the same seven keys, even when a text is empty: without its own
  // overallProgress, the failed phase would be shown with the 0.8 left by fellBack. A new state
  // needs the full set for its screen too.
  const std::pair<const char*, QVariantMap> states[] = {
      {"gate-checking", {{"screen", "gate"}, {"stage", "checking"}, {"incomingVersion", ""}}},
      {"gate-downloading", {{"screen", "gate"}, {"stage", "downloading"}, {"incomingVersion", "1.9.0 (1904)"}}},
      {"gate-restarting", {{"screen", "gate"}, {"stage", "restarting"}, {"incomingVersion", "1.9.0 (1904)"}}},
      {"overlay-working",
       {{"screen", "overlay"}, {"phase", "working"}, {"title", working}, {"subtitle", getting},
        {"overallProgress", 0.42}, {"progressLabel", "42% \u00b7 1.2 MB/s"},
        {"slowNetworkHint", tr("Slow network \u2014 still downloading")}}},
      {"overlay-done",
       {{"screen", "overlay"}, {"phase", "done"}, {"title", tr("Components updated")},
        {"subtitle", tr("This computer now has the latest components.")}, {"overallProgress", 1.0},
        {"progressLabel", "100%"}, {"slowNetworkHint", ""}}},
      {"overlay-fellBack",
       {{"screen", "overlay"}, {"phase", "fellBack"}, {"title", tr("Some components weren't updated")},
        {"subtitle", tr("The download didn't finish, usually because of an unstable network connection. Kelmar will "
                        "keep using the current version, so some recent fixes won't apply yet. Check your network "
                        "and try again.")},
        {"overallProgress", 0.8}, {"progressLabel", ""}, {"slowNetworkHint", ""}}},
      {"overlay-failed",
       {{"screen", "overlay"}, {"phase", "failed"}, {"title", tr("Update check failed")},
        {"subtitle", tr("Kelmar could not update its components.")}, {"overallProgress", none}, {"progressLabel", ""},
        {"slowNetworkHint", ""}}},
  };
  for (const auto& [name, properties] : states) {
    for (auto it = properties.begin(); it != properties.end(); ++it) page->setProperty(it.key().toUtf8().constData(), it.value());
    // Called by name once the whole state is written, so the page is not rebuilt from a mix of the
    // old state and the new. The result is not checked here.
    QMetaObject::invokeMethod(page, "rebuild");
    // The checking stage's status line comes in late.
    if (QQuickItem* statusLine = findItem(root, [](QQuickItem* i) { return i->objectName() == "statusLine"; })) {
      // Auditing earlier could catch the line while it is still partly transparent. States without
      // a statusLine item skip this wait.
      EXPECT_TRUE(harness.waitFor([&] { return statusLine->opacity() == 1; })) << name;
    }
    harness.processEventsFor(std::chrono::milliseconds(50));
    // The state's name labels both the audit and its pictures, for example
    // "texts-shell-overlay-done", so names in the table must stay unique.
    auditInBothAppearances(harness, *window, language, name, {}, std::string("texts-shell-") + name);
  }
}

TEST_P(GateTexts, TheRequiredUpdateScreenShowsItsTextsWhole) {
  const std::string language = GetParam();
  QmlHarness harness;
  // This screen takes its data from plain properties, so one audit is enough. The version and size
  // are fixed sample values and nothing is compared with them.
  auto page = harness.createPage(QStringLiteral(R"QML(
      Rectangle {
          anchors.fill: parent
          color: KelmarDesign.windowBackground
          ForceUpdateOverlay {
              releaseVersion: "12.40.0"
              releaseBuild: "12400"
              downloadURL: "https://downloads.example/kelmar-12.40.0.dmg"
              sizeBytes: 187654321
          }
      })QML"),
                                 1180, 760, QStringLiteral("shell/RequiredUpdateProbe.qml"));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(100));
  auditInBothAppearances(harness, *window, language, "required-update", {}, "texts-shell-required-update");
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so the language
// ID goes through languageTestName first; an ID with a hyphen could not be used as it is.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, GateTexts, ::testing::ValuesIn(everyLanguageID()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return languageTestName(info.param); });

}  // namespace
}  // namespace kelmar::testing
