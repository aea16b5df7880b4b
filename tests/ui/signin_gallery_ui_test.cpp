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
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/design/WindowAppearance.h"

namespace kelmar::testing {
namespace {

using account::KelmarAuthResult;

net::URL url(const std::string& text) { return *net::URL::parse(text); }

// The link's account read and accepted, as the user does with Continue.
void accept(ui::AuthScreenModel& m, FakeAuthScreenRequests& shell) {
  shell.answerLink(linkAnswerFor("u-ada", "ada@example.com"));
  m.continueWithLinkAccount();
}

TEST(KelmarGallery, RendersTheSignInScreenInEveryModeAndStep) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  // The setting says dark: the pictures are light all the same.
  environment.setAppearance(ui::Appearance::dark);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);

  struct State {
    const char* name;
    const char* route;
    ui::AuthScreenLinks links;
    std::function<void(ui::AuthScreenModel&, FakeAuthScreenRequests&)> reach;
  };
  const auto signUp = [](ui::AuthScreenModel& m, FakeAuthScreenRequests& shell) {
    m.switchMode();
    m.setEmail(QStringLiteral("ada@example.com"));
    m.continueToPassword();
    m.setPassword(QStringLiteral("Correct-Horse-1"));
    m.setConfirmPassword(QStringLiteral("Correct-Horse-1"));
    m.start(ui::BusyProvider::email);
    shell.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  };
  const State states[] = {
      {"sign-in-email", "signedOut", {}, [](auto&, auto&) {}},
      {"sign-in-password", "signedOut", {},
       [](auto& m, auto&) {
         m.setEmail(QStringLiteral("ada@example.com"));
         m.continueToPassword();
         m.setPassword(QStringLiteral("hunter22"));
       }},
      {"create-email", "signedOut", {},
       [](auto& m, auto&) {
         m.switchMode();
         m.setEmail(QStringLiteral("ada@exam"));
       }},
      {"create-password", "signedOut", {},
       [](auto& m, auto&) {
         m.switchMode();
         m.setEmail(QStringLiteral("ada@example.com"));
         m.continueToPassword();
         m.setPassword(QStringLiteral("Correct-Horse"));
         m.setConfirmPassword(QStringLiteral("Correct-Hors"));
       }},
      {"forgot-forgot-request", "signedOut", {},
       [](auto& m, auto&) {
         m.openForgotPassword();
         m.setEmail(QStringLiteral("ada@example.com"));
       }},
      {"forgot-forgot-sent", "signedOut", {},
       [](auto& m, auto& shell) {
         m.openForgotPassword();
         m.setEmail(QStringLiteral("ada@example.com"));
         m.sendPasswordReset();
         shell.answer(KelmarAuthResult::handled());
       }},
      {"reset-link-account-checking", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto&, auto&) {}},
      {"reset-link-account", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto&, auto& shell) { shell.answerLink(linkAnswerFor("u-ada", "ada@example.com")); }},
      {"reset-reset-form", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         m.setPassword(QStringLiteral("abcdefghABCD"));
       }},
      {"reset-reset-done", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         m.setPassword(QStringLiteral("Strong-Pass-42"));
         m.setConfirmPassword(QStringLiteral("Strong-Pass-42"));
         m.submitNewPassword();
         shell.answer(KelmarAuthResult::handled());
       }},
      {"recovery-invalid-recovery-invalid", "recoveryRejected",
       {.rejectedRecoveryCallback = ui::RejectedAuthLink{"R1", url("kelmar://auth/recovery#error_description=Email+link+is+invalid+or+has+expired")}},
       [](auto&, auto&) {}},
      {"email-confirmation-confirmation-sent", "signedOut", {}, signUp},
      // Signed in to another account: the warning, the focus on Cancel.
      {"email-confirmation-link-account", "confirmation",
       {.confirmationURL = url(confirmationLink("bo.lindqvist@example.com"))},
       [](auto&, auto& shell) {
         shell.signedIn = linkProfile("u-ada", "ada@example.com");
         shell.answerLink(linkAnswerFor("u-bo", "bo.lindqvist@example.com"));
       }},
      {"email-confirmation-confirmation-checking", "confirmation",
       {.confirmationURL = url(confirmationLink("ada@example.com"))}, accept},
      {"email-confirmation-confirmation-done", "confirmation",
       {.confirmationURL = url(confirmationLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         shell.answer(KelmarAuthResult::handled());
       }},
      {"confirmation-invalid-confirmation-invalid", "confirmationRejected",
       {.rejectedConfirmationCallback = ui::RejectedAuthLink{"C1", url("kelmar://auth/callback#error_description=Email+link+is+invalid+or+has+expired")}},
       [](auto&, auto&) {}},
  };

  const auto folder = binaryDir() / "ui-gallery";
  for (const State& state : states) {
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
