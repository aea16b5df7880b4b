// The session store over a scripted secret store: the Keychain rules, the in-memory
// fallback, the notifications, and the faults it must not have (a failed write or a
// refused delete reported as success, an older session read back after a save).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "account/AccountTestSupport.h"
#include "account/AuthSessionStore.h"
#include "platform/NotificationCenter.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::account {
namespace {

using platform::SecretStore;

// A secret store holding at most one item, whose answers can be forced per call.
class ScriptedSecretStore final : public SecretStore {
 public:
  std::optional<std::string> item;
  std::deque<Status> forcedUpdate, forcedAdd, forcedRemove, forcedCopy;
  std::vector<std::string> calls;

  ReadResult copyMatching(const Identity&) override {
    calls.push_back("copy");
    if (auto s = take(forcedCopy)) return {*s, std::nullopt};
    if (!item) return {itemNotFound, std::nullopt};
    return {success, item};
  }
  Status update(const Identity&, std::string_view data) override {
    calls.push_back("update");
    if (auto s = take(forcedUpdate)) return *s;
    if (!item) return itemNotFound;
    item = std::string(data);
    return success;
  }
  Status add(const Identity&, std::string_view data) override {
    calls.push_back("add");
    if (auto s = take(forcedAdd)) return *s;
    if (item) return duplicateItem;
    item = std::string(data);
    return success;
  }
  Status remove(const Identity&) override {
    calls.push_back("remove");
    if (auto s = take(forcedRemove)) return *s;
    if (!item) return itemNotFound;
    item.reset();
    return success;
  }

 private:
  static std::optional<Status> take(std::deque<Status>& queue) {
    if (queue.empty()) return std::nullopt;
    Status s = queue.front();
    queue.pop_front();
    return s;
  }
};

class AuthSessionStoreTest : public ::testing::Test {
 protected:
  AuthSessionStoreTest()
      : storage_(std::make_shared<KeychainAuthSessionSecureStorage>(
            "app.kelmar.macos.test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
            "supabase-session", secrets_)),
        store_(storage_) {
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        AuthSessionStore::changedNotification, [this](const platform::Notification& n) { posted_.push_back(n.object); });
  }
  bool inMemory() const {
    return VolatileAuthSessionSecureStorage::value(
               VolatileAuthSessionSecureStorage::key(storage_->service(), storage_->account()))
        .has_value();
  }

  ScriptedSecretStore secrets_;
  std::shared_ptr<KeychainAuthSessionSecureStorage> storage_;
  AuthSessionStore store_;
  std::vector<std::optional<std::string>> posted_;
  platform::NotificationCenter::Token token_;
};

TEST_F(AuthSessionStoreTest, SaveLoadClearThroughTheSecretStore) {
  EXPECT_FALSE(store_.load());
  auto s = test::session("user-7");
  secrets_.calls.clear();
  store_.save(s);
  EXPECT_EQ(secrets_.calls, (std::vector<std::string>{"update", "add"}));
  EXPECT_EQ(store_.load(), s);
  EXPECT_FALSE(inMemory());
  auto renewed = test::session("user-7", "access-2", "refresh-2");
  store_.save(renewed);
  EXPECT_EQ(store_.load(), renewed);
  store_.clear();
  EXPECT_FALSE(store_.load());
  EXPECT_FALSE(secrets_.item);
  EXPECT_EQ(posted_, (std::vector<std::optional<std::string>>{"user-7", "user-7", std::nullopt}));
}

