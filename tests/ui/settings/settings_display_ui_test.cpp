// The signed-in window's Settings page with its display-and-performance section over a
// gateway stand-in (the switch asks, the dialog confirms, the gateway applies or blocks),
// the per-window palette with the signed-out screen and a settings window side by side,
// and the gallery's pictures of the signed-in Settings with the section
// (<build>/ui-gallery/settings-signed-in-display-{light,dark,ja-light}.png).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqml.h>

#include "account/KelmarAccountProfile.h"
#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/SignInScreenHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"
#include "ui/design/QmlBridge.h"
#include "ui/design/WindowAppearance.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/settings/HighResolutionSectionModel.h"
#include "ui/settings/SettingsPageModel.h"
#include "ui/settings/SettingsTestDefaults.h"

namespace kelmar::testing {
namespace {

using Answer = ui::HighResolutionSwitch::BlockAnswer;

QColor paletteColour(const ui::DynamicColor& member, ui::Appearance appearance) {
  const ui::Rgba c = member.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

using Defaults = SettingsDefaultsTest;

// The signed-in window showing its Settings section, over a gateway stand-in that answers
// checks and applies when the test says and writes the preference on an unblocked apply,
// as the gateway model does.
class SignedInSettings : public Defaults {
 protected:
  struct Given {
    bool check = true;
    bool setHighResolution = true;
    bool setMSync = true;
  };

  ui::SteamGatewayViewActions actions(Given given) {
    ui::SteamGatewayViewActions a;
    if (given.check) a.checkHighResolutionBlock = [this](Answer answer) { checks.push_back(std::move(answer)); };
    const auto applying = [this](const char* key) {
      return [this, key](bool on, Answer answer) {
        applies.push_back([this, key, on, answer](std::optional<std::string> block) {
          if (!block) defaults_.set(key, on);
          answer(block);
        });
      };
    };
    if (given.setHighResolution) a.onSetHighResolution = applying("kelmar.highResolutionMode");
    if (given.setMSync) a.onSetMSync = applying("kelmar.msyncMode");
    return a;
  }

  void open(Given given, ui::SteamGatewayViewInputs inputs = {}, QSize size = QSize(1180, 760)) {
    state = std::make_unique<ui::SteamGatewayViewState>(notes);
    state->update(std::move(inputs), actions(given));
    if (auto* section = state->displaySection()) section->setPrefix(dir_ / "prefix");
    state->selectSection(QStringLiteral("settings"));
    page = qobject_cast<QQuickItem*>(harness_.load(
        QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
        {{"view", QVariant::fromValue<QObject*>(state.get())}}));
    ASSERT_NE(page, nullptr);
    page->setSize(size);
    window = harness_.show(page);
    ASSERT_NE(window, nullptr);
    window->resize(size);
    harness_.processEventsFor(std::chrono::milliseconds(50));
  }

  QQuickItem* find(const QString& name, QQuickItem* root = nullptr) {
    return findItem(root ? root : window->contentItem(),
                    [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
  }
  QQuickItem* toggle(const char* row) {
    QQuickItem* item = find(QString::fromLatin1(row));
    return item ? find(QStringLiteral("toggle"), item) : nullptr;
  }
  QQuickItem* dialog() { return find(QStringLiteral("gatewayDialog-highResolution")); }
  // The dialog closed and its fade ended, so the page takes clicks again.
  bool dialogGone() { return harness_.waitFor([&] { return dialog() == nullptr; }); }
  QString dialogText(const char* name) {
    QQuickItem* item = dialog() ? find(QString::fromLatin1(name), dialog()) : nullptr;
    return item ? item->property(std::string(name) == "title" ? "text" : "title").toString() : QString();
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    harness_.processEventsFor(std::chrono::milliseconds(20));
  }

  std::shared_ptr<RecordingReleaseNotes> notes = std::make_shared<RecordingReleaseNotes>();
  std::unique_ptr<ui::SteamGatewayViewState> state;
  QQuickItem* page = nullptr;
  QQuickWindow* window = nullptr;
  std::vector<Answer> checks;
  std::vector<std::function<void(std::optional<std::string>)>> applies;
};

TEST_F(SignedInSettings, TheSectionShowsOnlyWhenTheGatewaySuppliesAllThreeActions) {
  const struct {
    const char* name;
    Given given;
    bool shown;
  } cases[] = {
      {"all three", {}, true},
      {"no block check", {false, true, true}, false},
      {"no high-resolution apply", {true, false, true}, false},
      {"no MSync apply", {true, true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.given);
    ASSERT_NE(find(QStringLiteral("sectionPage-settings")), nullptr);
    EXPECT_EQ(find(QStringLiteral("displaySection")) != nullptr, c.shown);
    EXPECT_EQ(find(QStringLiteral("highResolutionRow")) != nullptr, c.shown);
    window->hide();
  }
}

TEST_F(SignedInSettings, TheSwitchAsksThenTheDialogConfirmsAndTheGatewayApplies) {
  ui::SteamGatewayViewInputs running;
  running.steamState = core::SteamGatewaySteamState::running;
  open({}, running);
  QQuickItem* highResolution = toggle("highResolutionRow");
  ASSERT_NE(highResolution, nullptr);
  EXPECT_FALSE(highResolution->property("checked").toBool());

  click(highResolution);
  ASSERT_EQ(checks.size(), 1u) << "a flip asks the gateway first";
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(highResolution->property("enabled").toBool()) << "both switches wait for the answer";
  click(toggle("msyncRow"));
  EXPECT_EQ(checks.size(), 1u) << "a flip during the check is dropped";
  checks[0](std::nullopt);
  harness_.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialogText("title"), QStringLiteral("Turn on high-resolution mode?"));
  EXPECT_EQ(dialogText("confirmButton"), QStringLiteral("Turn On and Restart Steam"));
  EXPECT_FALSE(highResolution->property("checked").toBool()) << "asking writes nothing";
  EXPECT_FALSE(defaults_.boolean("kelmar.highResolutionMode").has_value());

  click(find(QStringLiteral("confirmButton"), dialog()));
  EXPECT_FALSE(state->highResolutionPresented()) << "the dialog closes before the change is applied";
  ASSERT_EQ(applies.size(), 1u);
  applies[0](std::nullopt);
  harness_.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(defaults_.boolean("kelmar.highResolutionMode"), true);
  EXPECT_TRUE(highResolution->property("checked").toBool()) << "the switch shows the written preference";
  ASSERT_TRUE(dialogGone());

  // A block found at apply time opens the dialog again, as the blocked one.
  click(toggle("msyncRow"));
  ASSERT_EQ(checks.size(), 2u);
  checks[1](std::nullopt);
  harness_.processEventsFor(std::chrono::milliseconds(20));
  click(find(QStringLiteral("confirmButton"), dialog()));
  ASSERT_EQ(applies.size(), 2u);
  applies[1](std::string("gameRunning"));
  harness_.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialogText("title"), QStringLiteral("Can't change this now"));
  EXPECT_EQ(find(QStringLiteral("confirmButton"), dialog()), nullptr);
  EXPECT_EQ(dialogText("cancelButton"), QStringLiteral("OK"));
  EXPECT_FALSE(defaults_.boolean("kelmar.msyncMode").has_value());
  click(find(QStringLiteral("cancelButton"), dialog()));
  ASSERT_TRUE(dialogGone());

  // A block at the check: the blocked dialog straight away, nothing to apply.
  click(toggle("msyncRow"));
  ASSERT_EQ(checks.size(), 3u);
  checks[2](std::string("steamBusy"));
  harness_.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(find(QStringLiteral("confirmButton"), dialog()), nullptr);
  click(find(QStringLiteral("cancelButton"), dialog()));
  EXPECT_EQ(applies.size(), 2u);
  EXPECT_FALSE(toggle("msyncRow")->property("checked").toBool());
}

TEST_F(SignedInSettings, TheClosedDialogFadesOutShowingItsLastTextsUnlessMotionIsReduced) {
  using Request = ui::HighResolutionDialogRequest;
  const Request request{"r1", Request::Kind::confirm, Request::Setting::msync, true, false, "", {}};
  ui::DesignEnvironment::instance().setReduceMotion(false);
  open({});
  state->presentHighResolutionDialog(request);
  harness_.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(dialog(), nullptr);
  state->cancelHighResolution();
  // Before any event is handled: still drawn, with its texts, on its way out.
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialogText("title"), QStringLiteral("Turn on MSync?"));
  EXPECT_FALSE(dialog()->property("appeared").toBool());
  EXPECT_TRUE(dialogGone());

  ui::DesignEnvironment::instance().setReduceMotion(true);
  state->presentHighResolutionDialog(request);
  harness_.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(dialog(), nullptr);
  state->cancelHighResolution();
  EXPECT_EQ(dialog(), nullptr) << "with reduced motion it goes at once";
}

TEST_F(SignedInSettings, GalleryRendersTheSignedInSettingsWithTheSectionInBothAppearances) {
  ui::SteamGatewayViewInputs signedIn;
  signedIn.accountSnapshot = account::KelmarAccountSnapshot::signedIn(
      account::KelmarAccountProfile("u1", "Ada Lovelace", "ada@example.com", account::KelmarAccountProvider::email, true));
  const auto folder = binaryDir() / "ui-gallery";
  const struct {
    const char* file;
    const char* appearance;
    const char* language;
  } pictures[] = {
      {"settings-signed-in-display-light.png", "light", "en"},
      {"settings-signed-in-display-dark.png", "dark", "en"},
      {"settings-signed-in-display-ja-light.png", "light", "ja"},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.file);
    choose(picture.appearance, picture.language);
    open({}, signedIn, QSize(1180, 1120));
    ASSERT_NE(find(QStringLiteral("displaySection")), nullptr);
    ASSERT_NE(find(QStringLiteral("accountCard")), nullptr);
    harness_.processEventsFor(std::chrono::milliseconds(400));
    ASSERT_FALSE(grabToPng(*window, folder / picture.file).isNull());
    window->hide();
  }
}

// Each window has its own palette: the signed-out screen keeps its window light while a
// settings window beside it follows the setting.
class SettingsWindows : public Defaults {
 protected:
  static ui::KelmarDesignQml* palette(QObject* object) {
    return qobject_cast<ui::KelmarDesignQml*>(qmlAttachedPropertiesObject<ui::KelmarDesignType>(object));
  }
  static QColor background(QObject* object) { return palette(object)->background(); }
};

TEST_F(SettingsWindows, TheSignedOutMainWindowStaysLightWhileTheSettingsWindowTurnsDark) {
  FakeAuthScreenRequests shell;
  auto signIn = std::make_unique<ShownSignInScreen>(harness_, shell);
  ASSERT_NE(signIn->screen, nullptr);
  auto* settings = qobject_cast<QQuickItem*>(harness_.loadModuleFile(QStringLiteral("settings/SettingsPage.qml")));
  ASSERT_NE(settings, nullptr);
  QQuickWindow* settingsWindow = harness_.show(settings);
  ASSERT_NE(settingsWindow, nullptr);
  const QColor light = paletteColour(ui::KelmarDesign::background(), ui::Appearance::light);
  const QColor dark = paletteColour(ui::KelmarDesign::background(), ui::Appearance::dark);
  EXPECT_EQ(settings->property("color").value<QColor>(), light);

  settings->findChild<ui::SettingsPageModel*>()->setAppearance(QStringLiteral("dark"));
  EXPECT_EQ(settings->property("color").value<QColor>(), dark) << "the settings window follows the choice at once";
  EXPECT_EQ(background(signIn->screen.get()), light) << "the sign-in screen keeps its window light";
  EXPECT_EQ(ui::WindowAppearance::of(signIn->window.get())->appearance(), ui::Appearance::light);
  EXPECT_EQ(ui::WindowAppearance::of(settingsWindow)->appearance(), ui::Appearance::dark);

  // Once the sign-in screen goes, its window follows the setting too.
  QObject* windowColour = signIn->window->contentItem();
  signIn->screen.reset();
  EXPECT_EQ(background(windowColour), dark);

  settings->findChild<ui::SettingsPageModel*>()->setAppearance(QStringLiteral("light"));
  EXPECT_EQ(settings->property("color").value<QColor>(), light);
  EXPECT_EQ(background(windowColour), light);
}

TEST_F(SettingsWindows, AForceMovesWithItsScreenAndADrawingFollowsItsWindow) {
  defaults_.set("kelmar.appearance", "dark");
  ui::DesignEnvironment::instance().reload();
  auto forcing = harness_.createPage(
      QStringLiteral("Rectangle { objectName: \"forcing\"; anchors.fill: parent; color: KelmarDesign.background;"
                     " Component.onCompleted: KelmarEnvironment.forceAppearance(\"light\") }"),
      200, 100, QStringLiteral("ForcingProbe.qml"));
  auto plain = harness_.createPage(
      QStringLiteral("Rectangle { objectName: \"plain\"; anchors.fill: parent; color: KelmarDesign.background }"), 200,
      100, QStringLiteral("PlainProbe.qml"));
  ASSERT_TRUE(forcing && plain);
  QQuickWindow* first = harness_.show(forcing.get());
  QQuickWindow* second = harness_.show(plain.get());
  ASSERT_TRUE(first && second);
  auto* forcer = findItem(qobject_cast<QQuickItem*>(forcing.get()), [](QQuickItem* i) { return i->objectName() == "forcing"; });
  auto* drawing = findItem(qobject_cast<QQuickItem*>(plain.get()), [](QQuickItem* i) { return i->objectName() == "plain"; });
  ASSERT_TRUE(forcer && drawing);
  const QColor light = paletteColour(ui::KelmarDesign::background(), ui::Appearance::light);
  const QColor dark = paletteColour(ui::KelmarDesign::background(), ui::Appearance::dark);
  EXPECT_EQ(forcer->property("color").value<QColor>(), light);
  EXPECT_EQ(drawing->property("color").value<QColor>(), dark);

  // A drawing moved into the forced window takes that window's appearance.
  drawing->setParentItem(first->contentItem());
  EXPECT_EQ(drawing->property("color").value<QColor>(), light);
  // The forcing screen moved to the other window takes its force along.
  drawing->setParentItem(second->contentItem());
  forcer->setParentItem(second->contentItem());
  EXPECT_EQ(ui::WindowAppearance::of(first)->appearance(), ui::Appearance::dark);
  EXPECT_EQ(ui::WindowAppearance::of(second)->appearance(), ui::Appearance::light);
  EXPECT_EQ(drawing->property("color").value<QColor>(), light);
  // Its release frees the window.
  QMetaObject::invokeMethod(qmlAttachedPropertiesObject<ui::DesignEnvironmentType>(forcer), "releaseForcedAppearance");
  EXPECT_EQ(drawing->property("color").value<QColor>(), dark);
}

}  // namespace
}  // namespace kelmar::testing
