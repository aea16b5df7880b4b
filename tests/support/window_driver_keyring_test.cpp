// The window driver on a real window of the session's X display (xcb, not offscreen):
// it finds controls by accessible name across the main window, its overlay and a second
// top-level window, refuses a name two controls carry, clicks with the pointer moved
// there (scrolled into view first), types per character into the focused field, finds again after the tree
// is rebuilt, shows a control in view once its fade ends, bounds its waits and writes
// numbered screenshots.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include "support/TestSupport.h"
#include "support/WindowDriver.h"

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Drawn by Qt Quick's software renderer, as every other window test: no GL driver is
    // loaded, whose allocations outlive its unloading and read as leaks.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "window_driver_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    driver_ = std::make_unique<WindowDriver>(shots_.path() / "ui-road", 5s);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->load(QUrl::fromLocalFile(
        QString::fromStdString((sourceDir() / "tests/support/qml/WindowDriverProbe.qml").string())));
    ASSERT_EQ(engine_->rootObjects().size(), 1);
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().front());
    ASSERT_TRUE(window_);
    ASSERT_TRUE(driver_->waitUntil([&] { return window_->isExposed(); }, 10s, "the probe is exposed"));
  }

  void TearDown() override {
    engine_.reset();
    driver_.reset();
    app_.reset();
  }

  QVariant property(const char* name) const { return window_->property(name); }
  void set(const char* name, const QVariant& value) { window_->setProperty(name, value); }

  TempDir shots_;
  std::unique_ptr<QGuiApplication> app_;
  std::unique_ptr<WindowDriver> driver_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

TEST_F(WindowDriverTest, FindsVisibleEnabledControlsByNameOnce) {
  struct Case {
    const char* name;
    size_t count;
  };
  // A button's own label repeats its name and is part of it; hidden and disabled
  // controls are not there for a person.
  for (const Case& c : std::vector<Case>{{"Count", 1}, {"Entry", 1}, {"Hover target", 1}, {"Hidden", 0},
                                         {"Disabled", 0}, {"Twin", 0}, {"Panel action", 0}})
    EXPECT_EQ(driver_->findAll(c.name).size(), c.count) << c.name;
}

TEST_F(WindowDriverTest, TwoControlsOfOneNameFailTheTest) {
  set("twinsShown", true);
  ASSERT_TRUE(driver_->waitUntil([&] { return driver_->findAll("Twin").size() == 2; }, 5s, "the twins show"));
  QQuickItem* found = nullptr;
  EXPECT_NONFATAL_FAILURE(found = driver_->waitFor("Twin"), "2 controls are named \"Twin\"");
  EXPECT_EQ(found, nullptr);
  bool clicked = true;
  EXPECT_NONFATAL_FAILURE(clicked = driver_->click("Twin"), "2 controls are named \"Twin\"");
  EXPECT_FALSE(clicked);
}

TEST_F(WindowDriverTest, WaitsAreBounded) {
  QQuickItem* found = nullptr;
  EXPECT_NONFATAL_FAILURE(found = driver_->waitFor("Nothing of that name", 200ms),
                          "no control named \"Nothing of that name\" within 200 ms");
  EXPECT_EQ(found, nullptr);
  bool held = true;
  EXPECT_NONFATAL_FAILURE(held = driver_->waitUntil([] { return false; }, 100ms, "never"), "never");
  EXPECT_FALSE(held);
}

TEST_F(WindowDriverTest, ClicksTheControlsCentre) {
  ASSERT_TRUE(driver_->click("Count"));
  ASSERT_TRUE(driver_->waitUntil([&] { return property("clicks").toInt() == 1; }, 5s, "one click counted"));
}

TEST_F(WindowDriverTest, ScrollsARowIntoViewBeforeClickingIt) {
  const auto row = driver_->findAll("Row 9");
  ASSERT_EQ(row.size(), 1u);
  ASSERT_GT(row.front().item->mapToScene(QPointF(0, 0)).y(), window_->height()) << "the row lies below the window";
  ASSERT_TRUE(driver_->click("Row 9"));
  EXPECT_TRUE(driver_->waitUntil([&] { return property("lastRow").toInt() == 9; }, 5s, "the hidden row took the click"))
      << property("lastRow").toInt();
}