TEST_F(AuthSessionStoreTest, StoredBytesArePrettySortedAndLeaveOutAbsentValues) {
  store_.save(test::session());
  const std::string& text = *secrets_.item;
  EXPECT_EQ(text.find("\"accessToken\" : \"access-1\""), 4u) << text;
  EXPECT_LT(text.find("\"refreshToken\""), text.find("\"userID\""));
  EXPECT_EQ(text.find("email"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
}

// Each such save says once in the log why the session will not outlive the run, and
// never what the session holds.
TEST_F(AuthSessionStoreTest, RefusalWithoutInteractionKeepsTheSessionInMemory) {
  const struct {
    SecretStore::Status refusal;
    const char* why;
  } rows[] = {
      {SecretStore::interactionNotAllowed, "the keyring is locked"},
      {SecretStore::notAvailable, "there is no Secret Service with a default collection on the session bus"},
      {SecretStore::authFailed, "the keyring refused it"},
      {SecretStore::userCanceled, "the keyring refused it"},
      {SecretStore::missingEntitlement, "the keyring refused it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refusal);
    kelmar::testing::LogLines log;
    secrets_.item.reset();
    secrets_.forcedUpdate = {SecretStore::itemNotFound};
    secrets_.forcedAdd = {row.refusal};
    auto s = test::session("u", "access-" + std::to_string(row.refusal), "refresh-secret");
    store_.save(s);
    EXPECT_TRUE(inMemory());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Save sign-in session: kept in memory only, so it ends with this run: " + std::string(row.why) +
                            " (status " + std::to_string(row.refusal) + ")");
    secrets_.forcedCopy = {row.refusal};
    EXPECT_EQ(store_.load(), s);
    // A save the secret store takes says nothing.
    secrets_.forcedUpdate = {SecretStore::itemNotFound};
    store_.save(s);
    EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
  }
}

TEST_F(AuthSessionStoreTest, ReadAfterSaveNeverReturnsTheReplacedSession) {
  // The old session sits in the secret store; the keyring locks, the renewed session can
  // only be kept in memory; the keyring opens again and answers the read with the old item.
  auto old = test::session("u", "access-old", "refresh-old");
  store_.save(old);
  secrets_.forcedUpdate = {SecretStore::interactionNotAllowed};
  auto renewed = test::session("u", "access-new", "refresh-new");
  store_.save(renewed);
  ASSERT_EQ(AuthSession::fromJSON(nlohmann::json::parse(*secrets_.item)), old);
  EXPECT_EQ(store_.load(), renewed);

  // Once a write reaches the secret store again, the memory copy goes.
  auto third = test::session("u", "access-3", "refresh-3");
  store_.save(third);
  EXPECT_FALSE(inMemory());
  EXPECT_EQ(store_.load(), third);
}

TEST_F(AuthSessionStoreTest, DuplicateOnAddUpdatesOnceMore) {
  secrets_.forcedUpdate = {SecretStore::itemNotFound};  // another writer adds meanwhile
  secrets_.item = "{}";
  auto s = test::session();
  store_.save(s);
  EXPECT_EQ(secrets_.calls, (std::vector<std::string>{"update", "add", "update"}));
  EXPECT_EQ(store_.load(), s);
}

TEST_F(AuthSessionStoreTest, AWriteTheSecretStoreRefusesIsAFailureAndAnnouncesNothing) {
  struct Case {
    std::deque<SecretStore::Status> update, add;
  };
  const Case cases[] = {
      {{SecretStore::ioError}, {}},
      {{SecretStore::itemNotFound}, {SecretStore::ioError}},
      {{SecretStore::itemNotFound, SecretStore::ioError}, {SecretStore::duplicateItem}},
  };
  for (const auto& c : cases) {
    secrets_.forcedUpdate = c.update;
    secrets_.forcedAdd = c.add;
    try {
      store_.save(test::session());
      ADD_FAILURE() << "save reported success";
    } catch (const AuthSessionStoreError& e) {
      EXPECT_EQ(e.status(), SecretStore::ioError);
    }
    EXPECT_FALSE(inMemory());
    EXPECT_FALSE(store_.load());
  }
  EXPECT_TRUE(posted_.empty());
}

TEST_F(AuthSessionStoreTest, SignOutRefusedByALockedKeyringIsCarriedOutLater) {
  const auto old = test::session("user-1", "access-old", "refresh-old");
  store_.save(old);
  posted_.clear();
  // Locked: the delete is refused without interaction, and so is every access until
  // the keyring opens again; reads of a locked item answer the same way.
  secrets_.forcedRemove = {SecretStore::interactionNotAllowed, SecretStore::interactionNotAllowed};
  EXPECT_NO_THROW(store_.clear());
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(secrets_.item);  // still in the keyring
  EXPECT_FALSE(store_.load());  // but never read back
  // Another store over the same item (a later sign-in screen) does not see it either.
  AuthSessionStore other(std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service(), storage_->account(), secrets_));
  secrets_.calls.clear();
  // Unlocked: the next access carries the delete out.
  EXPECT_FALSE(other.load());
  EXPECT_FALSE(secrets_.item);
  EXPECT_EQ(secrets_.calls, (std::vector<std::string>{"remove", "copy"}));
  secrets_.calls.clear();
  EXPECT_FALSE(store_.load());
  EXPECT_EQ(secrets_.calls, std::vector<std::string>{"copy"});  // nothing pending any more

  // A sign-in after a pending sign-out replaces the item and ends the pending delete.
  store_.save(old);
  secrets_.forcedRemove = {SecretStore::interactionNotAllowed};
  store_.clear();
  const auto next = test::session("user-2");
  store_.save(next);
  EXPECT_EQ(store_.load(), next);
  EXPECT_EQ(secrets_.item, AuthSessionStore::encode(next));

  // Any other refusal holds the sign-out the same way; no keyring at all holds nothing.
  secrets_.forcedRemove = {SecretStore::ioError};
  EXPECT_NO_THROW(store_.clear());
  secrets_.forcedRemove = {SecretStore::notAvailable};
  EXPECT_NO_THROW(store_.clear());
}

// A delete that fails for any reason must not leave a session that comes back at the
// next start; only when the sign-out cannot even be recorded does it fail, and then the
// session stays as it was, so the user stays signed in.
TEST_F(AuthSessionStoreTest, ASignOutWhoseDeleteFailsHoldsOrFailsWhole) {
  const auto key = VolatileAuthSessionSecureStorage::key(storage_->service(), storage_->account());
  const auto session = test::session("user-1", "access-old", "refresh-old");
  for (SecretStore::Status failure : {SecretStore::ioError, SecretStore::authFailed}) {
    SCOPED_TRACE(failure);
    store_.save(session);
    secrets_.forcedRemove = {failure, failure, failure};
    EXPECT_NO_THROW(store_.clear());
    ASSERT_TRUE(secrets_.item);
    EXPECT_FALSE(store_.load());
    // A later start, the item still refusing its delete: not read back.
    VolatileAuthSessionSecureStorage::setDeletePending(key, false);
    AuthSessionStore restarted(
        std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service(), storage_->account(), secrets_));
    EXPECT_FALSE(restarted.load());
    EXPECT_TRUE(secrets_.item);
    secrets_.forcedRemove.clear();
    EXPECT_FALSE(restarted.load());
    EXPECT_FALSE(secrets_.item);
  }

  // The record's folder is a file: nothing can be recorded.
  kelmar::testing::TempDir dir;
  kelmar::testing::writeFile(dir / "blocked", "");
  auto unrecordable = std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service(), storage_->account(),
                                                                         secrets_, dir / "blocked/pending.json");
  AuthSessionStore store(unrecordable);
  store.save(session);
  posted_.clear();
  for (SecretStore::Status failure : {SecretStore::ioError, SecretStore::interactionNotAllowed}) {
    SCOPED_TRACE(failure);
    secrets_.forcedRemove = {failure};
    EXPECT_THROW(store.clear(), AuthSessionStoreError);
    EXPECT_EQ(store.load(), session);
  }
  EXPECT_TRUE(posted_.empty());
  // A session the keyring would only keep in memory stays there too.
  secrets_.forcedUpdate = {SecretStore::interactionNotAllowed};
  const auto renewed = test::session("user-2");
  store.save(renewed);
  ASSERT_TRUE(inMemory());
  secrets_.forcedRemove = {SecretStore::ioError};
  EXPECT_THROW(store.clear(), AuthSessionStoreError);
  EXPECT_EQ(store.load(), renewed);
}

