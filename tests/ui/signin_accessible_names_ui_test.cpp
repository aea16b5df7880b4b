// The sign-in screen's fields as a person who cannot see the screen finds them: each
// field's name belongs to the field alone, not also to the visible label above it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QString>

#include "SignInScreenHarness.h"
#include "SignInTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

TEST(SignInAccessibleNames, EachFieldsNameIsItsOwn) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  TempDir shots;
  WindowDriver driver(shots.path());
  struct Step {
    const char* name;
    std::function<void(ui::AuthScreenModel&)> reach;
    std::vector<const char*> fields;
  };
  const std::vector<Step> steps = {
      {"sign-in email", [](ui::AuthScreenModel&) {}, {"Email"}},
      {"create-account password",
       [](ui::AuthScreenModel& m) {
         m.switchMode();
         m.setEmail(QStringLiteral("new@example.com"));
         m.continueToPassword();
       },
       {"Password", "Confirm password"}},
  };
  for (const Step& step : steps) {
    step.reach(*shown.model);
    for (const char* field : step.fields) {
      EXPECT_TRUE(harness.waitFor([&] { return !driver.findAll(QString::fromLatin1(field)).empty(); }))
          << step.name << ": " << field;
      EXPECT_EQ(driver.findAll(QString::fromLatin1(field)).size(), 1u) << step.name << ": " << field;
    }
  }
}

}  // namespace
}  // namespace kelmar::testing
