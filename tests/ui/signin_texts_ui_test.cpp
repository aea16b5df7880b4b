// The signed-out screen's texts in long translations at the window's smallest size: the
// reset step's "Resetting" pill keeps a 60-character address inside the panel and the
// first step's texts are whole and drawn, in every language (pictures of each to the
// gallery); and Home's stepper title shrinks before it is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "SignInScreenHarness.h"
#include "SignInTestSupport.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

class SignInTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults_);
    defaults_.set("kelmar.language", GetParam());
  }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_P(SignInTexts, TheResetPillHoldsALongAddressInsideThePanel) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QmlHarness harness;
  const std::string address = "ada.augusta.king.lovelace.countes@analytical-engines.example";  // 60 characters
  ASSERT_EQ(address.size(), 60u);
  FakeAuthScreenRequests shell;
  shell.current = {.recoveryURL = *net::URL::parse(recoveryLink(address))};
  ShownSignInScreen shown(harness, shell, QStringLiteral("recovery"));
  ASSERT_NE(shown.model, nullptr);
  // The link's account read and accepted, as the user does with Continue.
  shell.answerLink(linkAnswerFor("u-ada", address));
  shown.model->continueWithLinkAccount();
  harness.processEventsFor(std::chrono::milliseconds(100));
  QQuickItem* pill = shown.item(QStringLiteral("resettingText"));
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->property("text").toString().contains(QString::fromStdString(address)));
  for (const auto& fault : auditTexts(shown.screen.get())) ADD_FAILURE() << GetParam() << ": " << fault;
  // Inside the window as well.
  const QRectF inWindow = pill->mapRectToScene(QRectF(0, 0, pill->property("contentWidth").toDouble(), pill->height()));
  EXPECT_LE(inWindow.right(), shown.window->width()) << GetParam();
  EXPECT_FALSE(grabToPng(*shown.window, binaryDir() / "ui-gallery" / ("signin-reset-long-address-" + GetParam() + ".png"))
                   .isNull());
}

// The first step, with its agreement sentence, in each language: every text whole.
TEST_P(SignInTexts, TheFirstStepShowsItsTextsWhole) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QmlHarness harness;
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(100));
  for (const auto& fault : auditTexts(shown.screen.get())) ADD_FAILURE() << GetParam() << ": " << fault;
  EXPECT_FALSE(grabToPng(*shown.window, binaryDir() / "ui-gallery" / ("signin-email-" + GetParam() + ".png")).isNull());
}

std::vector<std::string> languageIDs() {
  std::vector<std::string> ids;
  for (const auto& language : localization::KelmarLanguagePreference::supportedLanguages()) ids.push_back(language.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, SignInTexts, ::testing::ValuesIn(languageIDs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(HomeStepperTitle, ShrinksBeforeItIsCut) {
  QmlHarness harness;
  // Each step's text column takes 1/1.9 of the title's one-line width: two lines at
  // full size do not hold it, two at 0.82 do (whatever the installed face's widths).
  auto page = harness.createPage(QStringLiteral(R"QML(
      Text {
          id: oneLine
          visible: false
          text: "Configuration de Steam pour Windows"
          font.pointSize: KelmarStyle.pointSize(13)
          font.weight: Font.DemiBold
      }
      HomeSetupStepper {
          // Two steps and one connector: 2 x (stone 42 + gap 11 + column) + 2 x 12 + 28.
          width: 2 * (42 + 11 + oneLine.implicitWidth / 1.9) + 24 + 28
          steps: [{numberLine: "Step 1", title: "Configuration de Steam pour Windows", state: "current", tolm: "beak", accessibleName: "a"},
                  {numberLine: "Step 2", title: "Pr\u00eat", state: "waiting", tolm: "yoke", accessibleName: "b"}]
      })QML"),
                                 900, 200, QStringLiteral("home/HomeSetupStepperProbe.qml"));
  ASSERT_NE(page, nullptr);
  auto* root = qobject_cast<QQuickItem*>(page.get());
  ASSERT_NE(harness.show(page.get()), nullptr);
  harness.processEventsFor(std::chrono::milliseconds(50));
  QQuickItem* title = findItem(root, [](QQuickItem* item) {
    return item->objectName() == QLatin1String("stepTitle") && item->property("text").toString().startsWith("Configuration");
  });
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->property("truncated").toBool()) << "the title shrinks rather than being cut; width " << title->width() << " size " << title->property("fittedSize").toDouble() << " of " << title->property("fullSize").toDouble();
  const double full = title->property("fullSize").toDouble();
  const double size = title->property("font").value<QFont>().pointSizeF();
  EXPECT_LT(size, full);
  EXPECT_GE(size, full * 0.82 - 0.01);
  EXPECT_EQ(title->property("lineCount").toInt(), 2);
}

}  // namespace
}  // namespace kelmar::testing
