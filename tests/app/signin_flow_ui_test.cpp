// The sign-in screen over the shell's real routing, sign-in coordinator and service
// client, against the loopback stand-in service: create an account, confirm it through
// the link in the stand-in's outbox (the link the browser returns handed to the
// shell), sign in and out, a wrong password, and a recovery link opening the reset
// form.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include <QQuickItem>

#include "account/KelmarAuthCoordinator.h"
#include "account/KelmarAuthService.h"
#include "account/SupabaseOAuthAuthenticator.h"
#include "account/signin_support.h"
#include "app/ShellViewModels.h"
#include "app/SignInScreenRequests.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "async/Cancellation.h"
#include "platform/URLSchemeForwarding.h"
#include "platform/Workspace.h"
#include "support/PlayedBrowser.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/SignInScreenHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::app {
namespace {

using kelmar::testing::SignInService;
using std::chrono::seconds;

class NoBrowser final : public account::SupabaseOAuthAuthenticating {
 public:
  account::AuthSession authenticate(account::KelmarAccountProvider, const account::SupabaseAuthClient&, async::WallTime,
                                    std::stop_token) override {
    throw CancellationError();
  }
};

// The browser: opens a mailed link and returns where the service sends it.
net::URL openInBrowser(const SignInService& service, const std::string& link) {
  const std::string base = service.projectURL();
  httplib::Client browser(base.substr(0, base.size() - 1));
  auto answer = browser.Get(link.substr(base.size() - 1));
  EXPECT_TRUE(answer && answer->status == 303) << link;
  return *net::URL::parse(answer ? answer->get_header_value("Location") : "kelmar://auth/callback#error=none");
}

struct Shell {
  explicit Shell(std::shared_ptr<account::SupabaseOAuthAuthenticating> browserSignIn = std::make_shared<NoBrowser>())
      : store(std::make_shared<account::test::MemorySessionStore>()),
        coordinator(std::make_shared<account::KelmarAuthCoordinator>(
            std::make_shared<account::KelmarAuthService>(account::test::client(service), std::move(browserSignIn)),
            store)),
        // The pause before the route moves after a link's request: at once here.
        routing(store, coordinator, async::SystemClock::shared(),
                [](async::Seconds, std::function<void()> next) { async::mainThread().post(std::move(next)); }, links),
        requests(routing) {}

  SignInService service;
  std::shared_ptr<account::test::MemorySessionStore> store;
  std::shared_ptr<account::KelmarAuthCoordinator> coordinator;
  KelmarPendingDeepLinkStore links;
  RuntimeBootstrapRouting routing;
  SignInScreenRequests requests;
};

// A stand-in for the shell's route: the screen for the routing's current decision.
QString route(RuntimeBootstrapRouting& routing) { return QString::fromStdString(ShellStateNames::route(routing.routeDecision())); }

// The e-mail step, then the password step's submit.
void submitPassword(ui::AuthScreenModel& m, const char* email, const char* password) {
  m.setEmail(QString::fromLatin1(email));
  m.continueToPassword();
  m.setPassword(QString::fromLatin1(password));
  m.start(QStringLiteral("email"));
}

// The link's screen has read from the service whose account the link is for.
bool awaitLinkAccount(testing::QmlHarness& harness, ui::AuthScreenModel& m) {
  const bool shown = harness.waitFor([&] { return m.stepName() == QLatin1String("linkAccount"); }, seconds(10));
  EXPECT_TRUE(shown) << m.stepName().toStdString() << ": " << m.confirmationRejectionMessage().toStdString()
                     << m.recoveryRejectionMessage().toStdString();
  return shown;
}

// A new account signed up on the service (as the sign-up form does) and its mailed
// link opened in the browser: the kelmar:// link the browser returns.
net::URL signUpAndConfirmInTheBrowser(const SignInService& service, const std::string& email) {
  const std::string project = service.projectURL();
  httplib::Client client(project.substr(0, project.size() - 1));
  const auto created = client.Post("/auth/v1/signup?redirect_to=kelmar%3A%2F%2Fauth%2Fcallback",
                                   httplib::Headers{{"apikey", service.publishableKey()}},
                                   R"({"email":")" + email + R"(","password":"Correct-Horse-1"})", "application/json");
  EXPECT_TRUE(created && created->status == 200);
  const auto outbox = service.outbox();
  EXPECT_FALSE(outbox.empty());
  return openInBrowser(service, outbox.empty() ? std::string() : outbox.back().link);
}

class SignInFlow : public ::testing::Test {
 protected:
  SignInFlow() {
    ui::DesignEnvironment::instance().setReduceMotion(true);
    shell.service.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "correct horse"});
  }
  testing::QmlHarness harness;
  Shell shell;
};

