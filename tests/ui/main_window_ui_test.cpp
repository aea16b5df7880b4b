// The main window as the application shows it: its first frame, its tree laid out at
// the window's size before it is shown, hiding on close without quitting, Ctrl+Q
// quitting, and Ctrl+, opening the settings window (made then), whose page is the
// signed-out Settings page on the shared defaults.
#include <gtest/gtest.h>

#include <filesystem>

#include <QPointer>
#include <QStringList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <QSignalSpy>

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/ReadQmlFiles.h"
#include "ui/UiModule.h"
#include "ui/design/SharedPicture.h"
#include "ui/design/TolmItems.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::testing {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject* root = harness.load(ui::mainWindowUrl());
    ASSERT_NE(root, nullptr);
    window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr) << "MainWindow.qml must be a window";
    ASSERT_EQ(harness.show(window), window);
    QObject::connect(&harness.engine(), &QQmlEngine::quit, [this] { ++quitRequests; });
  }

  QmlHarness harness;
  QQuickWindow* window = nullptr;
  int quitRequests = 0;
};

TEST_F(MainWindowTest, FirstFrameGrabsToPngAtTheMinimumSize) {
  const auto path = binaryDir() / "ui-grabs" / "MainWindow.png";
  std::filesystem::remove(path);
  const QImage image = grabToPng(*window, path);
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(window->minimumSize(), QSize(1180, 760));
  // Grabs are in device pixels; the offscreen screen has a ratio of 1.
  EXPECT_EQ(image.size(), QSize(1180, 760));
  EXPECT_EQ(window->title(), QStringLiteral("Kelmar"));
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndKeepsTheApplication) {
  QPointer<QQuickWindow> guard(window);
  window->close();
  harness.processEventsFor(std::chrono::milliseconds(50));
  ASSERT_FALSE(guard.isNull()) << "the window must survive being closed";
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(quitRequests, 0);

  // It comes back as it was.
  window->show();
  EXPECT_TRUE(harness.waitFor([&] { return window->isExposed(); }));
}

TEST_F(MainWindowTest, CtrlQAsksTheApplicationToQuit) {
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(harness.waitFor([&] { return quitRequests > 0; }));
  EXPECT_EQ(quitRequests, 1);
}

// Before the window system reports any size, the tree already has the window's: the
// gate's full-window ground is sized and its picture on its way while the window is
// made, rather than only from the first frame on.
TEST(MainWindowStart, TheTreeHasTheWindowsSizeBeforeTheWindowIsShown) {
  QmlHarness harness;
  const int heldBefore = ui::SharedPicture::heldCount();
  auto* window = qobject_cast<QQuickWindow*>(harness.load(ui::mainWindowUrl()));
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(window->isVisible());
  QQuickItem* ground = findItem(window->contentItem(),
                                [](QQuickItem* item) { return qobject_cast<ui::KelmarBrandGround*>(item) != nullptr; });
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->size(), QSizeF(1180, 760));
  EXPECT_GT(ui::SharedPicture::heldCount(), heldBefore);
}

TEST(MainWindowSettings, CtrlCommaOpensTheSignedOutSettingsPageOnTheSharedDefaults) {
  TempDir dir;
  platform::UserDefaults defaults(dir / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  {
    QmlHarness harness;
    ReadQmlFiles read(harness.engine());
    auto* window = qobject_cast<QQuickWindow*>(harness.load(ui::mainWindowUrl()));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(harness.show(window), window);
    EXPECT_EQ(read.matching(QStringLiteral("/settings/SettingsPage.qml")), QStringList())
        << "the settings page is read when its window first opens";
    EXPECT_EQ(read.modulesMatching(QStringLiteral("/QtQuick/Controls/")), QStringList())
        << "the controls' module is read with the first screen that uses it";
    EXPECT_EQ(window->findChild<QQuickWindow*>(QStringLiteral("settingsWindow")), nullptr)
        << "the settings window is made when it is first asked for";
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    auto* settings = window->findChild<QQuickWindow*>(QStringLiteral("settingsWindow"));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return settings->isExposed(); }));
    EXPECT_EQ(settings->size(), QSize(760, 680));
    EXPECT_EQ(settings->transientParent(), window);
    // Named apart from the main window ("Kelmar"), as the platform names a settings window.
    EXPECT_EQ(settings->title(), QStringLiteral("Kelmar Settings"));
    auto named = [&](const char* name) {
      return findItem(settings->contentItem(),
                      [&](QQuickItem* item) { return item->objectName() == QLatin1String(name) && item->isVisible(); });
    };
    ASSERT_NE(named("appearanceControl"), nullptr);
    EXPECT_EQ(read.matching(QStringLiteral("/settings/SettingsPage.qml")).size(), 1);
    EXPECT_FALSE(read.modulesMatching(QStringLiteral("/QtQuick/Controls/")).isEmpty());
    EXPECT_EQ(named("accountCard"), nullptr);
    EXPECT_EQ(named("displaySection"), nullptr);

    // Its switch writes the shared default and tells every page; a write made elsewhere
    // shows in it.
    QSignalSpy told(&ui::SettingsDefaultsNotice::instance(), &ui::SettingsDefaultsNotice::advancedModeChanged);
    QQuickItem* advanced = named("advancedModeRow");
    ASSERT_NE(advanced, nullptr);
    advanced->setProperty("isOn", true);
    EXPECT_EQ(defaults.boolean("kelmar.advancedMode"), std::optional<bool>(true));
    EXPECT_EQ(told.count(), 1);
    ui::SettingsPageModel::writeAdvancedMode(defaults, false);
    harness.processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(named("advancedModeRow")->property("isOn").toBool());

    // Closed by keys: Escape with the language list open closes only the list; then
    // Escape closes the window, and so does Ctrl+W once it is open again.
    auto* picker = findItem(settings->contentItem(), [](QQuickItem* item) { return item->inherits("QQuickComboBox"); });
    ASSERT_NE(picker, nullptr);
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    picker->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(settings, Qt::Key_Space);
    QObject* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return popup->property("opened").toBool(); }));
    QTest::keyClick(settings, Qt::Key_Escape);
    ASSERT_TRUE(harness.waitFor([&] { return !popup->property("visible").toBool(); }));
    EXPECT_TRUE(settings->isVisible()) << "Escape closed the window with its popup open";
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(harness.waitFor([&] { return !settings->isVisible(); })) << "Escape does not close the settings window";
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(harness.waitFor([&] { return settings->isVisible() && settings->isExposed(); }));
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(harness.waitFor([&] { return !settings->isVisible(); })) << "Ctrl+W does not close the settings window";
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

}  // namespace
}  // namespace kelmar::testing
