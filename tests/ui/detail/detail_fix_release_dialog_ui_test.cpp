// The fix release dialog on its own: Escape and a click beside the sheet cancel once,
// Return confirms nothing, "Change Anyway" confirms once; the gallery's pictures in both
// appearances and in German, whose texts run widest.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <string>

#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using namespace std::chrono;

QUrl galleryFile() {
  return QUrl::fromLocalFile(
      QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "FixReleaseDialogGallery.qml").string()));
}

// Looks an item up by its QML objectName, so renaming one there breaks these tests.
QQuickItem* named(QObject* root, const char* name) {
  return findItem(qobject_cast<QQuickItem*>(root), [&](QQuickItem* i) { return i->objectName() == name; });
}

// The dialog only emits its signals and stays open, so one instance takes all the inputs in turn.
// The spies are not cleared in between, which makes the counts running totals.
TEST(FixReleaseDialog, AnswersOncePerInputAndReturnConfirmsNothing) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QObject* dialog = harness.load(galleryFile());
  ASSERT_NE(dialog, nullptr);
  QQuickWindow* window = harness.show(dialog);
  ASSERT_NE(window, nullptr);
  // Key events go to the item with focus, so without this the Return and Escape checks would not
  // be sure to reach the dialog.
  named(dialog, "fixReleaseDialog")->forceActiveFocus();
  // The object is known here only as a QObject, so the signals are named as text and looked up at
  // run time.
  QSignalSpy confirmed(dialog, SIGNAL(confirmed()));
  QSignalSpy cancelled(dialog, SIGNAL(cancelled()));

  QTest::keyClick(window, Qt::Key_Return);
  // Qt tells the keypad's Enter from the main Return key, so both are tried.
  QTest::keyClick(window, Qt::Key_Enter);
  EXPECT_EQ(confirmed.count(), 0);
  EXPECT_EQ(cancelled.count(), 0);
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 1);
  // The dimmed backdrop beside the sheet.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_EQ(cancelled.count(), 2);
  auto* confirm = named(dialog, "confirmButton");
  ASSERT_NE(confirm, nullptr);
  EXPECT_GE(confirm->width(), 344);
  EXPECT_GE(named(dialog, "cancelButton")->width(), 344);
  // The click is sent in window coordinates, so the button's centre is mapped from its own
  // coordinates first.
  QTest::mouseClick(window, Qt::LeftButton, {}, confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
  EXPECT_EQ(confirmed.count(), 1);
  // Still 2: confirming must not also count as a cancel.
  EXPECT_EQ(cancelled.count(), 2);
}

TEST(KelmarGallery, RendersTheFixReleaseDialog) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  const auto folder = binaryDir() / "ui-gallery";
  LanguageScope chosen;
  // The language is chosen before the dialog is loaded, and each pass loads a new one.
  for (const char* language : {"en", "de"}) {
    chosen.choose(language);
    QObject* dialog = harness.load(galleryFile());
    ASSERT_NE(dialog, nullptr);
    QQuickWindow* window = harness.show(dialog);
    ASSERT_NE(window, nullptr);
    harness.processEventsFor(milliseconds(150));
    if (std::string(language) == "de") {
      // A long title wraps and pushes the buttons down, inside the window.
      auto* cancel = named(dialog, "cancelButton");
      ASSERT_NE(cancel, nullptr);
      EXPECT_LT(cancel->mapToScene(QPointF(0, cancel->height())).y(), window->height());
      EXPECT_FALSE(grabToPng(*window, folder / "fix-release-dialog-de.png").isNull());
      // German gets the one light picture; the dark picture and the corner checks belong to the
      // English pass.
      continue;
    }
    const QImage light = grabToPng(*window, folder / "fix-release-dialog-light.png");
    ASSERT_FALSE(light.isNull());
    expectSheetTopCornersRound(qobject_cast<QQuickItem*>(dialog), light, "light");
    // The open dialog is switched, not loaded again, so the dark picture also depends on the
    // change reaching a dialog already on screen. The wait gives it time to be drawn.
    environment.setAppearance(ui::Appearance::dark);
    harness.processEventsFor(milliseconds(150));
    const QImage dark = grabToPng(*window, folder / "fix-release-dialog-dark.png");
    ASSERT_FALSE(dark.isNull());
    expectSheetTopCornersRound(qobject_cast<QQuickItem*>(dialog), dark, "dark");
    // The appearance is shared by the whole process, so it goes back to light before the German
    // pass.
    environment.setAppearance(ui::Appearance::light);
    window->hide();
  }
}

}  // namespace
}  // namespace kelmar::testing
