#include "account/AuthSessionStore.h"

#include <map>
#include <set>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "platform/NotificationCenter.h"

namespace kelmar::account {

using platform::SecretStore;

// ---- errors

AuthSessionStoreError::AuthSessionStoreError(int32_t status)
    : Error("Kelmar.AuthSessionStoreError", status), status_(status) {}

std::string AuthSessionStoreError::description() const {
  return "The secret store refused the sign-in session (status " + std::to_string(status_) + ").";
}

// ---- the store

AuthSessionStore::AuthSessionStore(std::shared_ptr<AuthSessionSecureStorage> storage) : storage_(std::move(storage)) {}

std::shared_ptr<AuthSessionStore> AuthSessionStore::standard() {
  auto storage = std::make_shared<KeychainAuthSessionSecureStorage>(
      KeychainAuthSessionSecureStorage::defaultService(KelmarServiceConfiguration::current()),
      KeychainAuthSessionSecureStorage::defaultAccount);
  return std::make_shared<AuthSessionStore>(std::move(storage));
}

std::string AuthSessionStore::encode(const AuthSession& session) {
  return Json::write(session.toJSON(), {Json::Style::pretty, true});
}

std::optional<AuthSession> AuthSessionStore::load() {
  auto data = storage_->read();
  if (!data) return std::nullopt;
  return AuthSession::fromJSON(Json::parse(*data));
}

void AuthSessionStore::save(const AuthSession& session) {
  std::string data = encode(session);
  storage_->write(data);
  platform::NotificationCenter::defaultCenter().post(changedNotification, session.userID);
}

void AuthSessionStore::clear() {
  storage_->deleteItem();
  platform::NotificationCenter::defaultCenter().post(changedNotification);
}

// ---- the in-memory copies

namespace VolatileAuthSessionSecureStorage {
namespace {
std::mutex gLock;
std::map<std::string, std::string>& dataByKey() {
  static std::map<std::string, std::string>& values = *new std::map<std::string, std::string>();
  return values;
}
std::set<std::string>& pendingDeletes() {
  static std::set<std::string>& keys = *new std::set<std::string>();
  return keys;
}
}  // namespace

bool deletePending(const std::string& key) {
  std::lock_guard lock(gLock);
  return pendingDeletes().count(key) > 0;
}

void setDeletePending(const std::string& key, bool pending) {
  std::lock_guard lock(gLock);
  if (pending) pendingDeletes().insert(key);
  else pendingDeletes().erase(key);
}

std::string key(std::string_view service, std::string_view account) {
  std::string k(service);
  k.push_back('\x1F');
  k.append(account);
  return k;
}

std::optional<std::string> value(const std::string& key) {
  std::lock_guard lock(gLock);
  auto it = dataByKey().find(key);
  if (it == dataByKey().end()) return std::nullopt;
  return it->second;
}

void set(const std::string& key, std::string data) {
  std::lock_guard lock(gLock);
  dataByKey()[key] = std::move(data);
}

void remove(const std::string& key) {
  std::lock_guard lock(gLock);
  dataByKey().erase(key);
}

}  // namespace VolatileAuthSessionSecureStorage

// ---- the secret-store item

namespace {

std::optional<std::string> sanitizedEnvironmentName(std::string_view environment) {
  std::string lower = Text::lowercased(Text::trimmed(environment));
  std::string replaced;
  for (unsigned char c : lower) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) replaced.push_back(static_cast<char>(c));
    else if ((c & 0xC0) != 0x80) replaced.push_back('-');  // one dash per scalar, not per byte
  }
  std::string joined;
  size_t pos = 0;
  while (pos < replaced.size()) {
    size_t dash = replaced.find('-', pos);
    if (dash == std::string::npos) dash = replaced.size();
    if (dash > pos) {
      if (!joined.empty()) joined.push_back('-');
      joined.append(replaced, pos, dash - pos);
    }
    pos = dash + 1;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// Why a session kept in memory ends with the process, in the log's words.
std::string whyNotKept(SecretStore::Status status) {
  switch (status) {
    case SecretStore::notAvailable:
      return "there is no Secret Service with a default collection on the session bus";
    case SecretStore::interactionNotAllowed:
      return "the keyring is locked";
    default:
      return "the keyring refused it";
  }
}

}  // namespace

KeychainAuthSessionSecureStorage::KeychainAuthSessionSecureStorage(std::string service, std::string account,
                                                                   SecretStore& store,
                                                                   std::filesystem::path pendingSignOutsFile)
    : service_(std::move(service)),
      account_(std::move(account)),
      store_(&store),
      pendingSignOutsFile_(std::move(pendingSignOutsFile)) {}

std::string KeychainAuthSessionSecureStorage::defaultService(const KelmarServiceConfiguration& configuration) {
  return defaultService(configuration.appEnvironment);
}

std::string KeychainAuthSessionSecureStorage::defaultService(std::string_view appEnvironment) {
  std::string name = sanitizedEnvironmentName(appEnvironment).value_or("prod");
  if (name == "prod") return "app.kelmar.macos.auth-session";
  return "app.kelmar.macos." + name + ".auth-session";
}

bool KeychainAuthSessionSecureStorage::shouldUseVolatileFallback(int32_t status) {
  switch (status) {
    case SecretStore::interactionNotAllowed:
    case SecretStore::authFailed:
    case SecretStore::userCanceled:
    case SecretStore::missingEntitlement:
    // No keyring at all on this host: the same no-interaction path.
    case SecretStore::notAvailable:
      return true;
    default:
      return false;
  }
}

// ---- the sign-outs owed to the secret store, kept across starts

namespace {

using PendingIdentity = std::pair<std::string, std::string>;  // service, account

// One lock over every read-modify-write of the file within this process.
std::mutex gPendingFileLock;

// {"pendingSignOuts":[{"account":...,"service":...}]}. A file that cannot be read or
// decoded lists nothing: it never holds anything but names of items to delete.
std::set<PendingIdentity> readPendingSignOuts(const std::filesystem::path& path) {
  std::set<PendingIdentity> identities;
  std::string text;
  try {
    text = AtomicFile::read(path);
  } catch (const std::exception&) {
    return identities;
  }
  try {
    Json::json document = Json::parse(text);
    for (const auto& entry : Json::required<Json::json>(document, "pendingSignOuts")) {
      identities.emplace(Json::required<std::string>(entry, "service"), Json::required<std::string>(entry, "account"));
    }
  } catch (const std::exception& e) {
    core::KelmarLog::failure("reading the pending sign-out list", e);
    identities.clear();
  }
  return identities;
}

void writePendingSignOuts(const std::filesystem::path& path, const std::set<PendingIdentity>& identities) {
  if (identities.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) throw std::filesystem::filesystem_error("removing the pending sign-out list", path, ec);
    return;
  }
  Json::json list = Json::json::array();
  for (const auto& [service, account] : identities) list.push_back({{"service", service}, {"account", account}});
  AtomicFile::write(path, Json::write(Json::json{{"pendingSignOuts", list}}, {Json::Style::pretty, true}));
}

}  // namespace