TEST_F(SignInFlow, CreateConfirmSignInAndOut) {
  ASSERT_EQ(route(shell.routing), "signedOut");
  {
    testing::ShownSignInScreen screen(harness, shell.requests, route(shell.routing));
    ASSERT_NE(screen.model, nullptr);
    auto& m = *screen.model;
    m.switchMode();
    m.setEmail(QStringLiteral("new@example.com"));
    m.continueToPassword();
    m.setPassword(QStringLiteral("Correct-Horse-1"));
    m.setConfirmPassword(QStringLiteral("Correct-Horse-1"));
    m.start(QStringLiteral("email"));
    ASSERT_TRUE(harness.waitFor([&] { return m.stepName() == QLatin1String("confirmationSent"); }, seconds(10)))
        << m.noticeText().toStdString();
  }
  const auto outbox = shell.service.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].email, "new@example.com");

  // The browser returns the kelmar:// link, which reaches the running shell.
  shell.routing.consumePendingConfirmationDeepLink(openInBrowser(shell.service, outbox[0].link));
  ASSERT_EQ(route(shell.routing), "confirmation");
  {
    testing::ShownSignInScreen screen(harness, shell.requests, route(shell.routing));
    ASSERT_NE(screen.model, nullptr);
    ASSERT_TRUE(awaitLinkAccount(harness, *screen.model));
    EXPECT_EQ(screen.model->linkAccountTitle(), QStringLiteral("This link is for new@example.com"));
    EXPECT_FALSE(screen.model->isLinkForAnotherAccount());
    EXPECT_FALSE(shell.routing.accountSnapshot().isSignedIn()) << "nothing is redeemed before Continue";
    screen.model->continueWithLinkAccount();
    EXPECT_TRUE(harness.waitFor([&] { return shell.routing.accountSnapshot().isSignedIn(); }, seconds(10)))
        << screen.model->confirmationRejectionMessage().toStdString();
    EXPECT_EQ(screen.model->stepName(), QStringLiteral("confirmationDone"));
  }
  EXPECT_EQ(route(shell.routing), "signedIn");
  EXPECT_FALSE(shell.routing.pendingConfirmationURL()) << "the link is cleared once redeemed";

  // Signing out, then in again with the password.
  shell.store->clear();
  shell.routing.setAccountSnapshot(account::KelmarAccountSnapshot::signedOut());
  ASSERT_EQ(route(shell.routing), "signedOut");
  {
    testing::ShownSignInScreen screen(harness, shell.requests, route(shell.routing));
    auto& m = *screen.model;
    submitPassword(m, "new@example.com", "Correct-Horse-1");
    EXPECT_TRUE(harness.waitFor([&] { return shell.routing.accountSnapshot().isSignedIn(); }, seconds(10)))
        << m.noticeText().toStdString();
  }
}

TEST_F(SignInFlow, AWrongPasswordShowsTheServicesErrorText) {
  testing::ShownSignInScreen screen(harness, shell.requests);
  auto& m = *screen.model;
  submitPassword(m, "ada@example.com", "wrong horse");
  ASSERT_TRUE(harness.waitFor([&] { return m.hasNotice(); }, seconds(10)));
  EXPECT_EQ(m.noticeText(), QStringLiteral("The email or password is incorrect."));
  EXPECT_NE(screen.item(QStringLiteral("notice")), nullptr) << "the notice is on screen";
  EXPECT_FALSE(shell.routing.accountSnapshot().isSignedIn());
}

TEST_F(SignInFlow, ARecoveryLinkOpensTheResetForm) {
  {
    testing::ShownSignInScreen screen(harness, shell.requests);
    auto& m = *screen.model;
    m.openForgotPassword();
    m.setEmail(QStringLiteral("ada@example.com"));
    m.sendPasswordReset();
    ASSERT_TRUE(harness.waitFor([&] { return m.stepName() == QLatin1String("forgotSent"); }, seconds(10)))
        << m.noticeText().toStdString();
  }
  const auto outbox = shell.service.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  shell.routing.consumePendingRecoveryDeepLink(openInBrowser(shell.service, outbox[0].link));
  ASSERT_EQ(route(shell.routing), "recovery");
  testing::ShownSignInScreen screen(harness, shell.requests, route(shell.routing));
  auto& m = *screen.model;
  ASSERT_TRUE(awaitLinkAccount(harness, m));
  EXPECT_EQ(m.linkAccountTitle(), QStringLiteral("This link is for ada@example.com"));
  m.continueWithLinkAccount();
  EXPECT_EQ(m.panel(), QStringLiteral("reset"));
  EXPECT_EQ(m.resetDisplayEmail(), QStringLiteral("ada@example.com"));
  m.setPassword(QStringLiteral("New-Horse-42"));
  m.setConfirmPassword(QStringLiteral("New-Horse-42"));
  m.submitNewPassword();
  EXPECT_TRUE(harness.waitFor([&] { return m.stepName() == QLatin1String("resetDone"); }, seconds(10)))
      << m.noticeText().toStdString();
  EXPECT_EQ(shell.service.account("u-ada")->password, "New-Horse-42");
}

