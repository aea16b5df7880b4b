// The signed-out screen's texts in long translations at the window's smallest size: the
// reset step's "Resetting" pill keeps a 60-character address inside the panel and the
// first step's texts are whole and drawn, in every language (pictures of each to the
// gallery), and so are every other step's; and Home's stepper title shrinks before it is
// cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QFont>
#include <QStringList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "SignInScreenHarness.h"
#include "SignInSteps.h"
#include "SignInTestSupport.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/DrawnFaces.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/InterfaceFont.h"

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

// Every other mode and step (password, create, forgot, reset, the link's account, the
// confirmation), reached as the gallery reaches them, with the appearance setting light
// and dark: every text whole.
TEST_P(SignInTexts, EveryStepShowsItsTextsWhole) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QmlHarness harness;
  for (const signinsteps::State& state : signinsteps::states()) {
    FakeAuthScreenRequests shell;
    shell.current = state.links;
    {
      ShownSignInScreen shown(harness, shell, QString::fromLatin1(state.route));
      ASSERT_NE(shown.model, nullptr) << state.name;
      state.reach(*shown.model, shell);
      ASSERT_EQ(shown.model->formTransitionIDText().toStdString(), state.name);
      harness.processEventsFor(std::chrono::milliseconds(100));
      auditInBothAppearances(harness, *shown.window, GetParam(), state.name, {},
                             std::string("texts-signin-") + state.name);
    }
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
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

// The sign-in headline, drawn in the interface language whatever the process locale
// (the suite runs in C.UTF-8): its CJK or Thai letters are drawn by the family
// fontconfig gives the language (Chinese Han in Chinese forms, not the desktop locale's
// Japanese ones), with the weight of the face that draws its Latin letters ("Windows",
// "Mac"), and that weight is at least the semibold asked for.
class CjkHeadline : public SignInTexts {};

TEST_P(CjkHeadline, DrawsEveryScriptWithOneWeight) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QmlHarness harness;
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(50));
  QQuickItem* headline = shown.item(QStringLiteral("brandHeadline"));
  ASSERT_NE(headline, nullptr);
  const QString text = headline->property("text").toString();
  const QFont font = headline->property("font").value<QFont>();
  ASSERT_GE(font.weight(), int(QFont::DemiBold));
  const DrawnFaces drawn = drawnFaces(text, font);
  const auto latin = drawn.weights.find('L');
  const auto other = drawn.weights.find('O');
  ASSERT_NE(latin, drawn.weights.end()) << text.toStdString();
  ASSERT_NE(other, drawn.weights.end()) << text.toStdString();
  const char* lang = std::getenv("LANG");
  const std::string context = GetParam() + " (LANG " + (lang ? lang : "unset") + "): " + drawn.describe();
  const QString languageFamily = ui::scriptFamily(GetParam());
  ASSERT_FALSE(languageFamily.isEmpty()) << context;
  EXPECT_EQ(drawn.otherFamilies, std::set<QString>{languageFamily}) << context;
  EXPECT_EQ(latin->second.size(), 1u) << context;
  EXPECT_EQ(other->second, latin->second) << context;
  for (int weight : other->second) EXPECT_GE(weight, int(QFont::DemiBold)) << context;
}

INSTANTIATE_TEST_SUITE_P(CjkLanguages, CjkHeadline, ::testing::Values("ja", "zh-Hans", "zh-Hant", "ko", "th"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The weight the interface asks for is drawn by the CSS matching rule over a family's
// weights: a semibold request takes the bold of a family with Medium and Bold only.
TEST(InterfaceWeight, FollowsTheFontMatchingRule) {
  struct Case {
    int asked;
    std::vector<int> available;
    int drawn;
  };
  const std::vector<Case> cases = {
      {600, {100, 300, 350, 400, 500, 700, 900}, 700},  // Noto Sans CJK: no semibold
      {600, {400, 500}, 500},                           // nothing heavier: the heaviest below
      {600, {400, 600, 700}, 600},                      // the weight itself
      {500, {400, 700}, 400},                           // medium tries regular before bold
      {400, {300, 700}, 300},                           // regular tries lighter before heavier
      {400, {700, 900}, 700},
      {300, {100, 400}, 100},                           // light: lighter first
      {300, {400, 500}, 400},
      {600, {}, 600},                                   // no weights known: as asked
  };
  for (const Case& c : cases) EXPECT_EQ(ui::matchedWeight(c.asked, c.available), c.drawn) << c.asked;
}

}  // namespace
}  // namespace kelmar::testing
