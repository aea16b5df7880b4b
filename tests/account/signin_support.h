#pragma once
// Helpers of the sign-in tests: clients over the loopback sign-in service, an
// in-memory session store with a hook to replace the session mid-operation, and a
// worker that runs blocking sign-in work while the test's main thread keeps running.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "async/MainThread.h"
#include "AccountTestSupport.h"
#include "account/AuthSessionStore.h"
#include "account/ServiceHTTPTransport.h"
#include "account/SupabaseAuthClient.h"
#include "net/URLSession.h"
#include "support/SignInService.h"
#include "support/TestSupport.h"

namespace kelmar::account::test {

inline net::URL url(const std::string& text) {
  auto parsed = net::URL::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + text);
  return *parsed;
}

inline SupabaseAuthConfiguration configuration(const std::string& projectURL, const std::string& key = "sb_publishable_test") {
  return SupabaseAuthConfiguration(url(projectURL), key, url("kelmar://auth/callback"), url("kelmar://auth/recovery"));
}

inline std::shared_ptr<const SupabaseAuthHTTPTransport> loopbackTransport() {
  return std::make_shared<URLSessionSupabaseAuthHTTPTransport>();
}

inline SupabaseAuthClient client(const kelmar::testing::SignInService& service) {
  return SupabaseAuthClient(configuration(service.projectURL(), service.publishableKey()), loopbackTransport());
}

// The session store's contract without a keyring; `onLoad` runs before each load.
class MemorySessionStore final : public AuthSessionStoring {
 public:
  std::optional<AuthSession> stored;
  std::function<void(int loadNumber)> onLoad;
  int loads = 0;
  int saves = 0;
  int clears = 0;
  bool failSave = false;
  std::function<void()> duringSave;

  std::optional<AuthSession> load() override {
    ++loads;
    if (onLoad) onLoad(loads);
    return stored;
  }
  void save(const AuthSession& session) override {
    if (failSave) throw AuthSessionStoreError::keychainStatus(-25308);
    ++saves;
    stored = session;
    if (duringSave) duringSave();
  }
  void clear() override {
    ++clears;
    stored.reset();
  }
};

// Runs `work` on a worker thread while the test's main thread runs posted work; returns
// its result or rethrows its exception.
template <class Fn>
auto onWorker(Fn&& work, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto task = std::packaged_task<std::invoke_result_t<Fn&>()>(std::forward<Fn>(work));
  auto result = task.get_future();
  std::thread worker(std::move(task));
  bool done = kelmar::testing::testMainThread().runUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout);
  worker.join();
  EXPECT_TRUE(done);
  return result.get();
}

template <class E, class Fn>
E captured(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "expected error was not thrown";
  throw std::runtime_error("no error");
}

}  // namespace kelmar::account::test
