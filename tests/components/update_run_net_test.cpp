// The update run end to end: the real downloader and feed client over the loopback
// component service, tickets and artifact downloads included, into real cache folders.
#include <gtest/gtest.h>

#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "support/ComponentService.h"
#include "support/TestSupport.h"

using namespace kelmar::components;
using kelmar::testing::ComponentService;
using kelmar::testing::TempDir;
using ID = RuntimeComponentID;
namespace fs = std::filesystem;

namespace {

// The token is read at each call, and the client shares this object with the fixture, so resetting
// the field signs the client out even after a store has been built.
class Tokens : public kelmar::account::AccessTokenProviding {
 public:
  std::optional<std::string> token = "token-123";
  std::optional<std::string> accessToken(kelmar::async::WallTime, std::stop_token) override { return token; }
};

class Identity : public DeviceIdentityProviding {
 public:
  DeviceIdentity currentIdentity(std::stop_token) override { return {"device-hash-1"}; }
};

class UpdateRunOverService : public ::testing::Test {
 protected:
  ComponentService service;
  TempDir dir;
  kelmar::async::ManualClock clock;
  std::shared_ptr<Tokens> tokens = std::make_shared<Tokens>();
  std::vector<double> sleeps;

  // The client's clock and sleep are lambdas over this fixture: a wait is noted in sleeps and
  // moves the manual clock forward instead of blocking. The store must therefore not outlive the
  // fixture.
  RuntimeComponentStore store() {
    auto transport = std::make_shared<kelmar::account::ServiceHTTPTransport>(
        kelmar::net::URLSession::shared(), kelmar::account::ServiceStatusReactions{});
    auto client = std::make_shared<RuntimeComponentDownloader>(RuntimeComponentClient(
        *kelmar::net::URL::parse(service.baseURL()), transport, tokens, std::make_shared<Identity>(),
        [] { return RuntimeComponentAppIdentity{"2.4.1", "77"}; }, 300, [this] { return clock.now(); },
        [this](kelmar::async::Seconds s, std::stop_token stop) {
          // The wait is noted and the clock moved before the stop is checked, so a cancelled wait
          // still shows in sleeps.
          sleeps.push_back(s.count());
          clock.advance(s);
          kelmar::async::throwIfCancelled(stop);
        }));
    return RuntimeComponentStore(client, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  }

  // Replaces the whole offer. nwjs stays at 0.112.0 whatever version is asked for, so going from
  // publish("1.0") to publish("2.0") changes six of the seven components.
  void publish(const std::string& version) {
    service.clearReleases();
    for (auto id : ID::bootstrapCases()) {
      ComponentService::Release r;
      r.componentID = id.rawValue();
      r.version = id == ID::nwjs ? "0.112.0" : version;
      r.artifactKey = id.rawValue() + "-" + r.version + ".tar.xz";
      r.artifact = "bytes of " + r.artifactKey;
      service.addRelease(r);
    }
  }
};

}  // namespace

TEST_F(UpdateRunOverService, DownloadsThroughTicketsThenUpdatesAndPrunes) {
  publish("1.0");
  auto s = store();
  auto first = s.ensureCurrentComponents("macos", "stable", {});
  EXPECT_TRUE(first.behind.empty());
  // One ticket and one artifact request for each of the seven components.
  EXPECT_EQ(service.ticketRequests().size(), 7u);
  EXPECT_EQ(service.artifactRequests().size(), 7u);

  publish("2.0");
  auto second = s.ensureCurrentComponents("macos", "stable", {});
  EXPECT_TRUE(second.behind.empty());
  // The service's count runs on from the first run: 7 + 6 = 13.
  EXPECT_EQ(service.artifactRequests().size(), 13u);  // nwjs was already current
  EXPECT_EQ(second.resolved.components.at(ID::dxvk).version, "2.0");
  // Once the new set is in force, the folder of the version it replaced is gone.
  EXPECT_FALSE(fs::exists(dir / "rc" / "cache" / "dxvk" / "1.0"));
  EXPECT_TRUE(sleeps.empty());
}

// An artifact the service no longer has, after a good run: the set on disk is kept and what the feed
// offers is reported behind.
TEST_F(UpdateRunOverService, MissingArtifactFallsBackToTheInstalledSet) {
  publish("1.0");
  auto s = store();
  const auto installed = s.ensureCurrentComponents("macos", "stable", {}).resolved;

  publish("2.0");
  // The queued answer meets the first ticket request of the second run.
  service.enqueueTicketAnswer(ComponentService::status(404));  // not retried
  auto result = s.ensureCurrentComponents("macos", "stable", {});
  EXPECT_EQ(result.resolved, installed);
  EXPECT_EQ(result.behind.size(), 6u);
  // Loading afresh checks the lock on disk too, not just the value the run returned.
  EXPECT_EQ(s.loadResolvedSet(), installed);
}

TEST_F(UpdateRunOverService, SignedOutWithoutASetSurfacesAuthenticationRequired) {
  publish("1.0");
  tokens->token.reset();
  auto s = store();
  try {
    s.ensureCurrentComponents("macos", "stable", {});
    // A call that returned normally would otherwise skip the check in the catch block unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e, RuntimeComponentStoreError::authenticationRequired());
  }
  // The missing token ends the run before any feed request goes out.
  EXPECT_TRUE(service.feedRequests().empty());
}
