// The window's alerts and confirmation dialogs as the container draws them over a real
// gateway model, at the window's smallest size, in every language and both appearances:
// the failure alert (with its second button) and each confirmation, every text whole,
// inside its parent and drawn, the buttons inside the dialog's margins (pictures of
// Japanese and German to the gallery).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "app/RuntimeGatewayContainer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeEvents.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::app {
namespace {

using gateway::RuntimeGatewayModel;
using gateway::RuntimeGatewayState;

// Raises the container window's dialogs one at a time by setting flags in the gateway model's
// state, and measures what the QML scene then shows. The fixture holds the fakes and a defaults
// file in a temporary directory; makeContainer() wires them into a container view model, and the
// test loads the view over it. Each dialog takes the same path: set its flag, let events run, find
// it by object name, check its buttons, audit its texts, lower the flag. The container borrows the
// fixture's members, so it has to be gone before they are.
struct NoVolumes final : platform::VolumeEvents {
  // The handler is dropped, so no volume event reaches the container during a test.
  platform::NotificationCenter::Token observe(Handler) override { return platform::NotificationCenter::Token([] {}); }
};

class ContainerTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The override is a raw pointer to a fixture member, so TearDown() has to take it back before
    // that member is destroyed.
    platform::UserDefaults::setStandardForTesting(&defaults);
    defaults.set("kelmar.language", GetParam());
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  std::unique_ptr<RuntimeGatewayContainerViewModel> makeContainer() {
    RuntimeGatewayContainerViewModel::Seams seams;
    seams.volumes = &volumes;
    seams.defaults = &defaults;
    seams.releaseNotes = std::make_shared<kelmar::testing::RecordingReleaseNotes>();
    seams.installRosetta = [] {};
    // A default-constructed Connection is connected to nothing, and the callback is discarded:
    // activating the window triggers nothing here.
    seams.observeActivation = [](QObject*, std::function<void()>) { return QMetaObject::Connection(); };
    // The container gets its model through this factory, which captures the fixture. The sessions
    // live in memory, so no real keyring is involved.
    return std::make_unique<RuntimeGatewayContainerViewModel>(
        [this] {
          RuntimeGatewayModel::Services services;
          services.authSessionStore = std::make_shared<gateway::testing::MemorySessionStore>();
          return std::make_unique<RuntimeGatewayModel>(
              std::move(services), gateway::testing::windowTestEnvironment(dir.path(), clock, defaults, quit, [] {}));
        },
        std::move(seams));
  }

