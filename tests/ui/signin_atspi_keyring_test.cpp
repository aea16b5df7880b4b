// The sign-in screen's fields as a screen reader reads them: on a real window of the
// session's display, over an accessibility bus of the test's own, every step with a
// field names each field over AT-SPI (its role says whether it hides what is typed).
// A password field whose name the bridge loses (Qt's TextField with password echo)
// reads as a nameless one and fails the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "AtSpiBus.h"
#include "SignInScreenHarness.h"
#include "SignInSteps.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using namespace std::chrono_literals;

TEST(SignInScreenReader, EveryFieldOfEveryStepIsNamedOverAtSpi) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  ASSERT_TRUE(AtSpiBus::installed()) << "at-spi2-core is missing (scripts/install-deps installs it)";
  AtSpiBus bus;
  ASSERT_TRUE(bus.running()) << "the accessibility bus did not start";
  QmlHarness harness(QmlHarness::Platform::xcb);
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // The fields each step shows, by name, and whether each hides what is typed.
  const std::map<std::string, std::map<std::string, bool>> fields = {
      {"sign-in-email", {{"Email", false}}},
      {"sign-in-password", {{"Password", true}}},
      {"create-email", {{"Email", false}}},
      {"create-password", {{"Password", true}, {"Confirm password", true}}},
      {"forgot-forgot-request", {{"Email", false}}},
      {"reset-reset-form", {{"New password", true}, {"Confirm password", true}}},
  };
  const auto editable = [](const AtSpiBus::Node& node) {
    return node.role == AtSpiBus::kPasswordTextRole || node.roleName == QLatin1String("text") ||
           node.roleName == QLatin1String("entry");
  };
  std::size_t checked = 0;
  for (const signinsteps::State& state : signinsteps::states()) {
    const auto wanted = fields.find(state.name);
    if (wanted == fields.end()) continue;
    SCOPED_TRACE(state.name);
    FakeAuthScreenRequests shell;
    shell.current = state.links;
    {
      ShownSignInScreen shown(harness, shell, QString::fromLatin1(state.route));
      ASSERT_NE(shown.model, nullptr);
      state.reach(*shown.model, shell);
      ASSERT_EQ(shown.model->formTransitionIDText().toStdString(), state.name);
      harness.processEventsFor(50ms);
      std::map<std::string, bool> read;
      for (const auto& node : bus.readTree(harness)) {
        if (!node.showing || !editable(node)) continue;
        EXPECT_FALSE(node.name.isEmpty()) << "a field without a name (" << node.roleName.toStdString() << ")";
        read[node.name.toStdString()] = node.role == AtSpiBus::kPasswordTextRole;
      }
      EXPECT_EQ(read, wanted->second) << "the fields read over AT-SPI, by name, and whether each hides its text";
      ++checked;
    }
    harness.processEventsFor(20ms);
  }
  EXPECT_EQ(checked, fields.size());
}

}  // namespace
}  // namespace kelmar::testing
