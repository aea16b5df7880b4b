// The shell's quit paths end the event loop even though the main window refuses to
// close (it hides instead), and a hidden window comes back on demand.
#include <gtest/gtest.h>

#include <csignal>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "app/ApplicationShell.h"
#include "ui/QmlHarness.h"

namespace kelmar::app {
namespace {

// What ends the loop, given the shown main window.
struct QuitPath {
  const char* name;
  bool closeWindowFirst;
  void (*request)(QQuickWindow& window);
};

void PrintTo(const QuitPath& path, std::ostream* out) { *out << path.name; }

void pressCtrlQ(QQuickWindow& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }
void sendSigterm(QQuickWindow&) { ::raise(SIGTERM); }
void sendSigint(QQuickWindow&) { ::raise(SIGINT); }

class ShellQuit : public ::testing::TestWithParam<QuitPath> {
 protected:
  testing::QmlHarness harness;
};

TEST_P(ShellQuit, EndsTheEventLoopWithStatusZero) {
  const QuitPath path = GetParam();
  ApplicationShell shell(harness.engine());
  ASSERT_TRUE(shell.showMainWindow());
  QQuickWindow* window = shell.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  if (path.closeWindowFirst) {
    window->close();
    ASSERT_TRUE(harness.waitFor([&] { return !window->isVisible(); }));
    // A hidden window cannot take a key press; bring it back as the user would.
    if (path.request == &pressCtrlQ) {
      ASSERT_TRUE(shell.showMainWindow());
      ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
  }

  QTimer::singleShot(0, window, [&] { path.request(*window); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });  // 2: the quit never came
  EXPECT_EQ(QGuiApplication::exec(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShellQuit,
                         ::testing::Values(QuitPath{"CtrlQ", false, &pressCtrlQ},
                                           QuitPath{"CtrlQAfterClose", true, &pressCtrlQ},
                                           QuitPath{"Sigterm", false, &sendSigterm},
                                           QuitPath{"SigtermWhileHidden", true, &sendSigterm},
                                           QuitPath{"Sigint", false, &sendSigint}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationShell, ShowMainWindowReusesTheHiddenWindow) {
  testing::QmlHarness harness;
  ApplicationShell shell(harness.engine());
  EXPECT_EQ(shell.mainWindow(), nullptr);
  ASSERT_TRUE(shell.showMainWindow());
  QQuickWindow* first = shell.mainWindow();
  ASSERT_TRUE(harness.waitFor([&] { return first->isExposed(); }));

  first->close();
  ASSERT_TRUE(harness.waitFor([&] { return !first->isVisible(); }));
  ASSERT_TRUE(shell.showMainWindow());
  EXPECT_EQ(shell.mainWindow(), first);
  EXPECT_TRUE(harness.waitFor([&] { return first->isExposed(); }));
}

}  // namespace
}  // namespace kelmar::app
