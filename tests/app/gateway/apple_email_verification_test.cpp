// The Apple e-mail sheet's model and the account card's actions: the resend cooldown
// and its countdown, the generation that drops answers after invalidate(), trimming,
// the sheet's opening rules, the verification mail's notice, and signing out, also when
// the stored session cannot be deleted. The service requests are fakes; the sign-out's
// store is the real session store over a scripted secret store.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/MainThread.h"
#include "account/AuthSessionStore.h"
#include "account/KelmarAuthService.h"
#include "app/gateway/AppleEmailVerificationModel.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "base/CancellationError.h"
#include "gateway_fixture.h"
#include "localization/L10n.h"
#include "support/TestSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using account::KelmarAccountProvider;

// Tests the e-mail verification model first by itself, then behind a whole gateway model as the
// account card uses it. Requests run on a worker while their results come back through the main
// thread, so a test starts an action, turns the main thread here until the action's end callback
// has set a flag, and then looks at the model. The 30 second limit makes an action that never ends
// fail its test. ScriptedUpdate decides what the service answers and when, manual clocks move the
// cooldown without waiting, and the session stores show what was read, on which thread, and what
// was left behind.
bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 30s); }

// User and tokens are the same each time, so sessions differ just in what a test passes or sets.
// emailConfirmedAt is not filled in here: a test that needs a confirmed address sets it
// afterwards.
account::AuthSession sessionOf(KelmarAccountProvider provider, std::optional<std::string> email = std::nullopt,
                               std::optional<std::string> pendingEmail = std::nullopt) {
  account::AuthSession session;
  session.userID = "user-1";
  session.provider = provider;
  session.email = std::move(email);
  session.pendingEmail = std::move(pendingEmail);
  session.accessToken = "access";
  session.refreshToken = "refresh";
  return session;
}

class HeldSessionStore final : public account::AuthSessionStoring {
 public:
  std::optional<account::AuthSession> load() override { return session; }
  void save(const account::AuthSession& s) override { session = s; }
  void clear() override { session.reset(); }
  // Public, so that a test can seed the stored session and inspect it without going through the
  // interface.
  std::optional<account::AuthSession> session;
};

// The e-mail change request: records what it was asked, answers as told, and can wait
// until the test lets it answer.
struct ScriptedUpdate {
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  // One entry per request that reached the fake: the address for a send, nullopt for a re-check.
  std::vector<std::optional<std::string>> asked;
  // Runs on the worker with the mutex held, so an answer must not call count() or release(), which
  // would deadlock. Tests replace it between requests.
  std::function<bool()> answer = [] { return true; };

