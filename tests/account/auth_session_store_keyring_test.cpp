// The session store on a real Secret Service: gnome-keyring of the session_services
// fixture for the ordinary path, and a private bus and keyring for the locked and the
// missing keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "account/AccountTestSupport.h"
#include "account/AuthSessionStore.h"
#include "account/PrivateKeyring.h"
#include "platform/SecretStore.h"

namespace kelmar::account {
namespace {

using platform::SecretStore;

std::string uniqueService(const std::string& tag) {
  return "app.kelmar.macos.keyring-test-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + tag + ".auth-session";
}

struct Stores {
  explicit Stores(const std::string& tag = "") : service(uniqueService(tag)) {}
  std::string service;
  std::shared_ptr<KeychainAuthSessionSecureStorage> storage =
      std::make_shared<KeychainAuthSessionSecureStorage>(service, KeychainAuthSessionSecureStorage::defaultAccount);
  AuthSessionStore store{storage};

  bool inMemory() const {
    return VolatileAuthSessionSecureStorage::value(
               VolatileAuthSessionSecureStorage::key(service, KeychainAuthSessionSecureStorage::defaultAccount))
        .has_value();
  }
  SecretStore::ReadResult inKeyring() const {
    return SecretStore::system().copyMatching({service, KeychainAuthSessionSecureStorage::defaultAccount});
  }
};

TEST(AuthSessionStoreKeyring, SavesReadsReplacesAndDeletesTheItem) {
  Stores s;
  EXPECT_FALSE(s.store.load());
  auto first = test::session("user-1", "access-1", "refresh-1");
  s.store.save(first);
  EXPECT_FALSE(s.inMemory());  // it went to the keyring, not to the fallback
  auto stored = s.inKeyring();
  ASSERT_EQ(stored.status, SecretStore::success);
  EXPECT_EQ(stored.data, AuthSessionStore::encode(first));

  // Another store over the same item (the next launch's) reads it.
  AuthSessionStore other(std::make_shared<KeychainAuthSessionSecureStorage>(s.service, "supabase-session"));
  EXPECT_EQ(other.load(), first);

  auto second = test::session("user-1", "access-2", "refresh-2");
  s.store.save(second);
  EXPECT_EQ(other.load(), second);
  EXPECT_EQ(s.inKeyring().data, AuthSessionStore::encode(second));

  s.store.clear();
  EXPECT_EQ(s.inKeyring().status, SecretStore::itemNotFound);
  EXPECT_FALSE(other.load());
  EXPECT_NO_THROW(s.store.clear());  // nothing left to delete is no failure
}

TEST(AuthSessionStoreKeyring, LockedKeyringKeepsTheNewSessionInMemoryAndHoldsTheSignOut) {
  test::PrivateKeyring keyring(test::PrivateKeyring::Keyring::unlocked);
  Stores s;
  auto old = test::session("user-1", "access-old", "refresh-old");
  s.store.save(old);
  ASSERT_FALSE(s.inMemory());
  keyring.lockDefaultCollection();
  ASSERT_EQ(s.inKeyring().status, SecretStore::interactionNotAllowed);

  // Nothing prompts; the renewed session is kept for this process, and reading it back
  // never returns the locked, older one.
  auto renewed = test::session("user-1", "access-new", "refresh-new");
  s.store.save(renewed);
  EXPECT_TRUE(s.inMemory());
  EXPECT_EQ(s.store.load(), renewed);

  // The old session stays in the locked keyring, but the sign-out holds: neither this
  // store nor another one over the same item reads it back.
  EXPECT_NO_THROW(s.store.clear());
  EXPECT_FALSE(s.inMemory());
  EXPECT_EQ(s.inKeyring().status, SecretStore::interactionNotAllowed);
  EXPECT_FALSE(s.store.load());
  AuthSessionStore other(std::make_shared<KeychainAuthSessionSecureStorage>(s.service, "supabase-session"));
  EXPECT_FALSE(other.load());

  // A session that only ever lived in memory signs out cleanly.
  Stores fresh("-fresh");
  fresh.store.save(test::session("user-2"));
  EXPECT_TRUE(fresh.inMemory());
  EXPECT_NO_THROW(fresh.store.clear());
  EXPECT_FALSE(fresh.store.load());
}

TEST(AuthSessionStoreKeyring, NoKeyringAtAllUsesMemoryForTheProcess) {
  test::PrivateKeyring bus(test::PrivateKeyring::Keyring::none);
  Stores s;
  EXPECT_EQ(s.inKeyring().status, SecretStore::notAvailable);
  EXPECT_FALSE(s.store.load());
  auto session = test::session();
  s.store.save(session);
  EXPECT_TRUE(s.inMemory());
  EXPECT_EQ(s.store.load(), session);
  EXPECT_NO_THROW(s.store.clear());
  EXPECT_FALSE(s.store.load());
}

// The keyring daemon is gone at sign-out and back at the next start, still holding the
// old session: the sign-out is carried out then, never read back as a session.
TEST(AuthSessionStoreKeyring, ASignOutWhileTheKeyringIsGoneIsCarriedOutWhenItIsBack) {
  test::PrivateKeyring keyring(test::PrivateKeyring::Keyring::unlocked);
  Stores s;
  s.store.save(test::session("user-1", "access-old", "refresh-old"));
  ASSERT_EQ(s.inKeyring().status, SecretStore::success);
  keyring.stopKeyring();
  ASSERT_EQ(s.inKeyring().status, SecretStore::notAvailable);
  EXPECT_NO_THROW(s.store.clear());
  EXPECT_FALSE(s.store.load());

  keyring.startKeyring();
  ASSERT_EQ(s.inKeyring().status, SecretStore::success);  // the old item is back
  // The next start: nothing of this process's memory, only the pending sign-out list.
  VolatileAuthSessionSecureStorage::setDeletePending(
      VolatileAuthSessionSecureStorage::key(s.service, KeychainAuthSessionSecureStorage::defaultAccount), false);
  AuthSessionStore next(std::make_shared<KeychainAuthSessionSecureStorage>(s.service, "supabase-session"));
  EXPECT_FALSE(next.load());
  EXPECT_EQ(s.inKeyring().status, SecretStore::itemNotFound);
}

// Opening a session with the Secret Service negotiates its key, the dearest part of a
// read: the store keeps the one it opened for the reads and writes after it, and opens
// a new one only when the service has restarted since, without the caller seeing it.
// Each read still asks the service, so a lock taken meanwhile shows at once.
TEST(AuthSessionStoreKeyring, CallsShareOneSessionWithTheServiceUntilItRestarts) {
  test::PrivateKeyring keyring(test::PrivateKeyring::Keyring::unlocked);
  Stores s;
  const auto session = test::session("user-1", "access-1", "refresh-1");
  s.store.save(session);
  const int opened = SecretStore::systemSessionsOpened();
  ASSERT_GT(opened, 0);
  EXPECT_EQ(s.store.load(), session);
  EXPECT_EQ(s.inKeyring().status, SecretStore::success);
  s.store.save(test::session("user-1", "access-2", "refresh-2"));
  EXPECT_EQ(SecretStore::systemSessionsOpened(), opened) << "no session opened after the first";

  keyring.stopKeyring();
  keyring.startKeyring();
  EXPECT_EQ(s.store.load(), test::session("user-1", "access-2", "refresh-2")) << "read through a new session";
  EXPECT_EQ(SecretStore::systemSessionsOpened(), opened + 1);
  EXPECT_FALSE(s.inMemory());

  keyring.lockDefaultCollection();
  EXPECT_EQ(s.inKeyring().status, SecretStore::interactionNotAllowed) << "the lock seen on the kept session";
}

// A start opens the session on a thread of its own while the rest of it starts: the
// reads after it go through that session, and a second early opening opens none.
TEST(AuthSessionStoreKeyring, ASessionOpenedEarlyOnAnotherThreadServesTheReadsAfterIt) {
  test::PrivateKeyring keyring(test::PrivateKeyring::Keyring::unlocked);
  Stores s;
  const auto session = test::session("user-1", "access-1", "refresh-1");
  s.store.save(session);
  // A call while the service is away keeps no session.
  keyring.stopKeyring();
  EXPECT_EQ(s.inKeyring().status, SecretStore::notAvailable);
  keyring.startKeyring();

  const int opened = SecretStore::systemSessionsOpened();
  std::thread([] { SecretStore::openSystemSession(); }).join();
  EXPECT_EQ(SecretStore::systemSessionsOpened(), opened + 1);
  EXPECT_EQ(s.store.load(), session);
  SecretStore::openSystemSession();
  EXPECT_EQ(SecretStore::systemSessionsOpened(), opened + 1) << "the early session served the read, and stays";
}

}  // namespace
}  // namespace kelmar::account
