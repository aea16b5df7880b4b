#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelmar::platform {
namespace {

// Items carry the Keychain's two identity attributes.
const SecretSchema& schema() {
  static const SecretSchema& value = *new SecretSchema([] {
    SecretSchema s{};
    s.name = "app.kelmar.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }());
  return value;
}

struct GObjectDeleter {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() {
    if (error) g_clear_error(&error);
    return &error;
  }
};

struct AttributeTable {
  GHashTable* table;
  explicit AttributeTable(const SecretStore::Identity& identity)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(identity.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(identity.account.c_str()));
  }
  ~AttributeTable() { g_hash_table_unref(table); }
};

// The items of a search, released together.
struct ItemList {
  std::vector<GRef<SecretItem>> items;
  explicit ItemList(GList* list) {
    for (GList* node = list; node; node = node->next) items.emplace_back(static_cast<SecretItem*>(node->data));
    g_list_free(list);
  }
};

SecretStore::Status statusFor(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretStore::interactionNotAllowed;
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
       error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER))
    return SecretStore::notAvailable;
  return SecretStore::ioError;
}

class SecretServiceStore final : public SecretStore {
 public:
  ReadResult copyMatching(const Identity& identity) override {
    std::lock_guard lock(mutex_);
    ReadResult result;
    const Status reached = withService([&](SecretService* service) {
      result = copyMatching(service, identity);
      return result.status;
    });
    if (reached != success) return {reached, std::nullopt};
    return result;
  }

  Status update(const Identity& identity, std::string_view data) override {
    return forEachUnlockedItem(identity, [&](SecretItem* item, ErrorHolder& error) {
      SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
      gboolean ok = secret_item_set_secret_sync(item, value, nullptr, error.out());
      secret_value_unref(value);
      return ok != FALSE;
    });
  }

  Status add(const Identity& identity, std::string_view data) override {
    std::lock_guard lock(mutex_);
    Status status = ioError;
    const Status reached = withService([&](SecretService* service) { return status = add(service, identity, data); });
    return reached != success ? reached : status;
  }

  Status remove(const Identity& identity) override {
    return forEachUnlockedItem(identity, [](SecretItem* item, ErrorHolder& error) {
      return secret_item_delete_sync(item, nullptr, error.out()) != FALSE;
    });
  }

  int sessionsOpened() const { return sessionsOpened_.load(); }

  void openSession() {
    std::lock_guard lock(mutex_);
    withService([](SecretService*) { return success; });
  }

 private:
  static ReadResult copyMatching(SecretService* service, const Identity& identity) {
    ErrorHolder error;
    AttributeTable attributes(identity);
    // Without SECRET_SEARCH_UNLOCK nothing is unlocked, so nothing can prompt; locked
    // items come back without their secret.
    GList* found = secret_service_search_sync(service, &schema(), attributes.table,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, error.out());
    if (error.error) return {statusFor(error.error), std::nullopt};
    ItemList list(found);
    bool sawLocked = false;
    for (auto& item : list.items) {
      if (secret_item_get_locked(item.get())) {
        sawLocked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item.get());
      if (!value) {
        sawLocked = true;  // present but its secret could not be had without unlocking
        continue;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string data(bytes, length);
      secret_value_unref(value);
      return {success, std::move(data)};
    }
    return {sawLocked ? interactionNotAllowed : itemNotFound, std::nullopt};
  }

  static Status add(SecretService* service, const Identity& identity, std::string_view data) {
    ErrorHolder error;
    GRef<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         error.out()));
    if (error.error) return statusFor(error.error);
    // Creating a default collection would ask the user for a new password.
    if (!collection) return notAvailable;
    if (secret_collection_get_locked(collection.get())) return interactionNotAllowed;
    AttributeTable attributes(identity);
    GList* found = secret_collection_search_sync(collection.get(), &schema(), attributes.table, SECRET_SEARCH_ALL,
                                                 nullptr, error.out());
    if (error.error) return statusFor(error.error);
    ItemList existing(found);
    if (!existing.items.empty()) return duplicateItem;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), &schema(), attributes.table,
                                                  identity.service.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                  error.out()));
    secret_value_unref(value);
    if (error.error) return statusFor(error.error);
    return item ? success : ioError;
  }

  // Runs `act` on every unlocked item matching `identity`. A locked match means the
  // keyring would have to ask: interactionNotAllowed. No match: itemNotFound.
  template <class Act>
  Status forEachUnlockedItem(const Identity& identity, Act act) {
    std::lock_guard lock(mutex_);
    Status status = ioError;
    const Status reached = withService([&](SecretService* service) {
      return status = forEachUnlockedItem(service, identity, act);
    });
    return reached != success ? reached : status;
  }

  template <class Act>
  static Status forEachUnlockedItem(SecretService* service, const Identity& identity, Act& act) {
    ErrorHolder error;
    AttributeTable attributes(identity);
    GList* found = secret_service_search_sync(service, &schema(), attributes.table, SECRET_SEARCH_ALL, nullptr,
                                              error.out());
    if (error.error) return statusFor(error.error);
    ItemList list(found);
    bool sawLocked = false;
    bool acted = false;
    for (auto& item : list.items) {
      if (secret_item_get_locked(item.get())) {
        sawLocked = true;
        continue;
      }
      if (!act(item.get(), error)) return statusFor(error.error);
      acted = true;
    }
    if (sawLocked) return interactionNotAllowed;
    return acted ? success : itemNotFound;
  }

  // A call's status that says it did not get through to a working Secret Service,
  // rather than that it found nothing or only locked items.
  static bool unreached(Status status) { return status == ioError || status == notAvailable; }

  // Runs `call` (its status back) on the connection to the Secret Service this store
  // keeps, opened with its session on first use: opening one negotiates a session key
  // with the service, the dearest part of a read. The connection loads no collections,
  // so every search and alias lookup asks the service afresh and no lock state is kept
  // from one call to the next. A call that fails on a kept connection (the service
  // restarted, and its session went with it) is made once more on a new one, and a
  // connection a call failed on is not kept. Success once the call has run, whatever it
  // found; else why no connection could be had. Called with `mutex_` held.
  template <class Call>
  Status withService(Call call) {
    if (service_ && !unreached(call(service_.get()))) return success;
    service_.reset();
    ErrorHolder error;
    ++sessionsOpened_;
    service_.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service_) return statusForOpen(error);
    if (unreached(call(service_.get()))) service_.reset();
    return success;
  }
  static Status statusForOpen(const ErrorHolder& error) {
    // No session bus or no Secret Service on it: there is no keyring to use.
    if (!error.error) return notAvailable;
    Status status = statusFor(error.error);
    return status == ioError ? notAvailable : status;
  }

  std::mutex mutex_;
  GRef<SecretService> service_;
  std::atomic<int> sessionsOpened_{0};
};

}  // namespace

namespace {
SecretServiceStore& systemStore() {
  static SecretServiceStore& store = *new SecretServiceStore();
  return store;
}
}  // namespace

SecretStore& SecretStore::system() { return systemStore(); }

int SecretStore::systemSessionsOpened() { return systemStore().sessionsOpened(); }

void SecretStore::openSystemSession() { systemStore().openSession(); }

}  // namespace kelmar::platform