// Signed in as Ada, a confirmation link for a new account reaches the window: its
// screen names that account, as the service gives it for the link's own token, and says
// the window is signed in to another one. Nothing switches until Continue; Cancel brings
// Ada's window back with her account and stored session as they were.
TEST_F(SignInFlow, ALinkForAnotherAccountSwitchesOnlyOnContinue) {
  for (const bool continues : {false, true}) {
    SCOPED_TRACE(continues ? "Continue" : "Cancel");
    Shell signedIn;
    signedIn.service.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "correct horse"});
    {
      testing::ShownSignInScreen screen(harness, signedIn.requests);
      submitPassword(*screen.model, "ada@example.com", "correct horse");
      ASSERT_TRUE(harness.waitFor([&] { return signedIn.routing.accountSnapshot().isSignedIn(); }, seconds(10)));
    }
    ASSERT_EQ(route(signedIn.routing), "signedIn");
    const account::KelmarAccountSnapshot ada = signedIn.routing.accountSnapshot();
    const account::AuthSession adaStored = *signedIn.store->stored;

    const net::URL link = signUpAndConfirmInTheBrowser(signedIn.service, "bo@example.com");
    signedIn.routing.consumePendingConfirmationDeepLink(link);
    ASSERT_EQ(route(signedIn.routing), "confirmation");
    EXPECT_EQ(signedIn.routing.accountSnapshot(), ada) << "the link takes the route, not the account";
    {
      testing::ShownSignInScreen screen(harness, signedIn.requests, route(signedIn.routing));
      auto& m = *screen.model;
      ASSERT_TRUE(awaitLinkAccount(harness, m));
      EXPECT_EQ(m.linkAccountTitle(), QStringLiteral("This link is for bo@example.com"));
      EXPECT_TRUE(m.isLinkForAnotherAccount());
      EXPECT_TRUE(m.linkAccountMessage().startsWith(QStringLiteral("This link is for another account. You are signed in as ada@example.com;")))
          << m.linkAccountMessage().toStdString();
      // The service was asked with the link's own token.
      const auto reads = signedIn.service.requests("user");
      ASSERT_FALSE(reads.empty());
      const auto fragment = account::SupabaseAuthClient::fragmentValues(link);
      EXPECT_EQ(reads.back().header("Authorization"), "Bearer " + fragment.at("access_token"));
      EXPECT_EQ(signedIn.routing.accountSnapshot(), ada);
      EXPECT_EQ(signedIn.store->stored->userID, "u-ada");
      if (!continues) {
        m.cancelLinkAccount();
      } else {
        m.continueWithLinkAccount();
        EXPECT_TRUE(harness.waitFor([&] { return route(signedIn.routing) == QLatin1String("signedIn"); }, seconds(10)))
            << m.confirmationRejectionMessage().toStdString();
      }
    }
    EXPECT_EQ(route(signedIn.routing), "signedIn");
    if (!continues) {
      EXPECT_EQ(signedIn.routing.accountSnapshot(), ada);
      EXPECT_EQ(signedIn.store->stored, adaStored) << "the stored session is untouched";
      EXPECT_FALSE(signedIn.routing.pendingConfirmationURL());
    } else {
      const auto* profile = signedIn.routing.accountSnapshot().profile();
      ASSERT_NE(profile, nullptr);
      EXPECT_EQ(profile->email, "bo@example.com");
      EXPECT_EQ(signedIn.store->stored->email, "bo@example.com");
    }
  }
}

