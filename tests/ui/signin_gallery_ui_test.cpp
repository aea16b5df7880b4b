// The gallery's sign-in pictures: the signed-out screen at its smallest size in each of
// its 16 mode and step pairs (a link's account step also signed in to another account), reached through the screen's own actions and a shell
// stand-in, light only (the screen keeps itself light) to <build>/ui-gallery/signin-*.png.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "SignInTestSupport.h"
#include "SignInScreenHarness.h"
#include "SignInSteps.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/design/WindowAppearance.h"

namespace kelmar::testing {
namespace {

using namespace signinsteps;

TEST(KelmarGallery, RendersTheSignInScreenInEveryModeAndStep) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  // The setting says dark: the pictures are light all the same.
  environment.setAppearance(ui::Appearance::dark);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);

  const auto folder = binaryDir() / "ui-gallery";
  for (const State& state : states()) {
    FakeAuthScreenRequests shell;
    shell.current = state.links;
    {
      ShownSignInScreen shown(harness, shell, QString::fromLatin1(state.route));
      ASSERT_NE(shown.model, nullptr) << state.name;
      state.reach(*shown.model, shell);
      EXPECT_EQ(shown.model->formTransitionIDText().toStdString(), state.name);
      EXPECT_EQ(ui::WindowAppearance::of(shown.window.get())->appearance(), ui::Appearance::light)
          << "the screen keeps its window light";
      harness.processEventsFor(std::chrono::milliseconds(150));
      const QImage image = grabToPng(*shown.window, folder / (std::string("signin-") + state.name + ".png"));
      ASSERT_FALSE(image.isNull()) << state.name;
      EXPECT_EQ(image.size(), QSize(1180, 760)) << state.name;
    }
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(environment.isDark()) << "without the screen the setting holds again";
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

}  // namespace
}  // namespace kelmar::testing