  kelmar::testing::TempDir dir;
  // Has to stay below dir, because its initializer already uses the directory's path.
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  kelmar::testing::QmlHarness harness;
  async::ManualClock clock;
  // Reports settled before the call returns, so a quit has nothing to wait for.
  core::AppQuitCoordinator quit{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  NoVolumes volumes;
};

TEST_P(ContainerTexts, EveryAlertAndConfirmationShowsItsTextsWhole) {
  const std::string language = GetParam();
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  QObject* root = harness.loadModuleFile("gateway/RuntimeGatewayContainerView.qml",
                                         {{"container", QVariant::fromValue<QObject*>(container.get())},
                                          {"width", 1180},
                                          {"height", 760}});
  ASSERT_NE(root, nullptr);
  QQuickWindow* window = harness.show(root);
  ASSERT_NE(window, nullptr);
  // isVisible() also takes the parents into account, so a dialog that is loaded but hidden counts
  // as not found.
  const auto find = [&](QQuickItem* root, const QString& name) {
    return kelmar::testing::findItem(root, [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
  };
  const auto shown = [&](const QString& name) { return find(window->contentItem(), name) != nullptr; };
  // The dialog's buttons inside its 22-point margins.
  const auto expectButtonsInside = [&](const QString& name) {
    // A failed ASSERT in this lambda leaves the lambda alone; the test still goes on to the text
    // audit.
    QQuickItem* dialog = find(window->contentItem(), name);
    ASSERT_NE(dialog, nullptr) << name.toStdString();
    QQuickItem* sheet = kelmar::testing::findItem(dialog, [](QQuickItem* i) {
      // QML gives its types generated class names with a suffix after the type's name, hence the
      // comparison by prefix.
      return QString::fromLatin1(i->metaObject()->className()).startsWith("ModalSheetContainer");
    });
    ASSERT_NE(sheet, nullptr);
    // One point of tolerance for rounding: a sheet from 400 to 780 in the scene allows buttons
    // from 421 to 759. Buttons are mapped to the scene too, so both are in the same coordinates.
    const QRectF inner = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height())).adjusted(21, 0, -21, 0);
    for (const char* button : {"alternativeButton", "cancelButton", "confirmButton"}) {
      QQuickItem* b = find(dialog, QString::fromLatin1(button));
      // A dialog need not have all three buttons; an absent or hidden one is skipped.
      if (!b) continue;
      const QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
      EXPECT_TRUE(r.left() >= inner.left() && r.right() <= inner.right())
          << language << " " << name.toStdString() << " " << button << " at " << r.left() << ".." << r.right()
          << " of " << inner.left() << ".." << inner.right();
    }
  };
  // The failure alert, with the offer of a new environment.
  // A real failure's message, in the language of the run (the model hands it translated).
  model.set(&RuntimeGatewayState::failure,
            std::optional<ui::GatewayFailure>(ui::GatewayFailure{
                "f1",
                localization::L10n::tr("Kelmar couldn't close the previous Wine session, so Steam didn't start. Try "
                                       "again. If this keeps happening, restart your computer."),
                false, true}));
  // The failure is set before its flag, so the dialog has its text when it appears.
  model.set(&RuntimeGatewayState::failureDetailsPresented, true);
  harness.processEventsFor(std::chrono::milliseconds(30));
  ASSERT_TRUE(shown(QStringLiteral("gatewayDialog-failure")));
  expectButtonsInside(QStringLiteral("gatewayDialog-failure"));
  kelmar::testing::auditInBothAppearances(harness, *window, language, "failure", {}, "texts-container-failure");
  model.set(&RuntimeGatewayState::failureDetailsPresented, false);
  // The member pointer lets one loop raise different flags. The id also builds the names:
  // removeRuntime gives the item gatewayDialog-removeRuntime and the pictures
  // texts-container-removeRuntime.
  struct Row {
    const char* id;
    gateway::Published<bool> RuntimeGatewayState::*flag;
  };
  const Row rows[] = {{"removeRuntime", &RuntimeGatewayState::removeRuntimeConfirmation},
                      {"removeAppleGraphics", &RuntimeGatewayState::removeAppleGraphicsConfirmation},
                      {"keepEnvironment", &RuntimeGatewayState::keepEnvironmentConfirmation},
                      {"stopSteamForAppleGraphicsUpdate", &RuntimeGatewayState::stopSteamForAppleGraphicsUpdateConfirmation}};
  for (const Row& row : rows) {
    model.set(row.flag, true);
    harness.processEventsFor(std::chrono::milliseconds(30));
    ASSERT_TRUE(shown(QStringLiteral("gatewayDialog-") + row.id)) << row.id;
    expectButtonsInside(QStringLiteral("gatewayDialog-") + row.id);
    kelmar::testing::auditInBothAppearances(harness, *window, language, row.id, {},
                                            std::string("texts-container-") + row.id);
    model.set(row.flag, false);
    // Lets the view take in the lowered flag before the next dialog is raised.
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
  // The view lets go of the container before the container goes.
  root->setProperty("container", QVariant::fromValue<QObject*>(nullptr));
}

// GoogleTest accepts only letters, digits and underscores in these names, so a language ID with a
// hyphen can't be used as it stands.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, ContainerTexts, ::testing::ValuesIn(kelmar::testing::everyLanguageID()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return kelmar::testing::languageTestName(info.param);
                         });

}  // namespace
}  // namespace kelmar::app