std::filesystem::path KeychainAuthSessionSecureStorage::defaultPendingSignOutsFile() {
  return core::AppPaths::root() / "pending-sign-outs.json";
}

const std::filesystem::path& KeychainAuthSessionSecureStorage::pendingSignOutsFile() {
  if (pendingSignOutsFile_.empty()) pendingSignOutsFile_ = defaultPendingSignOutsFile();
  return pendingSignOutsFile_;
}

bool KeychainAuthSessionSecureStorage::deletePending() {
  if (VolatileAuthSessionSecureStorage::deletePending(memoryKey())) return true;
  std::lock_guard lock(gPendingFileLock);
  return readPendingSignOuts(pendingSignOutsFile()).count({service_, account_}) > 0;
}

// The in-memory mark holds for this process whatever happens to the file; a file that
// cannot be written is logged, as the sign-out itself has been answered already.
void KeychainAuthSessionSecureStorage::setDeletePending(bool pending) {
  VolatileAuthSessionSecureStorage::setDeletePending(memoryKey(), pending);
  try {
    writeDeletePending(pending);
  } catch (const std::exception& e) {
    core::KelmarLog::failure("writing the pending sign-out list", e);
  }
}

void KeychainAuthSessionSecureStorage::writeDeletePending(bool pending) {
  std::lock_guard lock(gPendingFileLock);
  const auto& path = pendingSignOutsFile();
  auto identities = readPendingSignOuts(path);
  bool changed = pending ? identities.emplace(service_, account_).second : identities.erase({service_, account_}) > 0;
  if (changed) writePendingSignOuts(path, identities);
}

