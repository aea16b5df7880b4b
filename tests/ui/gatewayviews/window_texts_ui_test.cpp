// The signed-in window in every language and both appearances at its smallest size
// (1180 by 760): on each section's page, with the sidebar's status card, no text is cut
// where the design does not allow it, none is painted outside its parent, and every
// character has a glyph; and so in the window's dialogs over the Library. One engine per
// language; each scene loads the window afresh, since texts are looked up when their
// bindings are made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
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
  ui::SteamGatewayViewInputs reportReady = readyInputs();
  reportReady.hasPendingSessionScopedReport = true;
  const std::pair<const char*, ui::SteamGatewayViewInputs> scenes[] = {
      {"setting-up", settingUp}, {"running", running}, {"report-ready", reportReady}};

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
  // The window's dialogs over the ready Library: the fix release dialog, the high
  // resolution dialog asking and blocked, and the WebView2 confirmation.
  std::optional<uint64_t> awaited;
  ui::SteamGatewayViewActions actions;
  actions.webView2AwaitsConfirmation = [&](uint64_t appID) { return awaited == appID; };
  actions.onDeclineWebView2Install = [&] { awaited.reset(); };
  actions.webView2ConfirmationCard = [&](uint64_t appID) -> std::optional<ui::CompatibilityRecipeAdvisory> {
    if (awaited != appID) return std::nullopt;
    ui::CompatibilityRecipeAdvisory card;
    card.kind = ui::CompatibilityRecipeAdvisory::Kind::webView2InstallRequired;
    card.appID = appID;
    return card;
  };
  ui::SteamGatewayViewInputs steamOpen = readyInputs();
  steamOpen.steamState = core::SteamGatewaySteamState::running;
  state.update(steamOpen, actions);
  state.home().setInputs(homeInputsOf(state));
  state.select(ui::SteamGatewaySection::compatibility);
  const auto find = [&](const QString& name) {
    return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
  };
  const auto auditDialog = [&](const char* dialog, const QString& shown) {
    harness.processEventsFor(std::chrono::milliseconds(200));  // the dialog's arrival settles
    ASSERT_NE(find(shown), nullptr) << dialog;
    auditInBothAppearances(harness, *window, language, dialog, options, std::string("window-dialog-") + dialog);
  };
  state.requestFixRelease([] {});
  auditDialog("fix-release", QStringLiteral("gatewayDialog-fixRelease"));
  state.cancelFixRelease();
  using Request = ui::HighResolutionDialogRequest;
  const std::pair<const char*, Request> requests[] = {
      {"high-resolution-on", Request{"r1", Request::Kind::confirm, Request::Setting::highResolution, true, true, {}, [] {}}},
      {"msync-off", Request{"r2", Request::Kind::confirm, Request::Setting::msync, false, true, {}, [] {}}},
      {"high-resolution-blocked", Request{"r3", Request::Kind::blocked, Request::Setting::highResolution, true, true,
                                          "steamUnverified", {}}},
  };
  for (const auto& [name, request] : requests) {
    state.presentHighResolutionDialog(request);
    auditDialog(name, QStringLiteral("gatewayDialog-highResolution"));
    state.cancelHighResolution();
  }
  awaited = 70;
  state.requestWebView2Confirmation(70);
  auditDialog("webview2-confirmation", QStringLiteral("webView2ConfirmationCard"));
  state.declineWebView2();
  environment.setAppearance(ui::Appearance::light);
}

// Home's "Report ready" strip, the card's last band, takes the card's rounded bottom
// corners: its tint stays off the page beside the card's corner.
TEST(HomeReportStrip, TakesTheCardsRoundedCorners) {
  TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::dark);  // the page dark, so the tint would show on it
  ui::SteamGatewayViewState state(std::make_shared<RecordingReleaseNotes>());
  ui::SteamGatewayViewInputs reportReady = readyInputs();
  reportReady.hasPendingSessionScopedReport = true;
  updateWindow(state, reportReady);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(50));
  QQuickItem* strip = findItem(window->contentItem(), [](QQuickItem* item) {
    return item->objectName() == QLatin1String("reportStrip") && item->isVisible();
  });
  ASSERT_NE(strip, nullptr);
  // The window with the strip's tint, then without it: the tint shows inside the strip
  // and leaves the spot just inside the card's rounded corner as it was.
  const QImage with = grab(*window);
  QQuickItem* tint = strip->childItems().value(0);
  ASSERT_NE(tint, nullptr);
  tint->setVisible(false);
  harness.processEventsFor(std::chrono::milliseconds(30));
  const QImage without = grab(*window);
  const QPoint corner = strip->mapToScene(QPointF(2, strip->height() - 2)).toPoint();
  const QPoint inside = strip->mapToScene(QPointF(strip->width() / 2, strip->height() - 4)).toPoint();
  const auto distance = [](QColor x, QColor y) {
    return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue());
  };
  EXPECT_GT(distance(with.pixelColor(inside), without.pixelColor(inside)), 6) << "the strip shows its tint";
  EXPECT_LE(distance(with.pixelColor(corner), without.pixelColor(corner)), 4)
      << "the tint reaches past the card's rounded corner: " << with.pixelColor(corner).name().toStdString()
      << " against " << without.pixelColor(corner).name().toStdString();
  environment.setAppearance(ui::Appearance::light);
  platform::UserDefaults::setStandardForTesting(nullptr);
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