TEST_F(AuthSessionStoreTest, APendingSignOutOutlivesTheProcessUntilCarriedOutOrReplaced) {
  const auto key = VolatileAuthSessionSecureStorage::key(storage_->service(), storage_->account());
  const auto file = KeychainAuthSessionSecureStorage::defaultPendingSignOutsFile();
  // A later start: nothing of this process's memory, a new store over the same item.
  auto restart = [&] {
    VolatileAuthSessionSecureStorage::setDeletePending(key, false);
    VolatileAuthSessionSecureStorage::remove(key);
    return AuthSessionStore(
        std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service(), storage_->account(), secrets_));
  };

  const auto old = test::session("user-1", "access-old", "refresh-old");
  store_.save(old);
  secrets_.forcedRemove = {SecretStore::interactionNotAllowed, SecretStore::interactionNotAllowed};
  store_.clear();
  ASSERT_TRUE(secrets_.item);
  // The list names the item only: no token of the session is in it.
  const std::string listed = kelmar::testing::readFile(file);
  EXPECT_NE(listed.find(storage_->service()), std::string::npos);
  EXPECT_EQ(listed.find("access-old"), std::string::npos);
  EXPECT_EQ(listed.find("refresh-old"), std::string::npos);

  // Still locked at the next start: the old session is not read back.
  {
    auto next = restart();
    EXPECT_FALSE(next.load());
    EXPECT_TRUE(secrets_.item);
  }
  // Unlocked at the start after: the delete is carried out and the list goes.
  {
    auto next = restart();
    secrets_.calls.clear();
    EXPECT_FALSE(next.load());
    EXPECT_FALSE(secrets_.item);
    EXPECT_EQ(secrets_.calls, (std::vector<std::string>{"remove", "copy"}));
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  // A new sign-in replaces the item the pending sign-out was for: a later start reads it.
  store_.save(old);
  secrets_.forcedRemove = {SecretStore::interactionNotAllowed};
  store_.clear();
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto renewed = test::session("user-2", "access-new", "refresh-new");
  store_.save(renewed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(restart().load(), renewed);

  // Other items' pending sign-outs stay listed while this one's is carried out.
  AuthSessionStore otherItem(std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service() + "-other",
                                                                                storage_->account(), secrets_));
  secrets_.forcedRemove = {SecretStore::interactionNotAllowed, SecretStore::interactionNotAllowed};
  otherItem.clear();
  store_.clear();
  EXPECT_NE(kelmar::testing::readFile(file).find(storage_->service() + "-other"), std::string::npos);
  EXPECT_FALSE(restart().load());
  const std::string left = kelmar::testing::readFile(file);
  EXPECT_NE(left.find(storage_->service() + "-other"), std::string::npos);
  EXPECT_EQ(left.find("\"" + storage_->service() + "\""), std::string::npos);
}

