// The shell's quit paths end the event loop even though the main window refuses to
// close (it hides instead), a hidden window comes back on demand, and the window
// opens on the checking gate before the sign-in route.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "account/KelmarServiceConfiguration.h"
#include "app/ApplicationShell.h"
#include "app/ShellViewModels.h"
#include "app/UnreachableService.h"
#include "account/AuthSessionStore.h"
#include "app/RuntimeGatewayContainer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "net/URL.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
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

// The gateway the composition root makes reads the toolkit chosen in the settings (the
// external runtime search starts there).
TEST(ShellCompositionRoot, TheGatewayReadsTheToolkitChosenInTheSettings) {
  struct NoSession : account::AuthSessionStoring {
    std::optional<account::AuthSession> load() override { return std::nullopt; }
    void save(const account::AuthSession&) override {}
    void clear() override {}
  };
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp.path() / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  defaults.set(RuntimeGatewayContainerViewModel::kSelectedGPTKAppPathKey, "/Applications/Game Porting Toolkit.app");
  {
    auto model = ShellCompositionRoot::gatewayFactory(std::make_shared<NoSession>())({});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->selectedGPTKAppPath(), "/Applications/Game Porting Toolkit.app");
    defaults.remove(RuntimeGatewayContainerViewModel::kSelectedGPTKAppPathKey);
    EXPECT_EQ(model->selectedGPTKAppPath(), "");
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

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

// The start as main wires it, in an empty home with the service unreachable: the
// checking gate covers the window until the forced-update check gives up, then the
// sign-in route shows with no gate over it.
TEST(ApplicationShell, StartsOnTheCheckingGateThenShowsSignIn) {
  testing::QmlHarness harness;
  const testing::UnreachableService unreachable;
  {
    ShellCompositionRoot root(ShellCompositionRoot::makeServices());
    ApplicationShell shell(harness.engine(), &root);
    ASSERT_TRUE(shell.showMainWindow());
    QQuickItem* content = shell.mainWindow()->contentItem();
    const auto gate = [&] {
      return testing::findItem(content, [](QQuickItem* item) { return item->objectName() == QLatin1String("statusLine"); });
    };
    const auto signIn = [&] {
      return testing::findItem(content, [](QQuickItem* item) { return item->objectName() == QLatin1String("authScreen"); });
    };
    EXPECT_NE(gate(), nullptr) << "the window opens on the checking gate";
    EXPECT_EQ(signIn(), nullptr) << "no route content before the checks pass";
    EXPECT_TRUE(harness.waitFor([&] { return signIn() != nullptr && gate() == nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(root.rootModel()->route(), QStringLiteral("signedOut"));
  }
}

}  // namespace
}  // namespace kelmar::app