// Carries out a remembered sign-out; true when none is left pending.
bool KeychainAuthSessionSecureStorage::finishPendingDelete() {
  if (!deletePending()) return true;
  SecretStore::Status status = store_->remove(identity());
  if (status != SecretStore::success && status != SecretStore::itemNotFound) return false;
  setDeletePending(false);
  return true;
}

std::optional<std::string> KeychainAuthSessionSecureStorage::read() {
  // A copy in memory exists only while the latest write could not reach the secret
  // store (every successful write and every delete removes it), so it is newer than
  // anything the store holds: answering from the store first could hand back the
  // session that was replaced.
  if (auto kept = VolatileAuthSessionSecureStorage::value(memoryKey())) return kept;
  // The user signed out: the item the store still holds is never read back.
  if (!finishPendingDelete()) return std::nullopt;
  auto result = store_->copyMatching(identity());
  if (result.status == SecretStore::success) return result.data;
  if (result.status == SecretStore::itemNotFound || shouldUseVolatileFallback(result.status))
    return VolatileAuthSessionSecureStorage::value(memoryKey());
  throw AuthSessionStoreError::keychainStatus(result.status);
}

void KeychainAuthSessionSecureStorage::write(std::string_view data) {
  // Only the reason is logged, never the session.
  auto keepInMemory = [&](SecretStore::Status status) {
    VolatileAuthSessionSecureStorage::set(memoryKey(), std::string(data));
    core::KelmarLog::notice("Save sign-in session", "kept in memory only, so it ends with this run: " +
                                                        whyNotKept(status) + " (status " + std::to_string(status) +
                                                        ")");
  };
  // The new session replaces the item a pending sign-out was to delete.
  auto stored = [&] {
    VolatileAuthSessionSecureStorage::remove(memoryKey());
    setDeletePending(false);
  };

  SecretStore::Status status = store_->update(identity(), data);
  if (status == SecretStore::success) return stored();
  if (status == SecretStore::itemNotFound) {
    status = store_->add(identity(), data);
    if (status == SecretStore::success) return stored();
    if (status == SecretStore::duplicateItem) {
      // Another writer added the item meanwhile.
      status = store_->update(identity(), data);
      if (status == SecretStore::success) return stored();
    }
  }
  // Kept in memory, it hides the old item; a pending delete stays pending, so the old
  // item still goes once the store can be reached.
  if (shouldUseVolatileFallback(status)) return keepInMemory(status);
  // A refusal for any other reason is a failed save, not a session kept somewhere.
  throw AuthSessionStoreError::keychainStatus(status);
}

void KeychainAuthSessionSecureStorage::deleteItem() {
  const auto kept = VolatileAuthSessionSecureStorage::value(memoryKey());
  VolatileAuthSessionSecureStorage::remove(memoryKey());
  SecretStore::Status status = store_->remove(identity());
  if (status == SecretStore::success || status == SecretStore::itemNotFound) {
    setDeletePending(false);
    return;
  }
  // Whatever the refusal (a locked keyring, none on the session bus, or a failure), the
  // item may still be there at the next start: the sign-out holds only once it is
  // recorded on disk, and is carried out once the keyring takes it. A record that
  // cannot be written fails the sign-out and leaves the session as it was.
  try {
    writeDeletePending(true);
  } catch (const std::exception&) {
    if (kept) VolatileAuthSessionSecureStorage::set(memoryKey(), *kept);
    throw AuthSessionStoreError::keychainStatus(status);
  }
  VolatileAuthSessionSecureStorage::setDeletePending(memoryKey(), true);
}

}  // namespace kelmar::account