// A keyring missing from the session bus at sign-out may be back at the next start
// with the old item: that refusal holds the sign-out just as a locked keyring does.
TEST_F(AuthSessionStoreTest, ASignOutTheKeyringCouldNotTakeIsNeverReadBackAfterARestart) {
  const auto key = VolatileAuthSessionSecureStorage::key(storage_->service(), storage_->account());
  for (SecretStore::Status refusal : {SecretStore::interactionNotAllowed, SecretStore::notAvailable}) {
    SCOPED_TRACE(refusal);
    store_.save(test::session("user-1", "access-old", "refresh-old"));
    secrets_.forcedRemove = {refusal};
    EXPECT_NO_THROW(store_.clear());
    ASSERT_TRUE(secrets_.item);
    // The next start, with the keyring answering again: the delete is carried out first.
    VolatileAuthSessionSecureStorage::setDeletePending(key, false);
    AuthSessionStore restarted(
        std::make_shared<KeychainAuthSessionSecureStorage>(storage_->service(), storage_->account(), secrets_));
    secrets_.calls.clear();
    EXPECT_FALSE(restarted.load());
    EXPECT_FALSE(secrets_.item);
    EXPECT_EQ(secrets_.calls, (std::vector<std::string>{"remove", "copy"}));
    EXPECT_FALSE(std::filesystem::exists(KeychainAuthSessionSecureStorage::defaultPendingSignOutsFile()));
  }
}

TEST_F(AuthSessionStoreTest, ReadFailuresAndUndecodableItems) {
  secrets_.forcedCopy = {SecretStore::ioError};
  EXPECT_THROW(store_.load(), AuthSessionStoreError);
  secrets_.item = "{\"userID\":\"u\"}";
  EXPECT_ANY_THROW(store_.load());
  EXPECT_TRUE(secrets_.item);  // nothing is cleared automatically
}

TEST(KeychainServiceName, FollowsTheEnvironment) {
  struct Case {
    const char* environment;
    const char* service;
  };
  for (const auto& c : {Case{"prod", "app.kelmar.macos.auth-session"}, Case{"  PROD \n", "app.kelmar.macos.auth-session"},
                        Case{"---", "app.kelmar.macos.auth-session"}, Case{"", "app.kelmar.macos.auth-session"},
                        Case{"Staging 2", "app.kelmar.macos.staging-2.auth-session"},
                        Case{"qa__team", "app.kelmar.macos.qa-team.auth-session"},
                        Case{"-dev-", "app.kelmar.macos.dev.auth-session"},
                        Case{"prüf", "app.kelmar.macos.pr-f.auth-session"}}) {
    EXPECT_EQ(KeychainAuthSessionSecureStorage::defaultService(c.environment), c.service) << c.environment;
  }
}

}  // namespace
}  // namespace kelmar::account
