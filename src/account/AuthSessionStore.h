#pragma once
// The one stored sign-in session, as JSON in the user's secret store (the Keychain's
// place). Every save and clear is announced with KelmarAuthSessionChanged. The store
// never lets the secret store prompt: when it refuses without interaction, or there is
// no keyring, the session is kept in memory for the rest of the process.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/AuthSession.h"
#include "account/KelmarServiceConfiguration.h"
#include "base/Error.h"
#include "platform/SecretStore.h"

namespace kelmar::account {

class AuthSessionStoring {
 public:
  virtual ~AuthSessionStoring() = default;
  virtual std::optional<AuthSession> load() = 0;
  virtual void save(const AuthSession& session) = 0;
  virtual void clear() = 0;
};

class AuthSessionSecureStorage {
 public:
  virtual ~AuthSessionSecureStorage() = default;
  virtual std::optional<std::string> read() = 0;
  virtual void write(std::string_view data) = 0;
  virtual void deleteItem() = 0;
};

class AuthSessionStoreError : public Error {
 public:
  enum class Case { keychainStatus };
  explicit AuthSessionStoreError(int32_t status);
  static AuthSessionStoreError keychainStatus(int32_t status) { return AuthSessionStoreError(status); }
  Case kase() const { return Case::keychainStatus; }
  int32_t status() const { return status_; }
  std::string description() const override;
  bool operator==(const AuthSessionStoreError& other) const { return status_ == other.status_; }

 private:
  int32_t status_;
};

class AuthSessionStore final : public AuthSessionStoring {
 public:
  static constexpr const char* changedNotification = "KelmarAuthSessionChanged";

  explicit AuthSessionStore(std::shared_ptr<AuthSessionSecureStorage> storage);

  // The store every part of the application uses: the secret-store item of the current
  // environment's service, account "supabase-session".
  static std::shared_ptr<AuthSessionStore> standard();

  // Absent when nothing is stored; storage and decoding failures are thrown.
  std::optional<AuthSession> load() override;
  // Posts the notification with the user's ID after a successful write only.
  void save(const AuthSession& session) override;
  // Posts the notification with no object after a successful delete only.
  void clear() override;

  // The stored bytes of a session: pretty-printed, keys sorted.
  static std::string encode(const AuthSession& session);

 private:
  std::shared_ptr<AuthSessionSecureStorage> storage_;
};

// Process-wide copies of sessions the secret store would not take, and the sign-outs
// it refused while locked (a pending delete hides the item until it is carried out).
namespace VolatileAuthSessionSecureStorage {
std::string key(std::string_view service, std::string_view account);
std::optional<std::string> value(const std::string& key);
void set(const std::string& key, std::string data);
void remove(const std::string& key);
bool deletePending(const std::string& key);
void setDeletePending(const std::string& key, bool pending);
}  // namespace VolatileAuthSessionSecureStorage

class KeychainAuthSessionSecureStorage final : public AuthSessionSecureStorage {
 public:
  static constexpr const char* defaultAccount = "supabase-session";

  // The sign-outs still owed to the secret store are also listed (service and account
  // only, never a secret) in pendingSignOutsFile, by default pending-sign-outs.json in
  // the application's data folder, so that a later start still carries them out.
  KeychainAuthSessionSecureStorage(std::string service, std::string account,
                                   platform::SecretStore& store = platform::SecretStore::system(),
                                   std::filesystem::path pendingSignOutsFile = {});

  static std::filesystem::path defaultPendingSignOutsFile();

  // The service name for the configuration's environment.
  static std::string defaultService(const KelmarServiceConfiguration& configuration);
  static std::string defaultService(std::string_view appEnvironment);

  std::optional<std::string> read() override;
  void write(std::string_view data) override;
  // A delete the secret store refuses, for whatever reason, is remembered: the item
  // reads as absent from then on, and the delete is tried again at every later access,
  // in this process and in later ones, until the store takes it or a new session
  // replaces it. Throws AuthSessionStoreError (the refusal's status), with the session
  // left as it was, only when even that record cannot be written.
  void deleteItem() override;

  // The refusals that send a session to memory instead.
  static bool shouldUseVolatileFallback(int32_t status);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  platform::SecretStore::Identity identity() const { return {service_, account_}; }
  std::string memoryKey() const { return VolatileAuthSessionSecureStorage::key(service_, account_); }
  const std::filesystem::path& pendingSignOutsFile();
  bool deletePending();
  void setDeletePending(bool pending);
  // The file's part of the record; throws when the file cannot be written.
  void writeDeletePending(bool pending);
  bool finishPendingDelete();

  std::string service_;
  std::string account_;
  platform::SecretStore* store_;
  std::filesystem::path pendingSignOutsFile_;
};

}  // namespace kelmar::account
