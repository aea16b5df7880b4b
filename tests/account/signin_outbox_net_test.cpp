// The stand-in service's outbox: sign-up, resend and recover record the link the mail
// would carry, and auth/v1/verify answers it as the service does: a redirect with the
// session in the fragment, once, before it expires; a used or expired link is refused.
#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <vector>

#include "account/KelmarAuthService.h"
#include "account/SupabaseAuthClient.h"
#include "async/Cancellation.h"
#include "signin_support.h"

namespace kelmar::account {
namespace {
namespace signin_outbox_net_test {

using kelmar::testing::SignInService;

// Passed to every authenticate call as the current time, so nothing here hands the client the
// machine's clock.
const auto kNow = test::at(1'900'000'000);

// These flows use only passwords and links, so reaching browser sign-in is a test failure.
// ADD_FAILURE records it without stopping, and the throw then ends the call, since there is no
// session to return.
class NoBrowser final : public SupabaseOAuthAuthenticating {
 public:
  AuthSession authenticate(KelmarAccountProvider, const SupabaseAuthClient&, async::WallTime, std::stop_token) override {
    ADD_FAILURE() << "browser sign-in started";
    throw CancellationError();
  }
};

// Opens a mailed link as a browser would, without following the redirect.
std::string open(const SignInService& service, const std::string& link) {
  const std::string base = service.projectURL();
  httplib::Client browser(base.substr(0, base.size() - 1));
  auto answer = browser.Get(link.substr(base.size() - 1));
  if (!answer) return "no answer";
  // Refused links must also come back as a 303, because the tests open used, expired and invented
  // links through here too. What tells them apart is the Location header.
  EXPECT_EQ(answer->status, 303) << link;
  return answer->get_header_value("Location");
}

TEST(SignInOutbox, ASignUpLinkConfirmsTheAccountOnce) {
  SignInService service;
  // Guards told on both sides, so the callback may arrive on a thread of the service while the
  // test body reads.
  std::mutex mutex;
  std::vector<SignInService::MailedLink> told;
  service.onMailedLink([&](const SignInService::MailedLink& link) {
    std::lock_guard lock(mutex);
    told.push_back(link);
  });
  KelmarAuthService auth(test::client(service), std::make_shared<NoBrowser>());
  // The sign-up throws because the account still awaits confirmation, yet its mail must already be
  // in the outbox.
  EXPECT_THROW(auth.authenticate(KelmarAuthRequest::email("new@example.com", "Correct-Horse-1", true), kNow),
               SupabaseAuthClientError);

  const auto outbox = service.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].email, "new@example.com");
  EXPECT_EQ(outbox[0].type, "signup");
  // rfind with position 0 can only match at the very start, so a result of 0 means "starts with".
  // The token after the prefix is left unchecked.
  EXPECT_EQ(outbox[0].link.rfind(service.projectURL() + "auth/v1/verify?token=", 0), 0u) << outbox[0].link;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 1u) << "the owner is told of the link";
    EXPECT_EQ(told[0].link, outbox[0].link);
  }

  const auto callback = net::URL::parse(open(service, outbox[0].link));
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->absoluteString().rfind("kelmar://auth/callback#access_token=", 0), 0u) << callback->absoluteString();
  EXPECT_TRUE(SupabaseAuthClient::isUsableEmailConfirmationCallback(*callback));
  EXPECT_EQ(SupabaseAuthClient::confirmationEmail(*callback), "new@example.com");
  const auto session = auth.authenticate(KelmarAuthRequest::confirmEmail(*callback), kNow).session;
  EXPECT_EQ(session.email, "new@example.com");
  // Confirmed: the password now signs in.
  EXPECT_EQ(auth.authenticate(KelmarAuthRequest::email("new@example.com", "Correct-Horse-1", false), kNow).session.email,
            "new@example.com");

  // Opening the same link again still redirects, but the callback now carries an error in place of
  // a session.
  const auto again = net::URL::parse(open(service, outbox[0].link));
  ASSERT_TRUE(again);
  EXPECT_FALSE(SupabaseAuthClient::isUsableEmailConfirmationCallback(*again)) << "a link works once";
  EXPECT_EQ(SupabaseAuthClient::emailConfirmationCallbackErrorMessage(*again), "Email link is invalid or has expired");
}

TEST(SignInOutbox, RecoveryAndResendLinksAndTheirExpiry) {
  SignInService service;
  service.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "old password"});
  service.addAccount({.id = "u-bob", .email = "bob@example.com", .password = "pw", .confirmed = false});
  const SupabaseAuthClient client = test::client(service);

  // The call must not throw for an unknown address; only the empty outbox shows that nothing was
  // mailed.
  client.sendPasswordRecovery("nobody@example.com", {});
  EXPECT_TRUE(service.outbox().empty()) << "no mail for an unknown address, and the same answer";
  client.sendPasswordRecovery("ada@example.com", {});
  client.sendEmailConfirmation("bob@example.com", {});
  auto outbox = service.outbox();
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0].type, "recovery");
  EXPECT_EQ(outbox[1].type, "signup");
  EXPECT_EQ(outbox[1].email, "bob@example.com");

  // Opened before the lifetime is changed below, so this link still works.
  const auto recovery = net::URL::parse(open(service, outbox[0].link));
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->absoluteString().rfind("kelmar://auth/recovery#", 0), 0u) << recovery->absoluteString();
  EXPECT_TRUE(SupabaseAuthClient::isUsableRecoveryCallback(*recovery));
  EXPECT_EQ(SupabaseAuthClient::recoveryEmail(*recovery), "ada@example.com");

  // Bob's link was recorded before this change and is refused after it, so the lifetime has to be
  // applied when a link is opened, not when it is mailed.
  service.setMailedLinkLifetime(std::chrono::seconds(0));
  const auto expired = net::URL::parse(open(service, outbox[1].link));
  ASSERT_TRUE(expired);
  EXPECT_FALSE(SupabaseAuthClient::isUsableEmailConfirmationCallback(*expired)) << "an expired link is refused";
  // A refused link must leave the account as it was.
  EXPECT_FALSE(service.account("u-bob")->confirmed);

  // A well-formed link with a token that was never mailed. Any error message will do here; the
  // text is not compared.
  const auto forged = net::URL::parse(open(service, service.projectURL() + "auth/v1/verify?token=mail-1-x&type=signup"));
  ASSERT_TRUE(forged);
  EXPECT_TRUE(SupabaseAuthClient::emailConfirmationCallbackErrorMessage(*forged));
}

}  // namespace signin_outbox_net_test
}  // namespace
}  // namespace kelmar::account
