// No credential reaches a log or a file: the sign-in flows and a component download run
// against the loopback stand-ins, then every file under the test's home (the data,
// settings and cache roots) and every log entry are searched for each access token,
// refresh token, ticket, code verifier and device hash the stand-ins handed out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "account/KelmarAuthCoordinator.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthSessionRefresher.h"
#include "account/SupabaseOAuthAuthenticator.h"
#include "account/signin_support.h"
#include "async/Clock.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentStore.h"
#include "platform/HostRoot.h"
#include "platform/SystemLog.h"
#include "platform/URLSchemeForwarding.h"
#include "platform/Workspace.h"
#include "support/ComponentService.h"
#include "support/PlayedBrowser.h"

namespace kelmar {
namespace {

namespace fs = std::filesystem;
using account::KelmarAuthRequest;
using net::URL;
using kelmar::testing::ComponentService;
using kelmar::testing::PlayedBrowser;
using kelmar::testing::SignInService;
using kelmar::testing::TempDir;

const auto kNow = account::test::at(1'900'000'000);

// Every log entry of the process, whatever its level.
class LogSink {
 public:
  // The lambda holds a pointer to this object, so the destructor must take the sink out before the
  // text goes away. The lock is needed because the sign-in flows run, and log, on worker threads.
  LogSink() {
    platform::SystemLog::setSinkForTesting([this](const platform::SystemLog::Entry& entry) {
      std::lock_guard lock(mutex_);
      text_ += entry.subsystem + " " + entry.category + " " + entry.message + "\n";
    });
  }
  ~LogSink() { platform::SystemLog::setSinkForTesting(nullptr); }
  // Returns a copy made under the lock, so the search does not race with entries still being
  // added.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// What the stand-ins handed out, read back from the traffic they recorded.
void collectSignInSecrets(const SignInService& service, std::set<std::string>& secrets) {
  for (const auto& request : service.requests()) {
    // rfind at position 0 tests for the prefix, and 7 is the length of "Bearer ". The bare token
    // is kept, so it is found in a text that shows it without the prefix.
    if (auto authorization = request.header("Authorization"); authorization && authorization->rfind("Bearer ", 0) == 0)
      secrets.insert(authorization->substr(7));
    // With exceptions turned off, a body that is not JSON gives a discarded value. It is not an
    // object and is skipped.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) continue;
    // Every password sent is collected, also one the service refused. The words used in the flows
    // must therefore not occur in ordinary log messages.
    for (const char* key : {"refresh_token", "code_verifier", "auth_code", "password"}) {
      if (body.contains(key) && body[key].is_string()) secrets.insert(body[key].get<std::string>());
    }
  }
}

// Goes through the feed, ticket and artifact requests alike, since each may carry the token and
// the device hash. The hash is also taken from the ticket request's body, and the set drops the
// repeats.
void collectComponentSecrets(const ComponentService& service, std::set<std::string>& secrets) {
  for (const auto& requests : {service.feedRequests(), service.ticketRequests(), service.artifactRequests()}) {
    for (const auto& request : requests) {
      if (auto authorization = request.header("Authorization"); authorization && authorization->rfind("Bearer ", 0) == 0)
        secrets.insert(authorization->substr(7));
      if (auto device = request.header("X-Kelmar-Device-ID-Hash")) secrets.insert(*device);
    }
  }
  for (const auto& request : service.ticketRequests()) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("deviceIdHash")) secrets.insert(body["deviceIdHash"].get<std::string>());
  }
  // A ticket is the query of the address it was issued as.
  for (const auto& request : service.artifactRequests()) {
    if (!request.rawQuery.empty()) secrets.insert(request.rawQuery);
  }
}

// Every regular file below `root`, with its bytes.
std::vector<std::pair<fs::path, std::string>> filesUnder(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> files;
  // The iterator does not follow links to directories by default, and unreadable directories are
  // skipped instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    // is_regular_file looks through a link at its target, so links need their own test; otherwise
    // a file outside the root could be read.
    if (it->is_regular_file() && !it->is_symlink()) files.emplace_back(it->path(), kelmar::testing::readFile(it->path()));
  }
  return files;
}

// The sign-in flows run first and leave a session in the store, which the download then uses. The
// secrets are gathered after all traffic has ended, and the log and files are searched last.
TEST(NoSecretInLogs, SignInFlowsAndAComponentDownloadLeaveNoCredentialBehind) {
  // The sink sees entries of every level, debug included.
  LogSink log;
  TempDir runtime;  // the link socket of this process only
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  SignInService signIn;
  signIn.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "correct horse"});
  signIn.addAccount({.id = "u-google", .email = "g@example.com", .password = "x"});
  signIn.setOAuthAccount("google", "u-google");
  const auto client = account::test::client(signIn);
  // Keeps the session in memory, so its tokens are not written to a file by the store itself.
  auto store = std::make_shared<account::test::MemorySessionStore>();
  std::set<std::string> secrets;
  // Notes the tokens at each save. A later save replaces the session, and the earlier tokens could
  // then no longer be read from the store.
  store->duringSave = [&] {
    secrets.insert(store->stored->accessToken);
    secrets.insert(store->stored->refreshToken);
  };

  auto browser = std::make_shared<PlayedBrowser>();
  platform::Workspace::setSharedForTesting(browser);
  const char* argv[] = {"kelmar"};
  ASSERT_TRUE(platform::URLSchemeForwarding::startReceiving(1, argv, [](const std::string&) {}));
  {
    auto service = std::make_shared<account::KelmarAuthService>(client, std::make_shared<account::SupabaseOAuthAuthenticator>());
    account::KelmarAuthCoordinator coordinator(service, store);
    // Runs one request to its end on a worker thread, whether it succeeds or is refused, so the
    // flows follow each other in a fixed order.
    const auto run = [&](const KelmarAuthRequest& request) {
      account::test::onWorker([&] {
        try {
          coordinator.authenticate(request, kNow);
        } catch (const std::exception&) {
          // Refused requests are part of the flows: their errors are logged too.
        }
        return 0;
      });
    };
    run(KelmarAuthRequest::email("ada@example.com", "correct horse", false));
    run(KelmarAuthRequest::email("ada@example.com", "wrong", false));
    run(KelmarAuthRequest::google(false));
    // These tokens come in the link and not from a recorded answer, so they are added to the set
    // by hand. They stand in the fragment of the link, which makes the whole link something that
    // must not be logged.
    const auto [confirmAccess, confirmRefresh] = signIn.issueTokens("u-ada");
    secrets.insert({confirmAccess, confirmRefresh});
    run(KelmarAuthRequest::confirmEmail(
        account::test::url("kelmar://auth/callback#type=signup&access_token=" + confirmAccess + "&refresh_token=" + confirmRefresh)));
    const auto [resetAccess, resetRefresh] = signIn.issueTokens("u-ada");
    secrets.insert({resetAccess, resetRefresh});
    run(KelmarAuthRequest::resetPassword(
        account::test::url("kelmar://auth/recovery#type=recovery&access_token=" + resetAccess + "&refresh_token=" + resetRefresh),
        "a new password"));
  }
  // Link receiving stops and the shared browser is taken out after the coordinator is gone, as the
  // block above ends its life. The last reference is dropped after that.
  platform::URLSchemeForwarding::stopReceiving();
  platform::Workspace::setSharedForTesting(nullptr);
  browser.reset();
  // The clock below reads the stored session's expiry, so the test cannot go on without one.
  ASSERT_TRUE(store->stored);

  // The download: tokens come from the stored session, refreshed first because its
  // access token has run out by the provider's clock.
  async::ManualClock clock(store->stored->expiresAt + std::chrono::seconds(10));
  auto tokens = std::make_shared<account::StoredAuthSessionTokenProvider>(
      store, std::make_shared<account::SupabaseAuthSessionRefresher>(client), account::kAuthSessionExpirationLeeway, clock);
  TempDir host;
  // A known machine ID makes the device hash predictable. The line ends in a newline, while the
  // check further down hashes the bare ID, so the provider must strip it.
  kelmar::testing::writeFile(host / "etc/machine-id", "3de1a7f9978077108861aa418e665a5a\n");
  platform::HostRoot::setRoot(host.path());
  ComponentService components;
  for (auto id : components::RuntimeComponentID::bootstrapCases()) {
    ComponentService::Release release;
    release.componentID = id.rawValue();
    release.version = id == components::RuntimeComponentID::nwjs ? "0.112.0" : "1.0";
    release.artifactKey = id.rawValue() + ".tar.xz";
    release.artifact = "bytes of " + release.artifactKey;
    components.addRelease(release);
  }
  // Real HTTP to the loopback service, so whatever the network layer logs on the way is searched
  // too.
  auto transport = std::make_shared<account::ServiceHTTPTransport>(net::URLSession::shared(), account::ServiceStatusReactions{});
  auto downloader = std::make_shared<components::RuntimeComponentDownloader>(components::RuntimeComponentClient(
      *URL::parse(components.baseURL()), transport, tokens, std::make_shared<components::MachineDeviceIdentityProvider>(),
      [] { return components::RuntimeComponentAppIdentity{"2.4.1", "77"}; }));
  // No paths are given, so the store writes to its default places, which are among those searched.
  components::RuntimeComponentStore componentStore(downloader);
  componentStore.ensureCurrentComponents("macos", "stable", {});
  // The root is process-wide and must be set back before the temporary directory is deleted.
  platform::HostRoot::setRoot({});
  EXPECT_TRUE(fs::exists(componentStore.lockURL()));

  collectSignInSecrets(signIn, secrets);
  collectComponentSecrets(components, secrets);
  // Each kind was handed out, so the search below is not empty-handed.
  const auto has = [&](auto predicate) { return std::any_of(secrets.begin(), secrets.end(), predicate); };
  EXPECT_TRUE(has([](const std::string& s) { return s.rfind("refresh-", 0) == 0; }));
  EXPECT_TRUE(has([](const std::string& s) { return s.rfind("ticket=", 0) == 0; }));
  // Computed anew from the machine ID, this proves that the hash really was sent and collected.
  EXPECT_TRUE(secrets.count(components::MachineDeviceIdentityProvider::deviceIdHash("3de1a7f9978077108861aa418e665a5a")));
  EXPECT_TRUE(secrets.count("correct horse"));
  bool sawVerifier = false;
  for (const auto& request : signIn.requests("token")) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    sawVerifier |= body.is_object() && body.contains("code_verifier");
  }
  EXPECT_TRUE(sawVerifier);
  // An empty string is found in every text, so it would make each comparison below fail.
  secrets.erase("");

  const std::string logText = log.text();
  // HOME must be set and name the test's own home. With no files below it the search would prove
  // nothing, hence the check that follows.
  const auto files = filesUnder(fs::path(std::getenv("HOME")));
  EXPECT_FALSE(files.empty());
  for (const auto& secret : secrets) {
    EXPECT_EQ(logText.find(secret), std::string::npos) << "a log entry holds " << secret;
    for (const auto& [path, bytes] : files) EXPECT_EQ(bytes.find(secret), std::string::npos) << path << " holds " << secret;
  }
}

}  // namespace
}  // namespace kelmar
