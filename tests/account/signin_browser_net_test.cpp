/*
 * Runs browser sign-ins against a loopback service, with a played browser in place of the
 * system's. A sign-in blocks a worker thread: it opens the authorisation address, the played
 * browser fetches the redirect and forwards its link through a socket in the runtime folder, and
 * the link goes to the waiting sign-in or, if it is not that sign-in's own, to the handler given
 * to startReceiving. Meanwhile the test thread, which is the main thread, has to keep running its
 * queue. The later tests use the browser session and the link forwarding on their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "async/MainThread.h"
#include "account/SupabaseOAuthAuthenticator.h"
#include "platform/BrowserAuthSession.h"
#include "platform/URLSchemeForwarding.h"
#include "platform/Workspace.h"
#include "signin_support.h"

namespace kelmar::account {
namespace {

using kelmar::testing::SignInService;
using platform::BrowserAuthSessionError;
namespace Forwarding = platform::URLSchemeForwarding;

const auto kSignInNow = test::at(1'900'000'000);

// The test main does not give each test its own runtime folder, and parallel tests
// must not find each other's link socket.
struct PrivateRuntimeDir {
  kelmar::testing::TempDir dir;
  // The variable applies to the whole process and replaces any earlier value, so this object has
  // to exist before receiving starts.
  PrivateRuntimeDir() { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
};

// Plays the system browser: records what it is asked to open and, when told to, signs
// in at the authorisation address and hands the service's redirect to the application
// the way the desktop would: a second start with the link as its argument.
class PlayedBrowser final : public platform::Workspace {
 public:
  // When false the address is only recorded, which leaves the sign-in waiting until a link, a
  // cancellation or its time limit ends it.
  bool completes = true;
  std::function<std::string(const std::string&)> rewrite;  // changes the returned link
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::thread> threads;

  ~PlayedBrowser() override {
    // Destroying a thread that is still joinable ends the program, and the visits use this
    // object's members.
    for (auto& t : threads) t.join();
  }
  bool openURL(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    // The visit gets its own thread, so openURL returns at once while the browser still waits for
    // the service and hands over the link.
    if (completes) threads.emplace_back([this, url] { visit(url); });
    return true;
  }
  void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
    completion(nullptr);
  }

 private:
  // Connects to the loopback address whatever host the URL names and takes only the port from it,
  // so the URL must have an explicit port. The client does not follow redirects by default, which
  // is why the 302 and its Location arrive here.
  void visit(const std::string& url) {
    auto parsed = net::URL::parse(url);
    httplib::Client browser("127.0.0.1", std::stoi(*parsed->port()));
    auto answer = browser.Get(parsed->path() + "?" + parsed->query().value_or(""));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 302) << answer->body;
    std::string link = answer->get_header_value("Location");
    if (rewrite) link = rewrite(link);
    const char* argv[] = {"kelmar", link.c_str()};
    EXPECT_TRUE(Forwarding::forwardToRunningInstance(2, argv));
  }
};

struct BrowserFixture : ::testing::Test {
  PrivateRuntimeDir runtime;
  SignInService service;
  std::shared_ptr<PlayedBrowser> browser = std::make_shared<PlayedBrowser>();
  std::vector<std::string> otherLinks;

  // The handler collects links that no waiting sign-in took. The arguments hold no link, so the
  // start itself delivers nothing.
  void SetUp() override {
    service.addAccount({.id = "u-google", .email = "g@example.com", .password = "x"});
    service.setOAuthAccount("google", "u-google");
    platform::Workspace::setSharedForTesting(browser);
    const char* argv[] = {"kelmar"};
    ASSERT_TRUE(Forwarding::startReceiving(1, argv, [this](const std::string& link) { otherLinks.push_back(link); }));
  }
  // Receiving stops first, because its handler writes to a member of this fixture. Clearing the
  // shared workspace keeps a later test from using this test's browser.
  void TearDown() override {
    Forwarding::stopReceiving();
    platform::Workspace::setSharedForTesting(nullptr);
  }
};

TEST_F(BrowserFixture, FullPKCESignInThroughTheForwardedLink) {
  SupabaseOAuthAuthenticator authenticator;
  auto client = test::client(service);
  auto session = test::onWorker([&] { return authenticator.authenticate(KelmarAccountProvider::google, client, kSignInNow); });
  EXPECT_EQ(session.userID, "u-google");
  EXPECT_EQ(session.provider, KelmarAccountProvider::google);
  EXPECT_EQ(session.email, "g@example.com");

  ASSERT_EQ(browser->opened.size(), 1u);
  auto authorize = service.requests("authorize");
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(authorize[0].query.at("provider"), "google");
  EXPECT_EQ(authorize[0].query.at("redirect_to"), "kelmar://auth/callback");
  auto exchange = service.requests("token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].query.at("grant_type"), "pkce");
  // The verifier went only to the token exchange, and it matches the challenge.
  auto verifier = nlohmann::json::parse(exchange[0].body).at("code_verifier").get<std::string>();
  EXPECT_EQ(PKCECodeVerifier{verifier}.challenge(), authorize[0].query.at("code_challenge"));
  EXPECT_EQ(browser->opened[0].find(verifier), std::string::npos);
  EXPECT_TRUE(otherLinks.empty());
}

// A waiting sign-in on a worker thread, as the sign-in screen starts it.
struct WaitingSignIn {
  std::promise<AuthSession> promise;
  // Declared after the promise because its initialiser calls into it, and members are built in
  // this order. The worker starts in the constructor's body, when both are ready.
  std::future<AuthSession> result = promise.get_future();
  std::thread worker;
  WaitingSignIn(SupabaseOAuthAuthenticator& authenticator, const SupabaseAuthClient& client) {
    worker = std::thread([&, this] {
      try {
        promise.set_value(authenticator.authenticate(KelmarAccountProvider::google, client, kSignInNow));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
  }
  // Blocks until the sign-in has ended, so a test has to complete or cancel it first. The worker
  // holds the authenticator and the client by reference, so both must outlive this object.
  ~WaitingSignIn() { worker.join(); }
  // A wait of zero seconds only asks for the state, so the main thread can poll this inside
  // runUntil and go on serving its queue.
  bool finished() { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

TEST_F(BrowserFixture, ConfirmationCandidatesGoToTheLinkHandlerAndQuitEndsTheWait) {
  browser->completes = false;
  SupabaseOAuthAuthenticator authenticator;
  auto client = test::client(service);
  WaitingSignIn signIn(authenticator, client);
  auto& main = kelmar::testing::testMainThread();
  ASSERT_TRUE(main.runUntil([&] { return browser->opened.size() == 1; }, std::chrono::seconds(10)));

  // Both share the sign-in's redirect: a confirmation mail's link, and a return that
  // carries tokens (only the code flow is accepted). Neither is the sign-in's own.
  const std::vector<std::string> links = {
      "kelmar://auth/callback#access_token=a&refresh_token=r&type=signup",
      "kelmar://auth/callback?code=c#access_token=injected",
      "kelmar://auth/callback#error=access_denied",
  };
  // Each sender is joined before the next starts, which fixes the order compared with the list
  // below. The join blocks the main thread, so forward must return without waiting for that
  // thread's queue.
  for (const auto& link : links) std::thread([link] { EXPECT_TRUE(Forwarding::forward(link)); }).join();
  ASSERT_TRUE(main.runUntil([&] { return otherLinks.size() == links.size(); }, std::chrono::seconds(10)));
  EXPECT_EQ(otherLinks, links);
  EXPECT_FALSE(signIn.finished());
  // The second link has a code, yet no token request was made: the access_token in its fragment
  // kept the sign-in from taking it.
  EXPECT_TRUE(service.requests("token").empty());

  // Quitting ends the sign-in as a cancellation.
  platform::BrowserAuthSession::cancelWaiting();
  ASSERT_TRUE(main.runUntil([&] { return signIn.finished(); }, std::chrono::seconds(10)));
  EXPECT_THROW(signIn.result.get(), BrowserAuthSessionError);
}

TEST_F(BrowserFixture, NeverWaitsOnTheMainThread) {
  SupabaseOAuthAuthenticator authenticator;
  // Called straight from the test's thread, which is the main thread. The refusal comes before
  // anything is opened, so the browser's list stays empty.
  EXPECT_THROW(authenticator.authenticate(KelmarAccountProvider::google, test::client(service), kSignInNow), std::logic_error);
  EXPECT_TRUE(browser->opened.empty());
}

TEST_F(BrowserFixture, OneBrowserSignInAtATimeAndCancel) {
  browser->completes = false;
  SupabaseOAuthAuthenticator authenticator;
  auto client = test::client(service);
  std::promise<AuthSession> first;
  auto firstResult = first.get_future();
  std::thread worker([&] {
    try {
      first.set_value(authenticator.authenticate(KelmarAccountProvider::google, client, kSignInNow));
    } catch (...) {
      first.set_exception(std::current_exception());
    }
  });
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return browser->opened.size() == 1; }, std::chrono::seconds(10)));

  // The second attempt names another provider and is still refused: the limit is on browser
  // sign-ins as such, not per provider. The refusal comes back while the first still waits, and no
  // second address is opened.
  auto second = test::captured<SupabaseAuthClientError>(
      [&] { test::onWorker([&] { return authenticator.authenticate(KelmarAccountProvider::apple, client, kSignInNow); }); });
  EXPECT_EQ(second.kase(), SupabaseAuthClientError::Case::oauthSessionInProgress);
  EXPECT_EQ(browser->opened.size(), 1u);

  // A link that belongs to no sign-in goes to the application's handler.
  std::thread([] { EXPECT_TRUE(Forwarding::forward("kelmar://auth/recovery#type=recovery")); }).join();
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !otherLinks.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(firstResult.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  authenticator.cancel();
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
      [&] { return firstResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(10)));
  worker.join();
  EXPECT_THROW(firstResult.get(), BrowserAuthSessionError);

  // Once the queued clearing has run, a new sign-in can start.
  kelmar::testing::testMainThread().drain();
  browser->completes = true;
  auto session = test::onWorker([&] { return authenticator.authenticate(KelmarAccountProvider::google, client, kSignInNow); });
  EXPECT_EQ(session.userID, "u-google");
}

TEST(SignInBrowserSession, TimeLimitEndsAsCancellation) {
  auto browser = std::make_shared<PlayedBrowser>();
  browser->completes = false;
  platform::Workspace::setSharedForTesting(browser);
  std::exception_ptr ended;
  bool done = false;
  // The callback writes to locals by reference, so the test waits for done before it reads them.
  // The browser only records and no link is sent, so the limit of 20 ms is what ends the session.
  auto session = platform::BrowserAuthSession::create(
      "https://example.invalid/authorize", "kelmar",
      [&](std::optional<std::string> url, std::exception_ptr error) {
        EXPECT_FALSE(url);
        ended = error;
        done = true;
      },
      {}, std::chrono::milliseconds(20));
  ASSERT_TRUE(session->start());
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return done; }, std::chrono::seconds(10)));
  try {
    std::rethrow_exception(ended);
  } catch (const BrowserAuthSessionError& e) {
    EXPECT_EQ(e.kase(), BrowserAuthSessionError::Case::canceledLogin);
  }
  // Nothing waits any more, so a late return is not taken.
  EXPECT_FALSE(platform::BrowserAuthSession::handleOpenURL("kelmar://auth/callback?code=late"));
  platform::Workspace::setSharedForTesting(nullptr);
}

TEST(SignInURLSchemeForwarding, SocketIsPrivateAndRefusesOtherData) {
  PrivateRuntimeDir runtime;
  const char* none[] = {"kelmar", "--flag"};
  EXPECT_FALSE(Forwarding::forwardToRunningInstance(2, none));
  const char* link[] = {"kelmar", "kelmar://auth/callback?code=x"};
  EXPECT_FALSE(Forwarding::forwardToRunningInstance(2, link));  // nobody listens yet

  std::vector<std::string> received;
  // The link of the application's own start goes to its own handler, ahead of any forwarded one,
  // so it is the first of the two received.
  const char* own[] = {"kelmar", "kelmar://auth/email-change/x"};
  ASSERT_TRUE(Forwarding::startReceiving(2, own, [&](const std::string& l) { received.push_back(l); }));
  struct stat info {};
  auto path = Forwarding::socketPath();
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets only the owner read
  // and write the socket, and 0700 below lets only the owner into its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Both start with the opposite of the expected value, so a call that did not assign them would
  // fail the checks.
  bool forwarded = false, refused = true;
  std::thread([&] {
    forwarded = Forwarding::forward("kelmar://auth/callback#type=signup");
    refused = Forwarding::forward("https://example.com/");
  }).join();
  EXPECT_TRUE(forwarded);
  EXPECT_FALSE(refused);
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return received.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(received[0], "kelmar://auth/email-change/x");
  EXPECT_EQ(received[1], "kelmar://auth/callback#type=signup");
  Forwarding::stopReceiving();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A terminal's forward-only start hands its link over or says why, never the link
// itself (it carries tokens), and exits non-zero when nobody took it.
TEST(SignInURLSchemeForwarding, AForwardOnlyStartForwardsOrFailsWithoutStartingAnything) {
  PrivateRuntimeDir runtime;
  const char* noLink[] = {"kelmar", "--forward-only"};
  const char* link[] = {"kelmar", "--forward-only", "kelmar://auth/callback#access_token=secret"};
  const char* plain[] = {"kelmar", "kelmar://auth/callback#access_token=secret"};
  EXPECT_FALSE(Forwarding::forwardOnlyRequested(2, plain));
  EXPECT_TRUE(Forwarding::forwardOnlyRequested(3, link));
  std::ostringstream errors;
  // Status 2 means that no link was given, 1 that nobody took it and 0 that it was handed over.
  EXPECT_EQ(Forwarding::forwardOnly(2, noLink, errors), 2);
  EXPECT_NE(errors.str().find("needs a kelmar:// link"), std::string::npos) << errors.str();
  // Empties the text, so the checks below see only the second run's message.
  errors.str("");
  EXPECT_EQ(Forwarding::forwardOnly(3, link, errors), 1) << "nobody listens";
  EXPECT_NE(errors.str().find("no running Kelmar took the link"), std::string::npos) << errors.str();
  EXPECT_NE(errors.str().find(Forwarding::socketPath().string()), std::string::npos) << errors.str();
  EXPECT_EQ(errors.str().find("secret"), std::string::npos) << errors.str();
  EXPECT_FALSE(Forwarding::runningInstanceListens());

  std::vector<std::string> received;
  const char* own[] = {"kelmar"};
  ASSERT_TRUE(Forwarding::startReceiving(1, own, [&](const std::string& l) { received.push_back(l); }));
  EXPECT_TRUE(Forwarding::runningInstanceListens());
  int status = -1;
  std::thread([&] {
    std::ostringstream quiet;
    status = Forwarding::forwardOnly(3, link, quiet);
  }).join();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return received.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(received[0], "kelmar://auth/callback#access_token=secret");
  // Runs whatever is still queued, so a delivery caused by runningInstanceListens would raise the
  // count to 2.
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(received.size(), 1u) << "the look for a listener delivers nothing";
  Forwarding::stopReceiving();
}

}  // namespace
}  // namespace kelmar::account