// A link whose token the service refuses (forged here; a mailed link opened after its
// token expired reads the same), signed out and signed in: the refusal stays on screen
// with the service's message as a rejected link of its kind until dismissed, and the
// window then comes back as it was.
TEST_F(SignInFlow, ALinkTheServiceRefusesStaysShownUntilDismissed) {
  for (const bool recovery : {true, false}) {
    for (const bool signedInFirst : {false, true}) {
      SCOPED_TRACE(std::string(recovery ? "recovery" : "confirmation") + (signedInFirst ? ", signed in" : ", signed out"));
      Shell s;
      s.service.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "correct horse"});
      if (signedInFirst) {
        testing::ShownSignInScreen screen(harness, s.requests);
        submitPassword(*screen.model, "ada@example.com", "correct horse");
        ASSERT_TRUE(harness.waitFor([&] { return s.routing.accountSnapshot().isSignedIn(); }, seconds(10)));
      }
      const account::KelmarAccountSnapshot before = s.routing.accountSnapshot();
      const net::URL forged = *net::URL::parse(
          recovery ? "kelmar://auth/recovery#type=recovery&access_token=forged&refresh_token=forged"
                   : "kelmar://auth/callback#type=signup&access_token=forged&refresh_token=forged");
      if (recovery) {
        s.routing.consumePendingRecoveryDeepLink(forged);
      } else {
        s.routing.consumePendingConfirmationDeepLink(forged);
      }
      const QString rejectedRoute = recovery ? QStringLiteral("recoveryRejected") : QStringLiteral("confirmationRejected");
      std::string message;
      {
        testing::ShownSignInScreen screen(harness, s.requests, route(s.routing));
        auto& m = *screen.model;
        ASSERT_TRUE(harness.waitFor([&] { return route(s.routing) == rejectedRoute; }, seconds(10)))
            << route(s.routing).toStdString() << " " << m.stepName().toStdString();
        message = (recovery ? m.recoveryRejectionMessage() : m.confirmationRejectionMessage()).toStdString();
        EXPECT_FALSE(message.empty());
      }
      // The route's own screen, made anew for the rejected link, shows the same refusal.
      const auto* rejected = recovery ? &s.routing.rejectedRecoveryCallback()->url : &s.routing.rejectedConfirmationCallback()->url;
      EXPECT_EQ(*rejected, forged);
      {
        testing::ShownSignInScreen screen(harness, s.requests, route(s.routing));
        auto& m = *screen.model;
        EXPECT_EQ(m.stepName(), recovery ? QStringLiteral("recoveryInvalid") : QStringLiteral("confirmationInvalid"));
        EXPECT_EQ((recovery ? m.recoveryRejectionMessage() : m.confirmationRejectionMessage()).toStdString(), message);
        EXPECT_EQ(route(s.routing), rejectedRoute) << "shown until dismissed";
        if (recovery) {
          m.returnToSignInFromInvalidLink();
        } else {
          m.returnToSignInFromInvalidConfirmationLink();
        }
      }
      EXPECT_EQ(route(s.routing), signedInFirst ? QStringLiteral("signedIn") : QStringLiteral("signedOut"));
      EXPECT_EQ(s.routing.accountSnapshot(), before);
    }
  }
}

// The Apple and Google buttons: the browser sign-in over the system browser (played
// against the stand-in's authorisation endpoint), its redirect handed to the running
// instance as a second start would, and the account the provider names signed in.
TEST_F(SignInFlow, AppleAndGoogleButtonsSignInThroughTheBrowser) {
  kelmar::testing::TempDir runtime;  // the link socket of this process only
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  for (const auto& [provider, kind] : {std::pair{"apple", account::KelmarAccountProvider::apple},
                                       std::pair{"google", account::KelmarAccountProvider::google}}) {
    SCOPED_TRACE(provider);
    Shell browserShell(std::make_shared<account::SupabaseOAuthAuthenticator>());
    const std::string id = std::string("u-") + provider;
    browserShell.service.addAccount({.id = id, .email = std::string(provider) + "@example.com", .password = "x"});
    browserShell.service.setOAuthAccount(provider, id);
    auto browser = std::make_shared<kelmar::testing::PlayedBrowser>();
    platform::Workspace::setSharedForTesting(browser);
    const char* argv[] = {"kelmar"};
    ASSERT_TRUE(platform::URLSchemeForwarding::startReceiving(1, argv, [](const std::string&) {}));
    {
      testing::ShownSignInScreen screen(harness, browserShell.requests, route(browserShell.routing));
      ASSERT_NE(screen.model, nullptr);
      screen.model->start(QString::fromLatin1(provider));
      EXPECT_TRUE(harness.waitFor([&] { return browserShell.routing.accountSnapshot().isSignedIn(); }, seconds(20)))
          << screen.model->noticeText().toStdString();
    }
    platform::URLSchemeForwarding::stopReceiving();
    platform::Workspace::setSharedForTesting(nullptr);
    browser.reset();
    const auto* profile = browserShell.routing.accountSnapshot().profile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->userID, id);
    EXPECT_EQ(profile->provider, kind);
  }
}

}  // namespace
}  // namespace kelmar::app