TEST_F(WindowDriverTest, ShowsAControlInViewAndSettled) {
  // A row below its list's view is scrolled to.
  ASSERT_TRUE(driver_->show("Row 9", 5s));
  const auto row = driver_->findAll("Row 9");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_LE(row.front().item->mapToScene(QPointF(0, row.front().item->height())).y(), window_->height());
  // A control is found from its fade's first frame, and shown only once the fade ends.
  set("fadeShown", true);
  ASSERT_TRUE(driver_->waitFor("Fading in"));
  ASSERT_TRUE(driver_->show("Fading in", 5s));
  EXPECT_EQ(driver_->findAll("Fading in").front().item->parentItem()->opacity(), 1.0);
  bool shown = true;
  EXPECT_NONFATAL_FAILURE(shown = driver_->show("Nothing of that name", 100ms), "no control named");
  EXPECT_FALSE(shown);
}

TEST_F(WindowDriverTest, TypesEachCharacterIntoTheFocusedField) {
  const QString text = QString::fromUtf8("road@example.com Ünïcode 日本");
  ASSERT_TRUE(driver_->typeInto("Entry", text));
  EXPECT_TRUE(driver_->waitUntil([&] { return property("typed").toString() == text; }, 5s, "the text arrived"))
      << property("typed").toString().toStdString();
}

TEST_F(WindowDriverTest, ReachesTheOverlayAndOtherWindows) {
  ASSERT_TRUE(driver_->click("Open popup"));
  ASSERT_TRUE(driver_->click("Close popup"));
  EXPECT_TRUE(driver_->waitUntilGone("Close popup", 5s));
  set("panelShown", true);
  ASSERT_TRUE(driver_->click("Panel action"));
  EXPECT_TRUE(driver_->waitUntil([&] { return property("clicks").toInt() == 100; }, 5s, "the panel's click counted"));
}

TEST_F(WindowDriverTest, FindsAgainAfterTheTreeIsRebuilt) {
  QPointer<QQuickItem> original = driver_->waitFor("Original");
  ASSERT_TRUE(original);
  ASSERT_TRUE(driver_->click("Rebuild"));
  ASSERT_TRUE(driver_->waitFor("Rebuilt"));
  EXPECT_TRUE(driver_->findAll("Original").empty());
  EXPECT_TRUE(driver_->waitUntil([&] { return original.isNull(); }, 5s, "the old control is gone"));
  ASSERT_TRUE(driver_->click("Rebuilt"));
}

TEST_F(WindowDriverTest, ScreenshotsAreNumberedPerStep) {
  set("panelShown", true);
  ASSERT_TRUE(driver_->waitFor("Panel action"));
  const fs::path first = driver_->screenshot("start", "Panel action");
  const fs::path second = driver_->screenshot("next", "Count");
  EXPECT_EQ(first, shots_.path() / "ui-road/01-start.png");
  EXPECT_EQ(second, shots_.path() / "ui-road/02-next.png");
  const QImage image(QString::fromStdString(first.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), window_->size() * window_->devicePixelRatio());
  // The probe's white background at a corner no control covers.
  EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor("#ffffff"));
  // The second window gets a file of its own, with its dark fill.
  const QImage panel(QString::fromStdString((shots_.path() / "ui-road/01-start-1.png").string()));
  ASSERT_FALSE(panel.isNull());
  EXPECT_EQ(panel.pixelColor(panel.width() - 2, panel.height() - 2), QColor("#202020"));
}

// A step's picture waits for the control that names it to end its fade: asked for in
// the fade's first frame, it shows the control fully there.
TEST_F(WindowDriverTest, AScreenshotSettlesItsControlFirst) {
  set("fadeShown", true);
  ASSERT_TRUE(driver_->waitFor("Fading in"));
  ASSERT_LT(driver_->findAll("Fading in").front().item->parentItem()->opacity(), 1.0) << "found mid-fade";
  const fs::path shot = driver_->screenshot("faded-in", "Fading in");
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_EQ(driver_->findAll("Fading in").front().item->parentItem()->opacity(), 1.0) << "taken mid-fade";
  // Nor while a smaller text of the window still fades in after it.
  auto* caption = window_->findChild<QQuickItem*>("lateCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->opacity(), 1.0) << "taken while the caption faded in";
  // A control not there fails the step, and the picture is still written.
  fs::path missing;
  EXPECT_NONFATAL_FAILURE(missing = driver_->screenshot("missing", "Nothing of that name"), "no control named");
  EXPECT_TRUE(fs::exists(missing));
}

}  // namespace
}  // namespace kelmar::testing
