#pragma once
// A D-Bus session bus of the test's own, optionally with a gnome-keyring-daemon whose
// login keyring it may lock, or stop and start again. The shared session_services keyring must stay unlocked for
// every other test, so the locked and missing keyring paths get a private one. The bus
// has no service folders: nothing is started on demand, so "no keyring" stays so.
// Must be set up before the process makes its first Secret Service call (each test
// case runs in its own process).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace kelmar::account::test {

class PrivateKeyring {
 public:
  enum class Keyring { none, unlocked };

  explicit PrivateKeyring(Keyring keyring) {
    auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    startBus();
    if (keyring == Keyring::unlocked) startKeyring();
  }

  ~PrivateKeyring() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      ::waitpid(*it, nullptr, 0);
    }
  }

  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Stops the keyring daemon, leaving the bus without a Secret Service; startKeyring
  // brings it back over the same keyring files (this process's HOME).
  void stopKeyring() {
    ASSERT_GT(keyring_, 0) << "no keyring is running";
    ::kill(keyring_, SIGTERM);
    ASSERT_EQ(::waitpid(keyring_, nullptr, 0), keyring_);
    std::erase(children_, keyring_);
    keyring_ = 0;
  }

  void startKeyring() {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> argv = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                               const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "gnome-keyring-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ASSERT_EQ(rc, 0) << "gnome-keyring-daemon did not start";
    children_.push_back(pid);
    keyring_ = pid;
    ASSERT_EQ(::write(in[1], "pw", 2), 2);
    ::close(in[1]);
    // Ready once the login keyring is there as the default collection.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (hasDefaultCollection()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the private keyring did not come up";
  }

  // Locks the default collection; unlocking would need the user, so it stays locked.
  void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
  }

 private:
  void startBus() {
    auto config = dir_ / "bus.conf";
    kelmar::testing::writeFile(config,
                               "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                                   "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                   "</busconfig>");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string configArg = "--config-file=" + config.string();
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                               const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0) << "dbus-daemon did not start";
    children_.push_back(pid);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  static bool hasDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
      g_clear_error(&error);
      return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    bool found = collection != nullptr;
    if (collection) g_object_unref(collection);
    g_object_unref(service);
    return found;
  }

  kelmar::testing::TempDir dir_;
  std::vector<pid_t> children_;
  pid_t keyring_ = 0;
};

}  // namespace kelmar::account::test
