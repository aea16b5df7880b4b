// The signed-in window in every language and both appearances at its smallest size
// (1180 by 760): on each section's page, with the sidebar's status card, no text is cut
// where the design does not allow it, none is painted outside its parent, and every
// character has a glyph. One engine per language; each scene loads the window afresh,
// since texts are looked up when their bindings are made.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "GatewayHomeInputs.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::testing {
namespace {
namespace window_texts_ui_test {

ui::SteamGatewayViewInputs readyInputs() {
  ui::SteamGatewayViewInputs in;
  in.runtimeReportsHydrated = true;
  in.steamBaselineRuntime =
      baseline::SteamBaselineRuntime("/rt", "/rt/bin/wine", "/rt/external/D3DMetal.framework/D3DMetal", "/rt/gst");
  in.isSteamInstalled = true;
  return in;
}

std::string sectionName(ui::SteamGatewaySection section) {
  switch (section) {
    case ui::SteamGatewaySection::steam: return "home";
    case ui::SteamGatewaySection::compatibility: return "library";
    case ui::SteamGatewaySection::updates: return "updates";
    case ui::SteamGatewaySection::diagnostics: return "diagnostics";
    case ui::SteamGatewaySection::settings: return "settings";
  }
  return "section";
}

class WindowTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_P(WindowTexts, EveryPageInBothAppearancesShowsItsTextsWhole) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  auto notes = std::make_shared<RecordingReleaseNotes>();

  ui::SteamGatewayViewInputs settingUp = readyInputs();
  settingUp.steamBaselineRuntime.reset();
  settingUp.runtimeOperation = ui::SteamGatewayRuntimeOperation::preparing({2, 5, "Installing Steam runtime"});
  ui::SteamGatewayViewInputs running = readyInputs();
  running.steamState = core::SteamGatewaySteamState::running;
  running.hasPendingSessionScopedReport = true;
  const std::pair<const char*, ui::SteamGatewayViewInputs> scenes[] = {{"setting-up", settingUp}, {"running", running}};

  TextAuditOptions options;
  const std::string language = GetParam();
  defaults_.set("kelmar.language", language);
  ui::SteamGatewayViewState state(notes);
  updateWindow(state, scenes[0].second);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  // The language list, open over the Settings page: its rows, every name drawn, in the
  // window's appearance.
  {
    state.select(ui::SteamGatewaySection::settings);
    harness.processEventsFor(std::chrono::milliseconds(30));
    QQuickItem* picker = findItem(window->contentItem(), [](QQuickItem* item) {
      return item->objectName() == QLatin1String("languagePicker") && item->isVisible();
    });
    ASSERT_NE(picker, nullptr);
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      QMetaObject::invokeMethod(popup, "open");
      ASSERT_TRUE(harness.waitFor([&] { return popup->property("opened").toBool(); }));
      harness.processEventsFor(std::chrono::milliseconds(30));
      auto* background = popup->property("background").value<QQuickItem*>();
      ASSERT_NE(background, nullptr);
      const ui::Rgba surface = ui::KelmarDesign::surface().resolve(appearance);
      const QColor drawn = background->property("color").value<QColor>();
      EXPECT_NEAR(drawn.redF(), surface.red, 0.01) << language << " the list follows the appearance";
      EXPECT_NEAR(drawn.blueF(), surface.blue, 0.01) << language << " the list follows the appearance";
      auto* list = popup->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->property("count").toInt(),
                int(localization::KelmarLanguagePreference::supportedLanguages().size()) + 1)
          << "one row per language and the system's, none blank";
      for (const auto& fault : auditTexts(window->contentItem(), options)) {
        ADD_FAILURE() << language << " language list: " << fault;
      }
      if (language == "ja" || language == "de") {
        EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" /
                                            ("window-" + language + "-language-list-" +
                                             (appearance == ui::Appearance::dark ? "dark" : "light") + ".png"))
                         .isNull());
      }
      QMetaObject::invokeMethod(popup, "close");
      ASSERT_TRUE(harness.waitFor([&] { return !popup->property("visible").toBool(); }));
    }
  }
  for (const auto& [scene, inputs] : scenes) {
    updateWindow(state, inputs);
    for (const auto section : ui::SteamGatewaySections::kAll) {
      state.select(section);
      for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        environment.setAppearance(appearance);
        harness.processEventsFor(std::chrono::milliseconds(30));
        if (language == "ja" || language == "de") {  // the gallery's pictures of the two
          const std::string file = "window-" + language + "-" + scene + "-" + sectionName(section) + "-" +
                                   (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
          EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / file).isNull()) << file;
        }
        for (const auto& fault : auditTexts(window->contentItem(), options)) {
          ADD_FAILURE() << language << " " << scene << " " << sectionName(section) << " "
                        << (appearance == ui::Appearance::dark ? "dark" : "light") << ": " << fault;
        }
      }
    }
  }
  environment.setAppearance(ui::Appearance::light);
}

std::vector<std::string> languageIDs() {
  std::vector<std::string> ids;
  for (const auto& language : localization::KelmarLanguagePreference::supportedLanguages()) ids.push_back(language.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, WindowTexts, ::testing::ValuesIn(languageIDs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace window_texts_ui_test
}  // namespace
}  // namespace kelmar::testing