  // The returned function captures this, so the object has to outlive the requests of the model it
  // is given to.
  AppleEmailVerificationModel::Update function() {
    return [this](const std::optional<std::string>& email, AppleEmailVerificationModel::Date) {
      std::unique_lock lock(mutex);
      // Recorded before the wait, so count() reaches 1 while the request is still held. That tells
      // a test the request is under way.
      asked.push_back(email);
      released.wait(lock, [&] { return !hold; });
      return answer();
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    // The hold stays off from here on, so later requests pass straight through until a test sets
    // it again.
    hold = false;
    released.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

class EmailVerification : public ::testing::Test {
 protected:
  // Sends and waits for the send to end.
  void send() {
    bool ended = false;
    // The first callback counts refreshes, the second marks the end. The end has to come for a
    // refused send too, such as an invalid address or one inside the cooldown, or this helper
    // would time out.
    model_.send([this] { ++refreshed_; }, [&] { ended = true; });
    ASSERT_TRUE(runUntil([&] { return ended; }));
  }

  async::ManualClock clock_;
  std::shared_ptr<HeldSessionStore> store_ = std::make_shared<HeldSessionStore>();
  ScriptedUpdate update_;
  // Declared after the store, the request and the clock it is built from, and therefore destroyed
  // before them.
  AppleEmailVerificationModel model_{store_, update_.function(), clock_};
  int refreshed_ = 0;
};

TEST_F(EmailVerification, TheCooldownStartsAtASendThatPassedValidationAndCountsUp) {
  const auto start = clock_.now();
  EXPECT_EQ(model_.resendSecondsRemaining(start), 0) << "before any send";
  // An invalid address: a message, no request, no cooldown.
  model_.setEmail("not an address");
  send();
  EXPECT_TRUE(model_.isError());
  EXPECT_EQ(model_.message(), L10n::tr("Enter a valid email address."));
  // Validation comes before the cooldown is started, so a mistyped address can be corrected and
  // sent at once.
  EXPECT_EQ(model_.resendSecondsRemaining(start), 0);
  EXPECT_EQ(update_.count(), 0u);

  // The first request fails; the cooldown stays.
  update_.answer = []() -> bool { throw std::runtime_error("service down"); };
  model_.setEmail("  player@example.com \n");
  send();
  EXPECT_TRUE(model_.isError());
  EXPECT_EQ(update_.asked, (std::vector<std::optional<std::string>>{"player@example.com"}));
  struct Case {
    std::chrono::milliseconds before;
    int remaining;
  };
  // Remaining time is rounded up to whole seconds and stops at 0: 59.5 s before retryAt() still
  // shows 60, 0.8 s shows 1, and at or after retryAt() it is 0, not a negative number.
  for (const Case& c : {Case{60s, 60}, Case{59'500ms, 60}, Case{800ms, 1}, Case{0ms, 0}, Case{-5s, 0}})
    EXPECT_EQ(model_.resendSecondsRemaining(model_.retryAt() - c.before), c.remaining) << c.before.count();

  // A second send inside the 60 seconds does nothing, silently.
  update_.answer = [] { return true; };
  // The clock has stood still since the failed request, so this leaves exactly one second of its
  // cooldown.
  clock_.advance(async::Seconds(59));
  // Still the failed request's error. It must survive the refused send unchanged, although the
  // fake would now answer with success.
  const auto message = model_.message();
  send();
  EXPECT_EQ(update_.count(), 1u);
  EXPECT_EQ(model_.message(), message);
  // At 60 seconds it goes out, trimmed, and the confirmation names the trimmed address.
  clock_.advance(async::Seconds(1));
  send();
  EXPECT_EQ(update_.count(), 2u);
  EXPECT_FALSE(model_.isError());
  EXPECT_EQ(model_.message(), L10n::format("Open the link we sent to %@ to confirm this email address.",
                                           {std::string("player@example.com")}));
  // Just the successful send asked for a refresh; the invalid, failed and refused ones did not.
  EXPECT_EQ(refreshed_, 1);
}

TEST_F(EmailVerification, AnswersOfTheRequestsOfAnEarlierGenerationChangeNothing) {
  model_.setEmail("player@example.com");
  // Set before the send, while no worker can be looking at it.
  update_.hold = true;
  bool ended = false;
  model_.send([this] { ++refreshed_; }, [&] { ended = true; });
  // Waits until the worker is inside the request. Invalidating earlier might test a request that
  // had not started.
  ASSERT_TRUE(runUntil([&] { return update_.count() == 1; }));
  EXPECT_TRUE(model_.isSending());
  model_.invalidate();
  EXPECT_FALSE(model_.isSending()) << "invalidate() resets it at once";
  // invalidate() drops the cooldown as well, so the next user of the sheet doesn't inherit a wait.
  EXPECT_EQ(model_.resendSecondsRemaining(clock_.now()), 0);
  update_.release();
  // The end callback still runs for a dropped answer, so a caller waiting on it is not left
  // hanging.
  ASSERT_TRUE(runUntil([&] { return ended; }));
  // The released request answers true, which in a current generation would set the confirmation
  // message and count a refresh. Here neither may happen.
  EXPECT_EQ(model_.message(), std::nullopt);
  EXPECT_FALSE(model_.isError());
  EXPECT_EQ(model_.email(), "");
  EXPECT_EQ(refreshed_, 0);
}

TEST_F(EmailVerification, SendOutcomes) {
  struct Case {
    const char* name;
    std::function<bool()> answer;
    bool presentedAfter;
    std::optional<std::string> message;
    bool isError;
    int refreshes;
  };
  // An answer of false closes the sheet and refreshes the account without a message. A
  // cancellation during a send keeps the sheet open with an error, unlike one during a re-check,
  // which stays silent.
  const Case cases[] = {
      {"nothing needed sending", [] { return false; }, false, std::nullopt, false, 1},
      {"the stored session changed", []() -> bool { throw CancellationError(); }, true,
       L10n::tr("Verification unavailable"), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock doesn't move between the cases, so without this the second send would fall into
    // the first one's cooldown and never reach its answer.
    model_.invalidate();
    refreshed_ = 0;
    model_.setPresented(true);
    model_.setEmail("player@example.com");
    update_.answer = c.answer;
    send();
    EXPECT_EQ(model_.isPresented(), c.presentedAfter);
    EXPECT_EQ(model_.message(), c.message);
    EXPECT_EQ(model_.isError(), c.isError);
    EXPECT_EQ(refreshed_, c.refreshes);
    EXPECT_FALSE(model_.isSending());
  }
}

TEST_F(EmailVerification, TheSheetOpensForAppleAccountsOnly) {
  for (auto provider : {KelmarAccountProvider::google, KelmarAccountProvider::email}) {
    // These sessions carry a pending address too, so the provider is the one thing that keeps the
    // sheet closed.
    store_->session = sessionOf(provider, std::nullopt, "new@example.com");
    model_.present();
    EXPECT_FALSE(model_.isPresented());
  }
  store_->session = sessionOf(KelmarAccountProvider::apple, std::nullopt, "new@example.com");
  model_.present();
  EXPECT_TRUE(model_.isPresented());
  // The field is filled in with the pending address, ready for a resend.
  EXPECT_EQ(model_.email(), "new@example.com");
  EXPECT_EQ(model_.message(), L10n::tr("Email not verified yet."));
}

TEST_F(EmailVerification, TheRecheckClosesTheSheetOnceTheAddressIsConfirmed) {
  store_->session = sessionOf(KelmarAccountProvider::apple, std::nullopt, "new@example.com");
  model_.present();
  auto recheck = [&] {
    bool ended = false;
    model_.refresh([this](const auto&) { ++refreshed_; }, [&] { ended = true; });
    // The end is delivered through the main thread, which is busy here, so the refresh can't have
    // finished before this check.
    EXPECT_TRUE(model_.isRefreshing());
    EXPECT_TRUE(runUntil([&] { return ended; }));
    EXPECT_FALSE(model_.isRefreshing());
  };
  recheck();
  EXPECT_EQ(update_.asked.back(), std::nullopt);
  EXPECT_TRUE(model_.isPresented());
  EXPECT_EQ(model_.message(), L10n::tr("Email not verified yet."));
  // The service confirmed it meanwhile.
  update_.answer = [this] {
    auto confirmed = sessionOf(KelmarAccountProvider::apple, "new@example.com");
    confirmed.emailConfirmedAt = std::chrono::system_clock::now();
    store_->session = confirmed;
    return false;
  };
  recheck();
  EXPECT_FALSE(model_.isPresented());
  // Both re-checks handed over their session, also the first, which found the address still
  // unconfirmed.
  EXPECT_EQ(refreshed_, 2);
  // A cancelled re-check says nothing.
  model_.setPresented(true);
  // The body only throws, so without the stated return type the lambda would return void and not
  // fit a function returning bool.
  update_.answer = []() -> bool { throw CancellationError(); };
  const auto message = model_.message();
  recheck();
  EXPECT_EQ(model_.message(), message);
}

// The keyring read behind a re-check: where it ran, and held until the test opens it (a
// read on the calling thread gives up after a while, so that case fails rather than hangs).
class GatedSessionStore final : public account::AuthSessionStoring {
 public:
  std::optional<account::AuthSession> load() override {
    std::unique_lock lock(mutex_);
    // Noted before the wait, so a read that gives up is listed as well.
    readers_.push_back(std::this_thread::get_id());
    // Waiting releases the mutex, which lets open() in. Once open, the gate stays open, so the
    // read after the request doesn't stop here again.
    opened_.wait_for(lock, 5s, [&] { return open_; });
    return session;
  }
  void save(const account::AuthSession& s) override { session = s; }
  void clear() override { session.reset(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::vector<std::thread::id> readers() {
    std::lock_guard lock(mutex_);
    return readers_;
  }
  std::optional<account::AuthSession> session;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::thread::id> readers_;
};

// The window's appearance asks for a re-check twice: neither call waits for the stored
// session, the second joins the first, and without an Apple session nothing is asked.
// Every read, also the one after the request, runs on the worker, whose result is what
// the caller is handed.
TEST(EmailVerificationRecheck, ReadsTheStoredSessionOffTheCallingThreadOnce) {
  for (auto provider : {KelmarAccountProvider::google, KelmarAccountProvider::apple}) {
    SCOPED_TRACE(provider == KelmarAccountProvider::apple ? "apple" : "google");
    async::ManualClock clock;
    auto store = std::make_shared<GatedSessionStore>();
    store->session = sessionOf(provider, std::nullopt, "new@example.com");
    auto confirmed = sessionOf(provider, "new@example.com");
    confirmed.emailConfirmedAt = std::chrono::system_clock::now();
    ScriptedUpdate update;
    update.answer = [&] {
      // Swapped between the worker's two reads: the first sees the pending address, the second the
      // confirmed one.
      store->session = confirmed;
      return false;
    };
    AppleEmailVerificationModel model(store, update.function(), clock);
    std::vector<std::optional<account::AuthSession>> handed;
    int ended = 0;
    auto onRefresh = [&](const AppleEmailVerificationModel::StoredSession& stored) {
      EXPECT_FALSE(stored.error);
      handed.push_back(stored.session);
    };
    model.refresh(onRefresh, [&] { ++ended; });
    model.refresh(onRefresh, [&] { ++ended; });
    // The gate is still closed, so the one end counted so far can only be that of the joining
    // call.
    EXPECT_EQ(ended, 1) << "the second call returns at once, the first waits on its worker";
    EXPECT_TRUE(model.isRefreshing());
    store->open();
    ASSERT_TRUE(runUntil([&] { return ended == 2; }));
    EXPECT_FALSE(model.isRefreshing());
    const bool apple = provider == KelmarAccountProvider::apple;
    // The Apple re-check reads the session once more after its request, as before.
    const std::vector<std::thread::id> readers = store->readers();
    // For Google the one read shows there is nothing to re-check and the work ends there. For
    // Apple there is one read before the request and one after it.
    ASSERT_EQ(readers.size(), apple ? 2u : 1u);
    for (const auto& reader : readers) EXPECT_NE(reader, std::this_thread::get_id()) << "a read holds the main thread";
    EXPECT_EQ(update.count(), apple ? 1u : 0u);
    // One session although both calls passed a handler: the joining call's handler is not run. It
    // is the confirmed session, which proves the hand-over uses the second read.
    EXPECT_EQ(handed, apple ? std::vector<std::optional<account::AuthSession>>{confirmed}
                            : std::vector<std::optional<account::AuthSession>>{});
  }
}

// The account card over a gateway model.
class AccountActions : public ::testing::Test {
 protected:
  class StandInAuthService final : public account::KelmarAuthServicing {
   public:
    account::KelmarAuthServiceResult authenticate(const account::KelmarAuthRequest&, async::WallTime,
                                                  std::stop_token) override {
      // Throws so that a test which strays into signing in or linking fails instead of passing on
      // a made-up session.
      throw std::logic_error("not used");
    }
    void sendPasswordReset(const std::string&, async::WallTime, std::stop_token) override {}
    account::AuthSession linkAccount(const net::URL&, async::WallTime, std::stop_token) override {
      throw std::logic_error("not used");
    }
    void sendEmailConfirmation(const std::string& email, async::WallTime, std::stop_token) override {
      std::lock_guard lock(mutex);
      // Recorded before the refusal, so mailed counts attempts, including those that fail.
      mailed.push_back(email);
      if (fails) throw std::runtime_error("mail refused");
    }
    std::mutex mutex;
    std::vector<std::string> mailed;
    bool fails = false;
  };

  // Both hooks have to be set before the fixture builds the model, because they supply what it is
  // built from. A later call replaces them and builds again for another store.
  void make(std::shared_ptr<account::AuthSessionStoring> store) {
    fixture_.configureServices = [this, store](RuntimeGatewayModel::Services& services) {
      services.authSessionStore = store;
      services.authService = auth_;
      services.onAccountStateChange = [this](const account::KelmarAccountSnapshot& snapshot) { told_.push_back(snapshot); };
    };
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.appleEmailUpdate = update_.function();
    };
    fixture_.make();
  }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  void signIn(const account::AuthSession& session) {
    // Changes the card's snapshot alone. A test that also needs a stored session puts it in the
    // store itself.
    model().set(&RuntimeGatewayState::accountSnapshot,
                account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(session)));
  }
  void verify() {
    bool ended = false;
    model().verifyEmail([&] { ended = true; });
    ASSERT_TRUE(runUntil([&] { return ended; }));
  }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  // Declared before the fakes and so destroyed after them, which is why TearDown() has to finish
  // its jobs explicitly.
  testing::GatewayFixture fixture_;
  std::shared_ptr<StandInAuthService> auth_ = std::make_shared<StandInAuthService>();
  ScriptedUpdate update_;
  std::vector<account::KelmarAccountSnapshot> told_;
};

TEST_F(AccountActions, VerifyEmailMailsUnverifiedEmailAccountsAndOpensTheSheetForApple) {
  auto store = std::make_shared<HeldSessionStore>();
  make(store);
  verify();  // signed out
  signIn(sessionOf(KelmarAccountProvider::email, "player@example.com"));
  verify();
  // Comparing the whole list also proves that the signed-out call above mailed nothing.
  ASSERT_EQ(auth_->mailed, std::vector<std::string>{"player@example.com"});
  ASSERT_TRUE(model().state().accountActionNotice());
  EXPECT_EQ(model().state().accountActionNotice()->title, "Verification email sent");
  EXPECT_FALSE(model().state().isSendingEmailVerification());

  auth_->fails = true;
  verify();
  ASSERT_TRUE(model().state().accountActionNotice());
  EXPECT_EQ(model().state().accountActionNotice()->title, "Verification unavailable");

  // Verified already: nothing.
  auto verified = sessionOf(KelmarAccountProvider::email, "player@example.com");
  verified.emailConfirmedAt = std::chrono::system_clock::now();
  signIn(verified);
  verify();
  // One mail that went out and one that was refused; the verified account added none.
  EXPECT_EQ(auth_->mailed.size(), 2u);

  // An Apple account without an address: the sheet, no mail.
  store->session = sessionOf(KelmarAccountProvider::apple);
  signIn(*store->session);
  verify();
  EXPECT_EQ(auth_->mailed.size(), 2u);
  EXPECT_TRUE(model().appleEmailVerification().isPresented());
}

TEST_F(AccountActions, SignOutClosesTheSheetAndTellsTheShellOnce) {
  auto store = std::make_shared<HeldSessionStore>();
  store->session = sessionOf(KelmarAccountProvider::apple);
  make(store);
  signIn(*store->session);
  model().appleEmailVerification().present();
  // Typed text that differs from anything stored, to show that signing out clears the field too.
  model().appleEmailVerification().setEmail("typed@example.com");
  model().signOut();
  EXPECT_FALSE(model().appleEmailVerification().isPresented());
  EXPECT_EQ(model().appleEmailVerification().email(), "");
  EXPECT_EQ(model().state().accountSnapshot(), account::KelmarAccountSnapshot::signedOut());
  // The whole list is compared, so a repeated notification would fail as surely as a missing one.
  EXPECT_EQ(told_, std::vector<account::KelmarAccountSnapshot>{account::KelmarAccountSnapshot::signedOut()});
  EXPECT_FALSE(store->session);
}

// A secret store whose item cannot be deleted.
class UndeletableSecrets final : public platform::SecretStore {
 public:
  ReadResult copyMatching(const Identity&) override { return item ? ReadResult{success, item} : ReadResult{itemNotFound, {}}; }
  Status update(const Identity&, std::string_view data) override {
    if (!item) return itemNotFound;
    item = std::string(data);
    return success;
  }
  Status add(const Identity&, std::string_view data) override {
    item = std::string(data);
    return success;
  }
  // Fails without touching the item, so a read after the delete would still find the session.
  Status remove(const Identity&) override { return ioError; }
  std::optional<std::string> item;
};

TEST_F(AccountActions, ASignOutWhoseDeleteFailsHoldsWhenRecordedAndElseStaysSignedIn) {
  const auto session = sessionOf(KelmarAccountProvider::email, "player@example.com");
  struct Case {
    const char* name;
    bool recordable;
  };
  for (const Case& c : {Case{"the pending delete is recorded", true}, Case{"nothing can be recorded", false}}) {
    SCOPED_TRACE(c.name);
    told_.clear();
    kelmar::testing::TempDir dir;
    kelmar::testing::writeFile(dir / "file", "");
    UndeletableSecrets secrets;
    // In the second case the parent of the path is the plain file written above, not a directory,
    // so the record can't be created there.
    const auto pending = c.recordable ? dir / "pending.json" : dir / "file/pending.json";
    auto store = std::make_shared<account::AuthSessionStore>(std::make_shared<account::KeychainAuthSessionSecureStorage>(
        std::string("app.kelmar.test.") + (c.recordable ? "a" : "b"), "supabase-session", secrets, pending));
    store->save(session);
    make(store);
    signIn(session);
    model().signOut();
    if (c.recordable) {
      EXPECT_EQ(model().state().accountSnapshot(), account::KelmarAccountSnapshot::signedOut());
      EXPECT_EQ(told_.size(), 1u);
      // The item is still there, so it is the recorded pending delete that makes the store report
      // no session.
      EXPECT_FALSE(store->load());
      EXPECT_TRUE(secrets.item) << "still in the keyring, never read back";
      EXPECT_EQ(model().state().accountActionNotice(), std::nullopt);
    } else {
      EXPECT_TRUE(model().state().accountSnapshot().isSignedIn());
      EXPECT_TRUE(told_.empty());
      // With neither a delete nor a record, the session would come back at the next load, so the
      // account has to stay signed in and say so.
      EXPECT_EQ(store->load(), session);
      ASSERT_TRUE(model().state().accountActionNotice());
      EXPECT_EQ(model().state().accountActionNotice()->message, L10n::tr("Kelmar could not sign you out. Try again."));
    }
  }
}

// A session store that records the threads that read it, and fails its reads once told.
class ThreadRecordingStore final : public account::AuthSessionStoring {
 public:
  std::optional<account::AuthSession> load() override {
    std::lock_guard lock(mutex_);
    // Recorded before the possible throw, so a failed read counts like a successful one.
    readers_.push_back(std::this_thread::get_id());
    if (fails) throw std::runtime_error("keyring locked");
    return session;
  }
  void save(const account::AuthSession& s) override {
    std::lock_guard lock(mutex_);
    session = s;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    session.reset();
  }
  // Changes the store while a worker may read it.
  void set(std::optional<account::AuthSession> s, bool failing) {
    std::lock_guard lock(mutex_);
    session = std::move(s);
    fails = failing;
  }
  std::vector<std::thread::id> takeReaders() {
    std::lock_guard lock(mutex_);
    // Hands over the list and leaves it empty, so each call returns just the reads since the one
    // before.
    return std::exchange(readers_, {});
  }
  std::optional<account::AuthSession> session;
  bool fails = false;

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> readers_;
};

// The account card's re-check, as the window's appearance starts it: the card and the
// sheet follow the session the worker read after the request, and the main thread reads
// nothing; a read that fails leaves the card as it was and shows on the open sheet.
TEST_F(AccountActions, TheRecheckPublishesTheSessionItsWorkerRead) {
  auto pending = sessionOf(KelmarAccountProvider::apple, std::nullopt, "new@example.com");
  auto confirmed = sessionOf(KelmarAccountProvider::apple, "new@example.com");
  confirmed.emailConfirmedAt = std::chrono::system_clock::now();
  auto store = std::make_shared<ThreadRecordingStore>();
  store->session = pending;
  make(store);
  signIn(pending);
  struct Case {
    const char* name;
    bool readFails;
  };
  for (const Case& c : {Case{"the address was confirmed", false}, Case{"the read after the request fails", true}}) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case's answer left in the store, including the failure flag.
    store->set(pending, false);
    told_.clear();
    model().appleEmailVerification().present();
    update_.answer = [&] {
      // Takes effect between the two reads: the first succeeds with the pending session, and the
      // second returns the confirmed one or throws.
      store->set(confirmed, c.readFails);
      return false;
    };
    // Forgets the reads made so far, so the two counted below belong to the re-check alone.
    store->takeReaders();
    model().refreshAppleAccountEmail();
    ASSERT_TRUE(model().appleEmailVerification().isRefreshing());
    ASSERT_TRUE(runUntil([&] { return !model().appleEmailVerification().isRefreshing(); }));
    const std::vector<std::thread::id> readers = store->takeReaders();
    EXPECT_EQ(readers.size(), 2u);
    for (const auto& reader : readers) EXPECT_NE(reader, std::this_thread::get_id()) << "a read holds the main thread";
    if (c.readFails) {
      EXPECT_TRUE(told_.empty());
      EXPECT_EQ(model().state().accountSnapshot(),
                account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(pending)));
      EXPECT_TRUE(model().appleEmailVerification().isPresented());
      EXPECT_TRUE(model().appleEmailVerification().isError());
    } else {
      const auto signedIn = account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(confirmed));
      EXPECT_EQ(told_, std::vector<account::KelmarAccountSnapshot>{signedIn});
      EXPECT_EQ(model().state().accountSnapshot(), signedIn);
      EXPECT_FALSE(model().appleEmailVerification().isPresented());
      // Puts the card back to the pending account, which the failing case expects to find
      // unchanged.
      signIn(pending);
    }
  }
}

}  // namespace
}  // namespace kelmar::app::gateway
