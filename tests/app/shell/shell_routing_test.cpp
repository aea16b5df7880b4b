// The root's routing state: the account read from the stored session, the sign-in
// links taken in from the pending-link store or a notification, the route they make,
// and the sign-in requests of the screens with their follow-up.
#include <gtest/gtest.h>

#include <deque>

#include "async/MainThread.h"
#include "account/SupabaseAuthClientError.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "app/shell/ShellNotifications.h"
#include "base/Error.h"
#include "net/URLSession.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {
namespace shell_routing_test {

using namespace std::chrono_literals;
using account::AuthSession;
using account::KelmarAccountSnapshot;
using account::KelmarAuthRequest;
using account::KelmarAuthResult;
using account::SupabaseAuthClientError;
using D = RuntimeBootstrapRouteDecision;

// Dereferences the parse result without a check, so the text must be a literal that is known to
// parse.
net::URL url(const char* text) { return *net::URL::parse(text); }
// The two usable recovery links differ just in their tokens, so a test can tell which of them won
// where one replaces the other.
const net::URL kRecovery = url("kelmar://auth/recovery#type=recovery&access_token=a1&refresh_token=r1");
const net::URL kRecovery2 = url("kelmar://auth/recovery#type=recovery&access_token=a2&refresh_token=r2");
const net::URL kBadRecovery = url("kelmar://auth/recovery#error_description=expired");
const net::URL kConfirmation = url("kelmar://auth/callback#type=signup&access_token=a3&refresh_token=r3");
// Still says type=signup but carries an error and no tokens. The tests expect it to be passed over
// as a usable confirmation and accepted as a rejected one.
const net::URL kBadConfirmation = url("kelmar://auth/callback#type=signup&error_description=expired");

// Keeps the session in memory. The fixture hands one instance to the routing and to the scripted
// coordinator, so a sign-in saved by the coordinator is what the routing finds at its next read.
class MemorySessionStore : public account::AuthSessionStoring {
 public:
  std::optional<AuthSession> session;
  bool failsToLoad = false;
  // Counts calls of load, failed ones included, because the count goes up before the throw. Tests
  // compare it with 1, the read made when the routing is created, to show that nothing read the
  // account again.
  int loads = 0;
  std::optional<AuthSession> load() override {
    ++loads;
    if (failsToLoad) throw Error("test.keyring", 1, "locked");
    return session;
  }
  void save(const AuthSession& s) override { session = s; }
  void clear() override { session.reset(); }
};

// Answers from its two script fields and ignores the request, the time and the stop token. A set
// failure wins over savedOnSuccess; with neither set, authenticate succeeds without saving
// anything.
class ScriptedCoordinator : public account::KelmarAuthCoordinating {
 public:
  std::shared_ptr<MemorySessionStore> store;
  // Stays set after it is thrown, so every later call fails in the same way until a test replaces
  // it.
  std::exception_ptr failure;
  // Serves both calls: authenticate writes it to the store, linkAccount only reports its profile.
  // That keeps reading a link's account free of any change to the stored session.
  std::optional<AuthSession> savedOnSuccess;
  void authenticate(const KelmarAuthRequest&, async::WallTime, std::stop_token) override {
    if (failure) std::rethrow_exception(failure);
    if (savedOnSuccess) store->save(*savedOnSuccess);
  }
  // The account a link names: the one its request would save.
  account::KelmarAccountProfile linkAccount(const net::URL&, async::WallTime, std::stop_token) override {
    if (failure) std::rethrow_exception(failure);
    // A test that reads a link's account without scripting one gets an exception here instead of a
    // profile made from an empty optional.
    if (!savedOnSuccess) throw std::logic_error("no link account scripted");
    return account::KelmarAccountProfile(*savedOnSuccess);
  }
};

// Builds a session issued one hour before now that expires accessLeft after now. A negative value
// makes an expired one: -10s puts expiresAt ten seconds in the past. The user is always user-1,
// which later checks rely on.
AuthSession session(async::WallTime now, std::chrono::seconds accessLeft, std::string refresh) {
  AuthSession s;
  s.userID = "user-1";
  s.email = "ada@example.com";
  s.provider = account::KelmarAccountProvider::email;
  s.accessToken = "access";
  s.refreshToken = std::move(refresh);
  s.issuedAt = now - 1h;
  s.expiresAt = now + accessLeft;
  return s;
}

// Stands in for the timer: it records each pause and its follow-up instead of waiting. A test can
// then check the length, look at the state during the pause and run the follow-up by hand.
struct PendingDelay {
  std::deque<std::pair<async::Seconds, std::function<void()>>> waiting;
  ShellDelay seam() {
    // Captures this, so the PendingDelay must outlive every routing that holds the seam. As a
    // fixture member it does, since the routings are locals of the test bodies.
    return [this](async::Seconds d, std::function<void()> next) { waiting.emplace_back(d, std::move(next)); };
  }
};

// Holds what the routing is built from, fresh for each test apart from the notification center. A
// routing made later in the same test sees whatever session and links an earlier one left behind.
class Routing : public ::testing::Test {
 protected:
  async::ManualClock clock;
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  // The initializer reads store, so store must stay declared above it: members are initialized in
  // declaration order, and the other way round the coordinator would copy a pointer that is not
  // yet constructed.
  std::shared_ptr<ScriptedCoordinator> coordinator = [this] {
    auto c = std::make_shared<ScriptedCoordinator>();
    c->store = store;
    return c;
  }();
  KelmarPendingDeepLinkStore links;
  // The process-wide center, not one per test. A listener that is still registered would also get
  // the posts meant for another routing, so tests keep the listening token no longer than they
  // need it.
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  PendingDelay delay;

  // Creating a routing reads the stored session once, so a test that wants to start signed in has
  // to fill the store before calling this.
  std::unique_ptr<RuntimeBootstrapRouting> make() {
    return std::make_unique<RuntimeBootstrapRouting>(store, coordinator, clock, delay.seam(), links);
  }
  // Sends a request and turns the main loop until the answer arrives, which makes the asynchronous
  // call look synchronous to the tests.
  KelmarAuthResult run(RuntimeBootstrapRouting& routing, const KelmarAuthRequest& request) {
    std::optional<KelmarAuthResult> result;
    routing.handleAuthRequest(request, [&](KelmarAuthResult r) { result = std::move(r); });
    // The loop stops as soon as the answer is there, so work queued for a later turn may not have
    // run yet. Tests that check for the absence of such work drain the main thread afterwards.
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return result.has_value(); }, 10s));
    // After a timeout the line above has already recorded a failure; the substitute result just
    // keeps the caller from reading an empty optional.
    return result.value_or(KelmarAuthResult::failed("no answer"));
  }
};

// An account counts as signed in if its access token lasts more than 60 s from now or it has a
// refresh token that is not blank. With no refresh token, 60 s left gives signed out and 61 s
// gives signed in.
TEST_F(Routing, AccountSnapshotFromTheStoredSession) {
  const auto now = clock.now();
  struct Case {
    const char* name;
    std::optional<AuthSession> stored;
    // Makes the store throw although the row holds a usable session. The expected signed-out
    // result therefore comes from the failed read, which must not escape as an exception.
    bool fails;
    bool signedIn;
  } cases[] = {
      {"nothing stored", std::nullopt, false, false},
      {"store cannot be read", session(now, 3600s, "r"), true, false},
      {"usable access token", session(now, 3600s, ""), false, true},
      {"expired access token, refresh token", session(now, -10s, "refresh"), false, true},
      {"expires exactly 60 s from now, no refresh token", session(now, 60s, ""), false, false},
      {"expires 61 s from now, no refresh token", session(now, 61s, ""), false, true},
      {"expired, blank refresh token", session(now, -10s, " \n"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->session = c.stored;
    store->failsToLoad = c.fails;
    // Gets the same now the rows were built from, so the 60 s and 61 s rows sit exactly on either
    // side of the limit.
    auto snapshot = RuntimeBootstrapRouting::cachedAccountSnapshot(*store, now);
    EXPECT_EQ(snapshot.isSignedIn(), c.signedIn);
    if (c.signedIn) { EXPECT_EQ(snapshot.profile()->userID, "user-1"); }
  }
}

// The expected order is usable recovery, rejected recovery, usable confirmation, rejected
// confirmation, and after those the account. A link in a usable slot that fails its test is
// skipped, so the next rank decides instead of an unusable link taking the window.
TEST_F(Routing, RouteDecisionRanksLinksAboveTheAccount) {
  const auto in = KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(session(clock.now(), 3600s, "r")));
  const auto out = KelmarAccountSnapshot::signedOut();
  // The ids are fixed here so that the expected decisions compare equal; the id is part of a
  // rejected callback's equality.
  const auto rejectedRecovery = KelmarRejectedRecoveryCallback::make(kBadRecovery, "id-1");
  const auto rejectedConfirmation = KelmarRejectedConfirmationCallback::make(kBadConfirmation, "id-2");
  struct Case {
    const char* name;
    KelmarAccountSnapshot account;
    std::optional<net::URL> recovery;
    std::optional<KelmarRejectedRecoveryCallback> rejectedRecovery;
    std::optional<net::URL> confirmation;
    std::optional<KelmarRejectedConfirmationCallback> rejectedConfirmation;
    D expected;
  } cases[] = {
      {"everything at once", in, kRecovery, rejectedRecovery, kConfirmation, rejectedConfirmation, {D::Recovery{kRecovery}}},
      {"rejected recovery over confirmation", in, std::nullopt, rejectedRecovery, kConfirmation, std::nullopt,
       {D::RecoveryRejected{rejectedRecovery}}},
      {"unusable recovery falls through", out, kBadRecovery, std::nullopt, kConfirmation, std::nullopt,
       {D::Confirmation{kConfirmation}}},
      {"unusable confirmation falls through", out, std::nullopt, std::nullopt, kBadConfirmation, rejectedConfirmation,
       {D::ConfirmationRejected{rejectedConfirmation}}},
      {"rejected recovery while signed in", in, std::nullopt, rejectedRecovery, std::nullopt, std::nullopt,
       {D::RecoveryRejected{rejectedRecovery}}},
      {"nothing, signed out", out, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {D::SignedOut{}}},
      {"nothing, signed in", in, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {D::SignedIn{}}},
      {"unusable link, signed in", in, kBadRecovery, std::nullopt, kBadConfirmation, std::nullopt, {D::SignedIn{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This form takes all its inputs as arguments, so combinations can be tried that taking links
    // in one after another would not leave, such as all four links at once.
    EXPECT_EQ(RuntimeBootstrapRouting::routeDecision(c.account, c.recovery, c.rejectedRecovery, c.confirmation,
                                                     c.rejectedConfirmation),
              c.expected);
  }
}

// Observers hear of a refresh only if the snapshot differs from the last one: reading the same
// session again gives no call, losing the session gives one.
TEST_F(Routing, RefreshPublishesOnlyAChangedAccount) {
  store->session = session(clock.now(), 3600s, "r");
  auto routing = make();
  int changes = 0;
  // Holds the observation; the variable has to live as long as the changes are to be counted.
  auto token = routing->observe([&] { ++changes; });
  routing->refreshAccountSnapshot();
  EXPECT_EQ(changes, 0);
  store->session.reset();
  routing->refreshAccountSnapshot();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(routing->routeDecision(), D{D::SignedOut{}});
}

// The four kinds share one place: storing a confirmation link drops the recovery link stored
// before it. Consuming empties the place, but only when the kind matches, so asking for the wrong
// kind loses nothing.
TEST_F(Routing, PendingStoreHoldsOneLinkAtATime) {
  links.storeRecoveryURL(kRecovery);
  links.storeConfirmationURL(kConfirmation);
  EXPECT_FALSE(links.consumeRecoveryURL());
  EXPECT_EQ(links.consumeConfirmationURL(), kConfirmation);
  EXPECT_FALSE(links.consumeConfirmationURL());

  // Within one kind, too, the later link replaces the earlier one; there is no queue.
  links.storeRecoveryURL(kRecovery);
  links.storeRecoveryURL(kRecovery2);
  EXPECT_FALSE(links.consumeRejectedRecoveryURL());  // an empty slot leaves the others
  EXPECT_EQ(links.consumeRecoveryURL(), kRecovery2);

  links.storeRejectedConfirmationURL(kBadConfirmation);
  EXPECT_FALSE(links.consumeConfirmationURL());
  EXPECT_EQ(links.consumeRejectedConfirmationURL(), kBadConfirmation);
  // Both calls must give the same object, so that whoever stores a link and whoever consumes it
  // meet in one store.
  EXPECT_EQ(&KelmarPendingDeepLinkStore::shared(), &KelmarPendingDeepLinkStore::shared());
}

// One routing goes through all the steps, and each starts from the state the step before it left.
// Moving or removing a step changes what the later ones test.
TEST_F(Routing, TakingLinksIn) {
  store->session = session(clock.now(), 3600s, "r");
  auto routing = make();
  ASSERT_TRUE(routing->accountSnapshot().isSignedIn());

  // A usable recovery link while signed in takes the route, not the account: the
  // window stays signed in and the stored session stays.
  links.storeRecoveryURL(kRecovery);
  // Moves the stored link into the routing and leaves the store empty, which the fallback checks
  // below depend on.
  routing->consumeAllPendingDeepLinks();
  EXPECT_EQ(routing->routeDecision(), D{D::Recovery{kRecovery}});
  EXPECT_TRUE(routing->accountSnapshot().isSignedIn());
  EXPECT_TRUE(store->session.has_value());

  // The store is empty: the fallback is used; with neither nothing changes.
  routing->consumePendingRecoveryDeepLink(kRecovery2);
  EXPECT_EQ(routing->pendingRecoveryURL(), kRecovery2);
  // Neither a stored link nor a fallback: the call must be read as nothing to do, not as a wish to
  // clear the pending link.
  routing->consumePendingRecoveryDeepLink();
  EXPECT_EQ(routing->pendingRecoveryURL(), kRecovery2);

  // The store and the fallback both have one: the stored link wins.
  links.storeRecoveryURL(kRecovery);
  routing->consumePendingRecoveryDeepLink(kRecovery2);
  EXPECT_EQ(routing->pendingRecoveryURL(), kRecovery);

  // A rejected confirmation clears the pending recovery link.
  routing->consumeRejectedConfirmationDeepLink(kBadConfirmation);
  EXPECT_FALSE(routing->pendingRecoveryURL());
  ASSERT_TRUE(routing->rejectedConfirmationCallback());
  EXPECT_EQ(routing->rejectedConfirmationCallback()->url, kBadConfirmation);
  // ...and the reverse order leaves only the usable link.
  routing->consumePendingRecoveryDeepLink(kRecovery);
  EXPECT_FALSE(routing->rejectedConfirmationCallback());
  EXPECT_EQ(routing->routeDecision(), D{D::Recovery{kRecovery}});

  // An unusable pending recovery link clears an earlier one...
  routing->consumePendingRecoveryDeepLink(kBadRecovery);
  EXPECT_FALSE(routing->pendingRecoveryURL());
  // ...but leaves a pending confirmation link, and a rejected link, in place.
  routing->consumePendingConfirmationDeepLink(kConfirmation);
  routing->consumePendingRecoveryDeepLink(kBadRecovery);
  EXPECT_EQ(routing->pendingConfirmationURL(), kConfirmation);
  // A rejected recovery link clears the pending confirmation link, whereas the unusable one passed
  // to the pending call above left it alone.
  routing->consumeRejectedRecoveryDeepLink(kBadRecovery);
  EXPECT_FALSE(routing->pendingConfirmationURL());
  routing->consumePendingRecoveryDeepLink(kBadRecovery);
  routing->consumePendingConfirmationDeepLink(kBadConfirmation);
  // Two unusable links passed to the pending calls, one of each kind, have not removed the
  // rejected recovery link.
  EXPECT_TRUE(routing->rejectedRecoveryCallback());
}

TEST_F(Routing, RejectedLinks) {
  auto routing = make();
  routing->consumeRejectedRecoveryDeepLink(kBadRecovery);
  ASSERT_TRUE(routing->rejectedRecoveryCallback());
  // Copied by value, because the next call replaces the callback this would otherwise refer to.
  const auto first = *routing->rejectedRecoveryCallback();
  routing->consumeRejectedRecoveryDeepLink(kBadRecovery);
  const auto second = *routing->rejectedRecoveryCallback();
  EXPECT_EQ(first.url, second.url);
  EXPECT_NE(first.id, second.id);  // shown anew
  EXPECT_NE(first, second);

  // A link posted as rejected that passes the test is ignored completely.
  routing->consumeRejectedRecoveryDeepLink(kRecovery);
  // The usable link neither replaces the rejected one, whose id is still that of the second
  // arrival, nor becomes pending itself.
  EXPECT_EQ(routing->rejectedRecoveryCallback(), second);
  EXPECT_FALSE(routing->pendingRecoveryURL());

  // Dismissing it while signed out routes to the sign-in screen.
  routing->recoveryRejectedDismissed();
  EXPECT_EQ(routing->routeDecision(), D{D::SignedOut{}});
}

TEST_F(Routing, LinkNotificationsTakeTheObjectAsFallback) {
  auto routing = make();
  // The token keeps the subscription alive; resetting it further down ends it.
  auto listening = routing->listenForDeepLinks(center);
  // A posted link is taken in on a later turn of the main thread, so each check has to wait for
  // the drain.
  const auto takenIn = [] { kelmar::testing::testMainThread().drain(); };
  // Nothing is in the store here, so the address sent as the notification's object is the only
  // source of the link.
  center.post(ShellNotification::kelmarAuthConfirmationReturn, kConfirmation.absoluteString());
  takenIn();
  EXPECT_EQ(routing->pendingConfirmationURL(), kConfirmation);

  // Without an object and with nothing stored: nothing changes.
  center.post(ShellNotification::kelmarAuthRecoveryRejected);
  takenIn();
  EXPECT_FALSE(routing->rejectedRecoveryCallback());
  // The store's link wins over the object.
  links.storeRejectedRecoveryURL(kBadRecovery);
  // The object names a different error than the stored link, so the check on the address shows
  // which of the two was used.
  center.post(ShellNotification::kelmarAuthRecoveryRejected, "kelmar://auth/recovery#error_description=other");
  takenIn();
  ASSERT_TRUE(routing->rejectedRecoveryCallback());
  EXPECT_EQ(routing->rejectedRecoveryCallback()->url, kBadRecovery);

  // From here on a post must reach nobody: the link below is usable and would become pending if
  // the listener were still there.
  listening.reset();
  center.post(ShellNotification::kelmarAuthRecoveryReturn, kRecovery.absoluteString());
  takenIn();
  EXPECT_FALSE(routing->pendingRecoveryURL());
}

// What the window shows of the routing: the route and the four link fields, a rejected
// link by its address (its id is new for every link taken in).
struct Shown {
  // Kept as a word instead of the decision itself, because a decision for a rejected link carries
  // its id and would differ between two routings that show the same thing.
  std::string route;
  std::optional<net::URL> recovery, rejectedRecovery, confirmation, rejectedConfirmation;
  bool operator==(const Shown&) const = default;
};
// Reduces a routing to values that can be compared across instances. The four link fields are read
// as well as the route, so a leftover link that a higher-ranked one hides still shows up as a
// difference.
Shown shown(const RuntimeBootstrapRouting& routing) {
  const auto d = routing.routeDecision();
  const char* route = std::holds_alternative<D::Recovery>(d.value)               ? "recovery"
                      : std::holds_alternative<D::RecoveryRejected>(d.value)     ? "recoveryRejected"
                      : std::holds_alternative<D::Confirmation>(d.value)         ? "confirmation"
                      : std::holds_alternative<D::ConfirmationRejected>(d.value) ? "confirmationRejected"
                      : std::holds_alternative<D::SignedOut>(d.value)            ? "signedOut"
                                                                                 : "signedIn";
  Shown s{route, routing.pendingRecoveryURL(), {}, routing.pendingConfirmationURL(), {}};
  if (routing.rejectedRecoveryCallback()) s.rejectedRecovery = routing.rejectedRecoveryCallback()->url;
  if (routing.rejectedConfirmationCallback()) s.rejectedConfirmation = routing.rejectedConfirmationCallback()->url;
  return s;
}
// GoogleTest finds this by its name and argument type when a comparison fails. A lone pending
// recovery link prints as the word recovery and then its address and three dashes in braces.
void PrintTo(const Shown& s, std::ostream* os) {
  const auto text = [](const std::optional<net::URL>& u) { return u ? u->absoluteString() : std::string("-"); };
  *os << s.route << " {" << text(s.recovery) << ", " << text(s.rejectedRecovery) << ", " << text(s.confirmation)
      << ", " << text(s.rejectedConfirmation) << "}";
}

// Links that arrive faster than the main thread takes them in (one link handler's call
// after another, as a burst of forwarded starts gives): each is stored, replacing the
// store's link of whatever kind, and announced. Taken in on the next turn, they leave the
// state that taking each in alone leaves, and the window is told of one change.
TEST_F(Routing, ABurstOfLinksIsTakenInAtOnceAsEachAloneWouldBe) {
  enum Kind { recovery, rejectedRecovery, confirmation, rejectedConfirmation };
  // Mixes kinds, repeats links and ends with two of the same kind, so the prefixes cover
  // replacement both across kinds and within one.
  const std::pair<Kind, net::URL> kLinks[] = {
      {recovery, kRecovery}, {rejectedConfirmation, kBadConfirmation}, {confirmation, kConfirmation},
      {recovery, kRecovery2}, {rejectedRecovery, kBadRecovery}, {confirmation, kConfirmation},
      {rejectedConfirmation, kBadConfirmation}, {recovery, kRecovery}, {recovery, kRecovery2},
  };
  // Stores first and posts second. The other way round a listener could look into the store before
  // the link is there. The address goes along as the object, the fallback for an empty store.
  const auto announce = [&](Kind kind, const net::URL& link) {
    switch (kind) {
      case recovery:
        links.storeRecoveryURL(link);
        return center.post(ShellNotification::kelmarAuthRecoveryReturn, link.absoluteString());
      case rejectedRecovery:
        links.storeRejectedRecoveryURL(link);
        return center.post(ShellNotification::kelmarAuthRecoveryRejected, link.absoluteString());
      case confirmation:
        links.storeConfirmationURL(link);
        return center.post(ShellNotification::kelmarAuthConfirmationReturn, link.absoluteString());
      case rejectedConfirmation:
        links.storeRejectedConfirmationURL(link);
        return center.post(ShellNotification::kelmarAuthConfirmationRejected, link.absoluteString());
    }
  };
  store->session = session(clock.now(), 3600s, "r");
  // Every ending of the burst: each of its links is the last one once.
  for (std::size_t end = 1; end <= std::size(kLinks); ++end) {
    SCOPED_TRACE("the burst's first " + std::to_string(end) + " links");
    // The reference: this routing gets the same links, but the main thread is drained after each
    // one, so each is taken in before the next is stored.
    auto alone = make();
    auto aloneListening = alone->listenForDeepLinks(center);
    for (std::size_t i = 0; i < end; ++i) {
      announce(kLinks[i].first, kLinks[i].second);
      kelmar::testing::testMainThread().drain();
    }
    const Shown expected = shown(*alone);
    // Must end before the burst is posted. Both routings share the store and the center, and a
    // listener left over from this one could consume the link that the second should find.
    aloneListening.reset();

    auto burst = make();
    int changes = 0;
    // Registered before the first post, so the count covers the whole burst.
    auto observing = burst->observe([&] { ++changes; });
    auto listening = burst->listenForDeepLinks(center);
    // No drain between the posts. With two links, the store holds just the rejected confirmation
    // when the main thread runs, and the routing must show that alone, as the reference does after
    // its rejected confirmation cleared the recovery link.
    for (std::size_t i = 0; i < end; ++i) announce(kLinks[i].first, kLinks[i].second);
    // Posting alone must not change the routing; otherwise the first links would be taken in one
    // by one and observers told each time.
    EXPECT_EQ(changes, 0) << "taken in on a later turn";
    kelmar::testing::testMainThread().drain();
    EXPECT_EQ(shown(*burst), expected);
    EXPECT_EQ(changes, 1) << "one change for the whole burst";
    EXPECT_TRUE(burst->accountSnapshot().isSignedIn());
  }
}

// The same error gives different results depending on the request. An unconfirmed address leads to
// the confirmation step for a confirmed sign-in but to a plain failure with a hint for a password
// sign-in; a timeout is worth a retry for the former and a failure for the latter.
TEST_F(Routing, FailedRequestsMapToTheScreensResults) {
  auto routing = make();
  const auto checkEmail = std::string("Check your email to confirm the account, then sign in again.");
  const auto generic = std::string("Kelmar could not complete sign-in. Check your connection and try again.");
  auto http = [](int status) { return std::make_exception_ptr(SupabaseAuthClientError::httpStatus(status, "")); };
  auto kase = [](SupabaseAuthClientError::Case c) { return std::make_exception_ptr(SupabaseAuthClientError(c)); };
  const auto offline = std::make_exception_ptr(net::URLError(net::URLError::Code::timedOut));
  using R = KelmarAuthResult::Case;
  // For a confirmed sign-in the rows around the limits matter: 429, 500 and 503 give retryLater,
  // while 400 and 499 give failed.
  struct Case {
    const char* name;
    KelmarAuthRequest request;
    std::exception_ptr error;
    R expected;
    // For emailConfirmationRequired the text is the address to confirm, taken from the request;
    // for a failure it is the message.
    std::string text;  // empty: not compared
  } cases[] = {
      {"confirmed sign-in, not confirmed", KelmarAuthRequest::confirmedEmailSignIn("ada@example.com", "pw"),
       kase(SupabaseAuthClientError::Case::emailNotConfirmed), R::emailConfirmationRequired, "ada@example.com"},
      {"password sign-in, not confirmed", KelmarAuthRequest::email("ada@example.com", "pw", false),
       kase(SupabaseAuthClientError::Case::emailNotConfirmed), R::failed, checkEmail},
      {"create account, confirmation required", KelmarAuthRequest::email("new@example.com", "pw", true),
       kase(SupabaseAuthClientError::Case::confirmationRequired), R::emailConfirmationRequired, "new@example.com"},
      {"sign in, confirmation required", KelmarAuthRequest::email("new@example.com", "pw", false),
       kase(SupabaseAuthClientError::Case::confirmationRequired), R::failed, checkEmail},
      {"confirmed sign-in, 503", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), http(503), R::retryLater, ""},
      {"confirmed sign-in, 500", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), http(500), R::retryLater, ""},
      {"confirmed sign-in, 429", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), http(429), R::retryLater, ""},
      {"confirmed sign-in, 499", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), http(499), R::failed, ""},
      {"confirmed sign-in, 400", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), http(400), R::failed, ""},
      {"confirmed sign-in, offline", KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw"), offline, R::retryLater, ""},
      {"password sign-in, offline", KelmarAuthRequest::email("a@b.c", "pw", false), offline, R::failed, ""},
      {"unknown error", KelmarAuthRequest::google(false), std::make_exception_ptr(std::runtime_error("x")), R::failed,
       generic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator->failure = c.error;
    // One routing serves all rows, so a failed request must also leave it ready for the next one.
    const auto result = run(*routing, c.request);
    EXPECT_EQ(result.kase, c.expected);
    if (!c.text.empty()) { EXPECT_EQ(result.text, c.text); }
    // Holds for the rows without an expected text too: no failure may reach a screen without
    // words.
    EXPECT_FALSE(result.text.empty());
  }
  EXPECT_EQ(store->loads, 1);  // only at creation: no failure re-reads the account
  // A failed request must not schedule a follow-up, which would clear the link or move the route.
  EXPECT_TRUE(delay.waiting.empty());
}

// A transport error counts even with the code unknown. Among HTTP statuses 599 still counts as a
// server error, and 428, right below the accepted 429, does not. An unreadable response or a
// foreign exception is not worth a retry.
TEST_F(Routing, IsRetryLater) {
  EXPECT_TRUE(RuntimeBootstrapRouting::isRetryLater(std::make_exception_ptr(net::URLError(net::URLError::Code::unknown))));
  EXPECT_TRUE(RuntimeBootstrapRouting::isRetryLater(std::make_exception_ptr(SupabaseAuthClientError::httpStatus(599, ""))));
  EXPECT_FALSE(RuntimeBootstrapRouting::isRetryLater(std::make_exception_ptr(SupabaseAuthClientError::httpStatus(428, ""))));
  EXPECT_FALSE(RuntimeBootstrapRouting::isRetryLater(
      std::make_exception_ptr(SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse))));
  EXPECT_FALSE(RuntimeBootstrapRouting::isRetryLater(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST_F(Routing, RequestsThatOnlySendMailChangeNothing) {
  auto routing = make();
  for (const auto& request :
       {KelmarAuthRequest::forgotPassword("a@b.c"), KelmarAuthRequest::resendEmailConfirmation("a@b.c")}) {
    EXPECT_EQ(run(*routing, request), KelmarAuthResult::handled());
  }
  // Gives a wrongly queued re-read the chance to run before the loads are counted; without it the
  // check could pass too early.
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(store->loads, 1);
  EXPECT_TRUE(delay.waiting.empty());
}

TEST_F(Routing, SignInReReadsTheAccountWithoutDelay) {
  auto routing = make();
  coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
  EXPECT_EQ(run(*routing, KelmarAuthRequest::email("a@b.c", "pw", false)), KelmarAuthResult::handled());
  // "handled" reaches the screen before the route moves.
  EXPECT_FALSE(routing->accountSnapshot().isSignedIn());
  // The account is read again on a later turn, so the loop has to run on after the answer has
  // come.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return routing->accountSnapshot().isSignedIn(); }, 10s));
  // The re-read went through the main loop and not through the delay seam; the pause belongs to
  // requests made from a link.
  EXPECT_TRUE(delay.waiting.empty());
  EXPECT_EQ(routing->routeDecision(), D{D::SignedIn{}});
}

TEST_F(Routing, PasswordResetMovesOn1Point1SecondsLater) {
  links.storeRecoveryURL(kRecovery);
  auto routing = make();
  routing->consumeAllPendingDeepLinks();
  // Without this step the request below would fail, because a link's request needs its account
  // accepted first.
  ASSERT_TRUE(routing->acceptLinkAccount(kRecovery));
  coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
  EXPECT_EQ(run(*routing, KelmarAuthRequest::resetPassword(kRecovery, "new password")), KelmarAuthResult::handled());
  // Runs whatever is queued, so that a follow-up wrongly sent without its pause would already have
  // moved the route.
  kelmar::testing::testMainThread().drain();
  // Still on the recovery screen during the pause.
  EXPECT_EQ(routing->routeDecision(), D{D::Recovery{kRecovery}});
  ASSERT_EQ(delay.waiting.size(), 1u);
  EXPECT_DOUBLE_EQ(delay.waiting.front().first.count(), 1.1);
  // Plays the end of the pause. The follow-up clears the link and reads the account again, so the
  // route passes from recovery straight to signed in.
  delay.waiting.front().second();
  EXPECT_FALSE(routing->pendingRecoveryURL());
  EXPECT_EQ(routing->routeDecision(), D{D::SignedIn{}});
}

TEST_F(Routing, ConfirmationClearsItsLinkAfterThePause) {
  links.storeConfirmationURL(kConfirmation);
  auto routing = make();
  routing->consumeAllPendingDeepLinks();
  ASSERT_TRUE(routing->acceptLinkAccount(kConfirmation));
  coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
  EXPECT_EQ(run(*routing, KelmarAuthRequest::confirmEmail(kConfirmation)), KelmarAuthResult::handled());
  ASSERT_EQ(delay.waiting.size(), 1u);
  routing.reset();  // the root went away: the follow-up finds nothing to change
  // The follow-up still runs after its routing is destroyed, so it must notice that and not touch
  // the old object.
  delay.waiting.front().second();
  // The new routing finds the session the request saved and no link, since the first routing had
  // already taken that out of the store.
  routing = make();
  EXPECT_EQ(routing->routeDecision(), D{D::SignedIn{}});
}

// A second link of the same kind that arrives while the first one's request runs
// waits on after the first one's follow-up; the first one's link is cleared.
TEST_F(Routing, ALinkThatArrivesWhileARequestRunsIsKept) {
  const struct {
    const char* name;
    net::URL first;
    net::URL second;
    KelmarAuthRequest request;
    // A pointer to the getter of the row's own pending link, so one loop body serves both kinds.
    const std::optional<net::URL>& (RuntimeBootstrapRouting::*pending)() const;
  } rows[] = {
      {"recovery", kRecovery, kRecovery2, KelmarAuthRequest::resetPassword(kRecovery, "new password"),
       &RuntimeBootstrapRouting::pendingRecoveryURL},
      {"confirmation", kConfirmation,
       url("kelmar://auth/callback#type=signup&access_token=a4&refresh_token=r4"),
       KelmarAuthRequest::confirmEmail(kConfirmation), &RuntimeBootstrapRouting::pendingConfirmationURL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture is shared by the rows: without this the second would start signed in and with
    // the first row's follow-up still waiting.
    store->session.reset();
    delay.waiting.clear();
    auto routing = make();
    const bool recovery = std::holds_alternative<KelmarAuthRequest::ResetPassword>(row.request.value);
    // Called through a pointer, the function has no default argument, so the link is always passed
    // explicitly. The store is empty, which makes it the fallback that is used.
    auto take = recovery ? &RuntimeBootstrapRouting::consumePendingRecoveryDeepLink
                         : &RuntimeBootstrapRouting::consumePendingConfirmationDeepLink;
    ((*routing).*take)(row.first);
    ASSERT_TRUE(routing->acceptLinkAccount(row.first));
    coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
    EXPECT_EQ(run(*routing, row.request), KelmarAuthResult::handled());
    ((*routing).*take)(row.second);  // during the pause
    ASSERT_EQ(delay.waiting.size(), 1u);
    // Belongs to the first link's request. It must compare its own link with the pending one
    // before clearing, since the pending one is the second by now.
    delay.waiting.front().second();
    EXPECT_EQ(((*routing).*row.pending)(), row.second) << "the newer link is not dropped";
    // The first request has saved a session, so with the newer link dropped the route would be
    // signed in.
    EXPECT_NE(routing->routeDecision(), D{D::SignedIn{}}) << "the newer link's screen shows";
  }
  // With no newer link, the request's own link is cleared as before.
  store->session.reset();
  delay.waiting.clear();
  auto routing = make();
  routing->consumePendingRecoveryDeepLink(kRecovery);
  ASSERT_TRUE(routing->acceptLinkAccount(kRecovery));
  // Saves a session again, because savedOnSuccess is still set from the loop above.
  EXPECT_EQ(run(*routing, KelmarAuthRequest::resetPassword(kRecovery, "pw")), KelmarAuthResult::handled());
  ASSERT_EQ(delay.waiting.size(), 1u);
  delay.waiting.front().second();
  EXPECT_FALSE(routing->pendingRecoveryURL());
}

// The service refusing the pending link makes it a rejected link of its kind with the
// service's message; a refusal of a link that is no longer pending changes nothing.
TEST_F(Routing, ARefusedPendingLinkBecomesARejectedOne) {
  // Runs with and without an account, because a refusal must leave the snapshot alone in both
  // cases and dismissing leads to a different route in each.
  for (const bool signedIn : {false, true}) {
    SCOPED_TRACE(signedIn ? "signed in" : "signed out");
    if (signedIn) {
      store->session = session(clock.now(), 3600s, "r");
    } else {
      store->session.reset();
    }
    auto routing = make();
    const auto before = routing->accountSnapshot();
    routing->consumePendingRecoveryDeepLink(kRecovery);
    // An answer that comes late for a link already replaced must not reject the one now on screen,
    // so the refusal names its link.
    routing->recoveryRefused(kRecovery2, "stale");
    EXPECT_EQ(routing->routeDecision(), D{D::Recovery{kRecovery}}) << "another link's refusal";
    routing->recoveryRefused(kRecovery, "Invalid token");
    ASSERT_TRUE(routing->rejectedRecoveryCallback());
    EXPECT_EQ(routing->rejectedRecoveryCallback()->message, "Invalid token");
    EXPECT_EQ(routing->routeDecision(), D{D::RecoveryRejected{*routing->rejectedRecoveryCallback()}});
    EXPECT_FALSE(routing->pendingRecoveryURL());
    EXPECT_EQ(routing->accountSnapshot(), before);
    routing->recoveryRejectedDismissed();
    EXPECT_EQ(routing->routeDecision(), signedIn ? D{D::SignedIn{}} : D{D::SignedOut{}});

    routing->consumePendingConfirmationDeepLink(kConfirmation);
    routing->confirmationRefused(kConfirmation, "Email link is invalid or has expired");
    ASSERT_TRUE(routing->rejectedConfirmationCallback());
    EXPECT_EQ(routing->rejectedConfirmationCallback()->message, "Email link is invalid or has expired");
    EXPECT_EQ(routing->routeDecision(), D{D::ConfirmationRejected{*routing->rejectedConfirmationCallback()}});
    // The first refusal moved the link out of the pending place, so this second one finds nothing
    // to match and the first message stays.
    routing->confirmationRefused(kConfirmation, "again");
    EXPECT_EQ(routing->rejectedConfirmationCallback()->message, "Email link is invalid or has expired");
    routing->confirmationRejectedDismissed();
    EXPECT_EQ(routing->routeDecision(), signedIn ? D{D::SignedIn{}} : D{D::SignedOut{}});
    EXPECT_EQ(routing->accountSnapshot(), before);
  }
}

TEST_F(Routing, ALinksSessionWaitsForItsAccountToBeAccepted) {
  links.storeRecoveryURL(kRecovery);
  auto routing = make();
  routing->consumeAllPendingDeepLinks();
  coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
  struct Case {
    const char* name;
    KelmarAuthRequest request;
    std::optional<net::URL> accepted;
  };
  // The order matters: the row that accepts kRecovery comes last, because the acceptance would
  // otherwise let the first row's request for that link go through.
  const Case refused[] = {
      {"reset, nothing accepted", KelmarAuthRequest::resetPassword(kRecovery, "pw"), std::nullopt},
      {"confirmation, nothing accepted", KelmarAuthRequest::confirmEmail(kConfirmation), std::nullopt},
      {"reset of another link than the accepted one", KelmarAuthRequest::resetPassword(kRecovery2, "pw"), kRecovery},
  };
  for (const auto& c : refused) {
    if (c.accepted) { EXPECT_TRUE(routing->acceptLinkAccount(*c.accepted)) << c.name; }
    EXPECT_EQ(run(*routing, c.request).kase, KelmarAuthResult::Case::failed) << c.name;
    kelmar::testing::testMainThread().drain();
    // The coordinator is scripted to succeed and save, so an empty store shows that the request
    // was turned down before reaching it.
    EXPECT_FALSE(store->session) << c.name;
    EXPECT_EQ(routing->routeDecision(), D{D::Recovery{kRecovery}}) << c.name;
  }
  // Only the pending link can be accepted.
  EXPECT_FALSE(routing->acceptLinkAccount(kRecovery2));
  // No confirmation link was taken in here, so there is nothing of that kind to accept, although
  // the link itself is usable.
  EXPECT_FALSE(routing->acceptLinkAccount(kConfirmation));
}

// Signed in as one account, a link (usable or refused) for another: the route shows
// it, the account and the stored session stay, and dismissing it brings the signed-in
// route back unchanged. Only an accepted link's request switches the account.
TEST_F(Routing, ALinkWhileSignedInSwitchesNothingUntilItIsAccepted) {
  const AuthSession ada = session(clock.now(), 3600s, "r-ada");
  // Starts as a copy and changes the user, the address and the refresh token, so a check of the
  // user or the token tells which session is in the store.
  AuthSession bo = ada;
  bo.userID = "user-bo";
  bo.email = "bo@example.com";
  bo.refreshToken = "r-bo";
  // Pairs the call that takes a link in with the one that dismisses it, so the loop can run the
  // same checks on all four kinds.
  struct Link {
    const char* name;
    void (RuntimeBootstrapRouting::*take)(const std::optional<net::URL>&);
    net::URL url;
    void (RuntimeBootstrapRouting::*dismiss)();
  } dismissed[] = {
      {"recovery", &RuntimeBootstrapRouting::consumePendingRecoveryDeepLink, kRecovery,
       &RuntimeBootstrapRouting::recoveryConsumed},
      {"confirmation", &RuntimeBootstrapRouting::consumePendingConfirmationDeepLink, kConfirmation,
       &RuntimeBootstrapRouting::confirmationConsumed},
      {"refused recovery", &RuntimeBootstrapRouting::consumeRejectedRecoveryDeepLink, kBadRecovery,
       &RuntimeBootstrapRouting::recoveryRejectedDismissed},
      {"refused confirmation", &RuntimeBootstrapRouting::consumeRejectedConfirmationDeepLink, kBadConfirmation,
       &RuntimeBootstrapRouting::confirmationRejectedDismissed},
  };
  for (const auto& link : dismissed) {
    SCOPED_TRACE(link.name);
    store->session = ada;
    coordinator->savedOnSuccess = bo;
    auto routing = make();
    const auto before = routing->accountSnapshot();
    ASSERT_TRUE(before.isSignedIn());
    ((*routing).*link.take)(link.url);
    EXPECT_NE(routing->routeDecision(), D{D::SignedIn{}}) << "the link's screen takes the window";
    EXPECT_EQ(routing->accountSnapshot(), before);
    // The refused links carry no tokens and so name no account that could be read; they skip to
    // the dismissal.
    if (link.url == kRecovery || link.url == kConfirmation) {
      std::optional<account::LinkAccountAnswer> answer;
      routing->readLinkAccount(link.url, [&](account::LinkAccountAnswer a) { answer = std::move(a); });
      ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return answer.has_value(); }, 10s));
      ASSERT_TRUE(answer->account);
      EXPECT_EQ(answer->account->userID, "user-bo");
      // A request for the link without the user's Continue is refused.
      const auto request = link.url == kRecovery ? KelmarAuthRequest::resetPassword(kRecovery, "pw")
                                                 : KelmarAuthRequest::confirmEmail(kConfirmation);
      EXPECT_EQ(run(*routing, request).kase, KelmarAuthResult::Case::failed);
      kelmar::testing::testMainThread().drain();
      // The refused request must leave no follow-up behind, which could switch the account after
      // the link was dismissed.
      EXPECT_TRUE(delay.waiting.empty());
    }
    ((*routing).*link.dismiss)();
    EXPECT_EQ(routing->routeDecision(), D{D::SignedIn{}});
    EXPECT_EQ(routing->accountSnapshot(), before);
    // The coordinator had bo's session ready throughout, so finding user-1 shows that neither
    // reading the link's account nor the refused request saved it.
    EXPECT_EQ(store->session->userID, "user-1") << "the stored session is untouched";
    EXPECT_EQ(store->session->refreshToken, "r-ada");
  }

  // Accepted, the link's request switches the account after its pause; the same link
  // taken in again waits for the user again.
  store->session = ada;
  auto routing = make();
  routing->consumePendingConfirmationDeepLink(kConfirmation);
  ASSERT_TRUE(routing->acceptLinkAccount(kConfirmation));
  // Taking in the same address again withdraws the acceptance given one line earlier, which is why
  // the next request fails and has to be accepted anew.
  routing->consumePendingConfirmationDeepLink(kConfirmation);
  EXPECT_EQ(run(*routing, KelmarAuthRequest::confirmEmail(kConfirmation)).kase, KelmarAuthResult::Case::failed);
  kelmar::testing::testMainThread().drain();
  EXPECT_TRUE(delay.waiting.empty());
  ASSERT_TRUE(routing->acceptLinkAccount(kConfirmation));
  EXPECT_EQ(run(*routing, KelmarAuthRequest::confirmEmail(kConfirmation)), KelmarAuthResult::handled());
  ASSERT_EQ(delay.waiting.size(), 1u);
  // Moved out first, because clearing the queue destroys the function stored in it.
  auto followUp = std::move(delay.waiting.front().second);
  delay.waiting.clear();
  followUp();
  EXPECT_EQ(routing->routeDecision(), D{D::SignedIn{}});
  ASSERT_TRUE(routing->accountSnapshot().isSignedIn());
  EXPECT_EQ(routing->accountSnapshot().profile()->userID, "user-bo");
}

// Only a pending link's account is read.
TEST_F(Routing, ReadingTheAccountOfALinkThatIsNotPendingFails) {
  // Scripts an account that could be read, so the failure below comes from the link not being
  // pending and not from the coordinator.
  coordinator->savedOnSuccess = session(clock.now(), 3600s, "r");
  auto routing = make();
  std::optional<account::LinkAccountAnswer> answer;
  routing->readLinkAccount(kConfirmation, [&](account::LinkAccountAnswer a) { answer = std::move(a); });
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return answer.has_value(); }, 10s));
  EXPECT_FALSE(answer->account);
  // The answer has to come even when nothing is read, and with a text, so that a waiting screen
  // has something to show.
  EXPECT_FALSE(answer->failure.empty());
}

}  // namespace shell_routing_test
}  // namespace
}  // namespace kelmar::app
