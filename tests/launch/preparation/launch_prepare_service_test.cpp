// The launch-prepare service on a real request folder: which requests it takes and
// which files it deletes by age (a date ahead of the clock included), the seen marker,
// the answer, the receipt intake with its settlement, and the decision's cycles over
// stand-in services (the library scan, the plan store, the WebView2 facts).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "async/MainThread.h"
#include "LaunchRouteFixtures.h"
#include "RequestOpens.h"
#include "base/AtomicFile.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "launch_prepare_fixtures.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "support/LogLines.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"
#include "webview2/WebView2HostEvidence.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
namespace PrepareFx = kelmar::testing::LaunchPrepareFixtures;
namespace Routes = kelmar::testing::LaunchRouteFixtures;
namespace Publisher = GraphicsRoutePublisher;
using namespace std::chrono_literals;
using Service = LaunchPrepareService;
using Clock = std::chrono::system_clock;

// Looks at the entry itself, without following links, so a dangling symlink still counts as
// present. The error code keeps a missing path from throwing; an entry whose status cannot be read
// gives false as well.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Stand-ins for what the decision reads; every call is counted.
struct FakeWorld {
  // Guards the plain fields below, which the decision's thread reads through the service callbacks
  // while the test thread owns the object. The tests set these fields before they start the
  // decision that reads them. The counters and the clock offset are atomic instead, so a test can
  // read or set them without the lock.
  std::mutex mutex;
  std::vector<library::SteamInstalledGame> inventory;
  std::optional<graphics::plans::GraphicsBackendPlan> plan;
  int plansMissingFor = 0;  // calls of `plans` that find no plan yet
  bool plansThrow = false;
  int changingFor = 0;  // scans that report the game as changing on disk
  std::optional<std::string> offered;
  webview2::WebView2RuntimeStatus status = webview2::WebView2RuntimeStatus::missing();
  LaunchPrepare::Answer routeAnswer = LaunchPrepare::Answer::pass();
  // Added to the real clock by `now`. Shifting the service's clock stands in for changing file
  // dates: an offset of 80 s makes a file written this moment look 80 s old, and -100 s makes it
  // look created 100 s in the future.
  std::atomic<Clock::duration> offset{Clock::duration::zero()};
  std::atomic<int> scans{0}, planCalls{0}, refreshes{0}, waits{0}, routeAnswers{0};

  // Starts from the standard services and replaces the calls that a decision would otherwise make
  // on a real library, plan store or runtime. The lambdas keep a pointer to this object, so it has
  // to outlive every decision thread that was handed them; the fixture's teardown waits for that.
  Service::DecisionServices services() {
    auto services = Service::DecisionServices::standard();
    services.runtime = [] { return Service::RuntimeRef(); };
    services.scan = [this](const fs::path&) {
      std::lock_guard lock(mutex);
      ++scans;
      auto games = inventory;
      if (changingFor > 0) {
        --changingFor;
        // The flags are changed on the copy taken above, so `inventory` keeps its settled state.
        // With `changingFor` = 2 the first two scans report an update and the third reports the
        // game as it was set up.
        for (auto& game : games) game.stateFlags = 1028;  // fully installed, update running
      }
      return games;
    };
    services.plans = [this](const Service::Inventory&, const baseline::SteamBaselineRuntime*, Clock::time_point) {
      std::lock_guard lock(mutex);
      ++planCalls;
      // Thrown after the call was counted, so a test can tell one failed call from a retry, and
      // before the countdown, so `plansMissingFor` is not used up.
      if (plansThrow) throw std::runtime_error("plans unreadable");
      if (plansMissingFor > 0) {
        --plansMissingFor;
        return std::vector<graphics::plans::GraphicsBackendPlan>{};
      }
      return plan ? std::vector{*plan} : std::vector<graphics::plans::GraphicsBackendPlan>{};
    };
    // Counts the call and produces nothing. A plan that was missing turns up because
    // `plansMissingFor` runs down, not because a refresh was asked for.
    services.refreshPlan = [this](const library::SteamInstalledGame&, const Service::RuntimeRef&) { ++refreshes; };
    services.offeredWebView2Version = [this] {
      std::lock_guard lock(mutex);
      return offered;
    };
    services.webView2Status = [this](const fs::path&) {
      std::lock_guard lock(mutex);
      return status;
    };
    // Ignores its arguments and hands back the answer set by the test. The counter lets a test
    // show that a decision ended before the routes were consulted at all.
    services.routeAnswer = [this](const auto&, const auto&, const auto&, auto, const auto&, auto) {
      ++routeAnswers;
      std::lock_guard lock(mutex);
      return routeAnswer;
    };
    services.now = [this] { return Clock::now() + offset.load(); };
    // Returns at once, so a decision that waits several times between its polls costs no real
    // time, and its window, measured with `now`, hardly moves. Tests check the number of waits
    // instead of elapsed seconds.
    services.wait = [this](std::chrono::milliseconds, std::stop_token) { ++waits; };
    return services;
  }
};

class LaunchPrepareServiceTest : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = Routes::makeRouteBottle(temp / "prefix");
  fs::path library = prefix / "drive_c/Program Files (x86)/Steam";
  FakeWorld world;
  Service::SettlementPaths paths{temp / "compatibility/graphics-routes.json",
                                 temp / "compatibility/backend-launches.json",
                                 temp / "compatibility/backend-plans.json"};
  std::shared_ptr<Service> service;

  // Sets up one installed game, 620, with a matching DXMT plan, but no service. Tests create that
  // themselves, because some need it before its first activation or with a changed set of
  // services.
  void SetUp() override {
    world.inventory = {Routes::installedGame(620, library, "Portal")};
    world.plan = Routes::dxmtPlan(620, (library / "steamapps/common/Portal").string());
  }
  // The decision services and preparers of a decision still running reach this test's
  // world, so it waits for every decision's thread as well as the settlements.
  void TearDown() override {
    if (service) {
      // The stop comes before the wait so that the service is no longer receiving while the two
      // counts run down. The wait pumps the main thread instead of blocking it, and the final
      // drain runs whatever was still queued there while `world` is alive.
      service->stop();
      kelmar::testing::testMainThread().runUntil(
          [&] { return service->settlementsInFlight() == 0 && service->decisionsInFlight() == 0; }, 10s);
      kelmar::testing::testMainThread().drain();
    }
  }

  // Writes the runtime tree on each call and returns a context that points to it. The default
  // marks are enough for activation but not for cancelling a start.
  SteamSessionLaunchContext context(const PrepareFx::RuntimeMarks& marks = {}) {
    return {prefix.string(), PrepareFx::markedRuntime(temp / "runtime", marks).string(), PrepareFx::kToken};
  }
  // Replaces the service with a new one, so a test that calls this again starts with an empty
  // `handled()` set.
  void activate(const PrepareFx::RuntimeMarks& marks = {}) {
    service = Service::make(world.services(), paths);
    ASSERT_TRUE(service->activate(context(marks)));
  }
  fs::path folder() const { return Service::directory(prefix); }
  // Puts the nonce into both the file name and the body, and names game 620. The default
  // executable lies inside that game's install folder as `SetUp` lists it, so the request reaches
  // the plan lookup unless a test changes the world.
  fs::path writeRequest(const std::string& nonce, const std::string& executable = R"(C:\Program Files (x86)\Steam\steamapps\common\Portal\hl2.exe)") {
    const fs::path request = folder() / (nonce + ".req");
    AtomicFile::write(request, PrepareFx::requestBody(nonce, "620", executable, R"(C:\Program Files (x86)\Steam)"));
    return request;
  }
  bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 20s); }
};

TEST_F(LaunchPrepareServiceTest, ActivationNeedsTheMarkerInBothLibrariesAndDefersOnlyWithBothCancelMarks) {
  service = Service::make(world.services(), paths);
  SteamSessionLaunchContext noWine{prefix.string(), std::nullopt, PrepareFx::kToken};
  EXPECT_FALSE(service->activate(noWine));
  EXPECT_FALSE(service->activate(context({.launchPrepare = false})));
  // The marker in one library only, or stored as 8-bit text, is not enough.
  auto wine = PrepareFx::markedRuntime(temp / "half", {});
  PrepareFx::writeBytes(temp / "half/lib/wine/i386-windows/kernelbase.dll", "MZ KELMAR_LAUNCH_PREPARE_V1");
  // Asks the library check directly, without an activation. The tree was fully marked at first;
  // overwriting the 32-bit file leaves the marker there as plain bytes, which must not count.
  EXPECT_FALSE(Service::supports(wine, Service::kMarker));

  const struct {
    PrepareFx::RuntimeMarks marks;
    bool canDefer;
  } cases[] = {{{true, false, false}, false}, {{true, true, false}, false}, {{true, false, true}, false}, {{true, true, true}, true}};
  for (const auto& c : cases) {
    // The tree is removed so that the marks of the row before cannot carry over. The same service
    // is then activated again without a stop, and `sessionCanCancel()` has to follow the new tree.
    fs::remove_all(temp / "runtime");
    ASSERT_TRUE(service->activate(context(c.marks)));
    EXPECT_EQ(service->sessionCanCancel(), c.canDefer) << c.marks.cancel << c.marks.foreignSurface;
    EXPECT_TRUE(fs::is_directory(folder()));
    // Exactly 0700: the owner has full access and no bit for group or others may be set. The mask
    // leaves out the set-id and sticky bits, which are not part of this check.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(present(prefix / "drive_c/kelmar-input-source/kelmar-input-source-launch.exe"));
  }
  // A linked request folder is refused.
  fs::remove_all(folder());
  // The link's target is a real, writable directory, so the refusal below can come only from the
  // link and not from a missing folder.
  fs::create_directory(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", folder());
  kelmar::testing::LogLines log;
  EXPECT_FALSE(service->activate(context()));
  EXPECT_TRUE(log.contains("Prepare launch preparation failed"));
}

// The intake takes a request younger than 70 s and deletes exchange files older than
// 140 s, by the absolute age: a creation date ahead of the clock counts as old as it is
// far ahead, so such a file is neither taken nor kept for ever.
TEST_F(LaunchPrepareServiceTest, IntakeAndDeletionGoByTheAbsoluteAgeOfTheRequest) {
  // Between the two limits a file is neither taken nor deleted. For "100 s ahead" the service's
  // clock reads 100 s before the file's creation, an age of -100 s; its absolute value, 100, is
  // past 70 but short of 140, so the file just stays.
  const struct {
    const char* name;
    std::chrono::seconds clockAhead;  // the service's clock against the file's creation
    bool taken;
    bool deleted;
  } cases[] = {
      // Ten seconds either side of each limit: the file ages while a loaded machine
      // gets from its write to the poll.
      {"fresh", 0s, true, false},          {"60 s old", 60s, true, false},      {"80 s old", 80s, false, false},
      {"130 s old", 130s, false, false},   {"150 s old", 150s, false, true},    {"100 s ahead", -100s, false, false},
      {"130 s ahead", -130s, false, false}, {"150 s ahead", -150s, false, true},
  };
  unsigned index = 0;
  for (const auto& c : cases) {
    // A new service for each row, so that `handled()` holds nothing from earlier rows. The clock
    // is shifted after the activation and before the poll, which is the step that judges the age.
    activate();
    world.offset = c.clockAhead;
    const std::string nonce = PrepareFx::nonce(++index);
    const fs::path request = writeRequest(nonce);
    // A leftover of another kind, with a nonce from a separate range (101 for the first row), so
    // that it cannot be mistaken for the request's own file. It shows that the deletion covers
    // more than requests.
    const fs::path stray = folder() / (PrepareFx::nonce(100 + index) + ".tmp");
    AtomicFile::write(stray, "x");
    service->pollOnce();
    // `pollOnce` leaves the marker before it returns, so no waiting is needed here. Taking a
    // request does not remove its file: for the taken rows the check two lines down expects it
    // still there.
    EXPECT_EQ(present(folder() / (nonce + ".seen")), c.taken) << c.name;
    EXPECT_EQ(service->handled().count(nonce) == 1, c.taken) << c.name;
    EXPECT_EQ(!present(request), c.deleted) << c.name;
    EXPECT_EQ(!present(stray), c.deleted) << c.name;
    // The decision has to end before the folder is emptied. Otherwise it could still write its
    // answer between the rows, and the next row would find a file it did not create.
    ASSERT_TRUE(runUntil([&] { return !service->isDeciding(); })) << c.name;
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  }
}

TEST_F(LaunchPrepareServiceTest, RequestsAreTakenOneAtATimeAndAnsweredOnce) {
  activate();
  world.routeAnswer = LaunchPrepare::Answer::routes({}, {R"(C:\Program Files (x86)\Steam\steamapps\common\Portal=dxmt)"});
  // Unreadable bodies stay for later passes; a wrong token is never taken.
  AtomicFile::write(folder() / (PrepareFx::nonce(7) + ".req"), PrepareFx::requestBody(PrepareFx::nonce(7), "620", "x", "y", std::string(64, 'f')));
  writeRequest(PrepareFx::nonce(1));
  writeRequest(PrepareFx::nonce(2));
  kelmar::testing::LogLines log;
  // From here the service polls by itself and the test only pumps the main thread. Both answers
  // must appear although the request with the wrong token lies in the same folder.
  service->startReceiving();
  ASSERT_TRUE(service->isReceiving());
  ASSERT_TRUE(runUntil([&] {
    return present(folder() / (PrepareFx::nonce(1) + ".ack")) && present(folder() / (PrepareFx::nonce(2) + ".ack"));
  }));
  EXPECT_EQ(service->handled().size(), 2u);
  EXPECT_FALSE(present(folder() / (PrepareFx::nonce(7) + ".seen")));
  const auto ack = AtomicFile::read(folder() / (PrepareFx::nonce(1) + ".ack"));
  // Compares the whole body, so the token, the nonce and the route lines must match byte for byte
  // what the encoder gives for this request.
  EXPECT_EQ(ack, *LaunchPrepare::ackBody(world.routeAnswer, PrepareFx::kToken, PrepareFx::nonce(1)));
  EXPECT_EQ(service->decidedCount(), 2u) << "routes with a plan wait for their receipts";
  EXPECT_EQ(log.count("Launch preparation: appID=620 answer=routes"), 2u);

  // An answer already there is never replaced.
  EXPECT_FALSE(Service::reply(LaunchPrepare::Answer::pass(), folder() / (PrepareFx::nonce(1) + ".req"), PrepareFx::nonce(1), prefix,
                              PrepareFx::kToken, Clock::now()));
  // Nor is a request answered 70 s after it was made, or once it is gone.
  writeRequest(PrepareFx::nonce(3));
  // One fixed time is passed both as the clock and as the base of the request's time, which makes
  // the limit exact: 70 s is refused and 69 s is sent. The 69 s reply also shows that the refusal
  // left no answer file behind, since an existing one would block it.
  const auto now = Clock::now();
  EXPECT_FALSE(Service::reply(LaunchPrepare::Answer::pass(), folder() / (PrepareFx::nonce(3) + ".req"), PrepareFx::nonce(3), prefix,
                              PrepareFx::kToken, now - 70s, now));
  EXPECT_TRUE(Service::reply(LaunchPrepare::Answer::pass(), folder() / (PrepareFx::nonce(3) + ".req"), PrepareFx::nonce(3), prefix,
                             PrepareFx::kToken, now - 69s, now));
  EXPECT_FALSE(Service::reply(LaunchPrepare::Answer::pass(), folder() / (PrepareFx::nonce(4) + ".req"), PrepareFx::nonce(4), prefix,
                              PrepareFx::kToken, Clock::now()));
}

// An answer that cannot be put into the wrapper's words (here a route entry with a line
// break) is sent as "pass", so the wrapper does not wait out its whole time.
TEST_F(LaunchPrepareServiceTest, AnAnswerThatCannotBeEncodedIsSentAsPass) {
  activate();
  world.routeAnswer = LaunchPrepare::Answer::routes({}, {"C:\\Games\\Bad\nName=dxmt"});
  // Precondition of the test: the encoder really returns nothing for this answer. Without it the
  // test could succeed on an answer that was encoded normally.
  ASSERT_FALSE(LaunchPrepare::ackBody(world.routeAnswer, PrepareFx::kToken, PrepareFx::nonce(1)));
  writeRequest(PrepareFx::nonce(1));
  kelmar::testing::LogLines log;
  service->startReceiving();
  const fs::path ack = folder() / (PrepareFx::nonce(1) + ".ack");
  ASSERT_TRUE(runUntil([&] { return present(ack); }));
  EXPECT_EQ(AtomicFile::read(ack), *LaunchPrepare::ackBody(LaunchPrepare::Answer::pass(), PrepareFx::kToken, PrepareFx::nonce(1)));
  // Nothing waits for a receipt, because what was sent is a pass. Compare the test above, where
  // two routes answers with a plan leave a count of 2.
  EXPECT_EQ(service->decidedCount(), 0u);
  EXPECT_EQ(log.count("Launch preparation: appID=620 answer=routes cannot be encoded; passing"), 1u);
  EXPECT_FALSE(log.contains("Reply launch preparation failed"));
}

// A request file that does not parse is read once, and again only once it changes.
TEST_F(LaunchPrepareServiceTest, AnUnusableRequestIsReadAgainOnlyOnceItChanges) {
  activate();
  const fs::path junk = folder() / (PrepareFx::nonce(5) + ".req");
  AtomicFile::write(junk, "not a request\n");
  // Created after the junk file was written, so that the write's own open is not counted. What
  // remains are the opens made by the three polls, and they must come to one.
  RequestOpens opens(folder());
  service->pollOnce();
  service->pollOnce();
  service->pollOnce();
  EXPECT_EQ(opens.of(junk.filename()), 1);
  // Replaces the junk under the same name. The service must therefore remember the content it
  // rejected, not the name alone, or this valid request would never be taken.
  writeRequest(PrepareFx::nonce(5));
  ASSERT_TRUE(runUntil([&] {
    service->pollOnce();
    return present(folder() / (PrepareFx::nonce(5) + ".seen"));
  }));
}

TEST_F(LaunchPrepareServiceTest, ASeenMarkerAlreadyThereLeavesTheRequestUnanswered) {
  activate();
  writeRequest(PrepareFx::nonce(1));
  AtomicFile::write(folder() / (PrepareFx::nonce(1) + ".seen"), "");
  kelmar::testing::LogLines log;
  service->pollOnce();
  service->pollOnce();
  // One failure for two polls: the request is given up after the first attempt to mark it and is
  // not tried again. The marker is what claims a request, so without creating it the service
  // starts no decision.
  EXPECT_EQ(log.count("Mark launch preparation seen failed"), 1u);
  EXPECT_FALSE(service->isDeciding());
  EXPECT_FALSE(present(folder() / (PrepareFx::nonce(1) + ".ack")));
}

TEST_F(LaunchPrepareServiceTest, StopDropsTheAnswerOfADecisionInFlight) {
  activate();
  // Three flags steer the decision's thread: `entered` shows that it is inside the scan, `release`
  // lets it go on, and `scanned` shows that the scan is over. The callback holds them by
  // reference, so the test must not end before that thread is past the scan.
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> scanned{false};
  auto services = world.services();
  // The decision's thread runs on after the stop and still calls the other services,
  // which reach this test's world: it is counted until it ends.
  services.scan = [&](const fs::path&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    auto games = world.inventory;
    scanned = true;
    return games;
  };
  service = Service::make(services, paths);
  ASSERT_TRUE(service->activate(context()));
  service->onDeferred = [](std::uint64_t) {};
  writeRequest(PrepareFx::nonce(1));
  service->pollOnce();
  // The loop after this check waits until the thread is inside the scan, so the stop below is
  // certain to hit a running decision and not one that has yet to begin.
  ASSERT_TRUE(service->isDeciding());
  while (!entered) std::this_thread::sleep_for(1ms);
  kelmar::testing::LogLines log;
  service->stop();
  EXPECT_FALSE(service->isDeciding());
  // Two different states: `isDeciding()` turns false at the stop, because no answer is awaited any
  // more, while this count stays at 1 until the thread has really ended. A teardown that looked at
  // the first alone would pull the world away too early.
  EXPECT_EQ(service->decisionsInFlight(), 1u) << "the stopped decision's thread still runs";
  release = true;
  while (!scanned) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(service->handled().empty());
  EXPECT_TRUE(service->onDeferred) << "the Steam session's handler outlives the stop";
  // The thread must have ended and the main thread's queue must be empty before the checks below.
  // Otherwise an answer arriving late would be missed and the test would pass by accident.
  ASSERT_TRUE(runUntil([&] { return service->decisionsInFlight() == 0; }));
  kelmar::testing::testMainThread().drain();
  EXPECT_FALSE(present(folder() / (PrepareFx::nonce(1) + ".ack")));
  EXPECT_FALSE(log.contains("answer="));
}

TEST_F(LaunchPrepareServiceTest, ADeferredStartEndsWithOneHandlerCallAndSettles) {
  activate({true, true, true});
  ASSERT_TRUE(service->sessionCanCancel());
  // All conditions for a deferral are put together: the recipe asks for WebView2, the plan names
  // the requested executable as its x64 host, a version is offered, and the world's default status
  // says that no runtime is installed.
  auto plan = *world.plan;
  plan.recipeRequiresWebView2 = true;
  plan.analysis.webView2Host = webview2::WebView2HostEvidence{};
  plan.analysis.webView2Host->hostExecutable = "hl2.exe";
  plan.analysis.webView2Host->hostIsX64 = true;
  world.plan = plan;
  world.offered = "120.0.2210.91";
  std::vector<std::uint64_t> ended;
  service->onDeferred = [&](std::uint64_t appID) { ended.push_back(appID); };
  writeRequest(PrepareFx::nonce(1));
  service->startReceiving();
  ASSERT_TRUE(runUntil([&] { return present(folder() / (PrepareFx::nonce(1) + ".ack")); }));
  EXPECT_EQ(AtomicFile::read(folder() / (PrepareFx::nonce(1) + ".ack")), PrepareFx::kToken + "\n" + PrepareFx::nonce(1) + "\ndefer\n");
  EXPECT_EQ(service->deferredCount(), 1u);
  // The deferral is settled before the routes are asked for, so a start that will not happen
  // cannot change the route table.
  EXPECT_EQ(world.routeAnswers.load(), 0);

  kelmar::testing::LogLines log;
  // The test plays the wrapper here: it leaves the receipt that ends the exchange. Until that
  // arrives the handler is not called and the deferral stays counted.
  AtomicFile::write(folder() / (PrepareFx::nonce(1) + ".done"), PrepareFx::receiptBody(PrepareFx::nonce(1), "defer"));
  // Both conditions are needed: the receipt file may be gone while its settlement is still
  // running, and the checks below look at what comes after it.
  ASSERT_TRUE(runUntil([&] { return !present(folder() / (PrepareFx::nonce(1) + ".done")) && service->settlementsInFlight() == 0; }));
  EXPECT_EQ(ended, std::vector<std::uint64_t>{620});
  EXPECT_TRUE(log.has("Launch preparation: appID=620 launch ended for a missing WebView2 Runtime"));
  EXPECT_EQ(service->deferredCount(), 0u);
}

TEST_F(LaunchPrepareServiceTest, ReceiptsThatBreakTheFormAreDeletedWithoutEffect) {
  activate();
  std::vector<std::uint64_t> ended;
  service->onDeferred = [&](std::uint64_t appID) { ended.push_back(appID); };
  // Despite its name this nonce is one character short, so the receipt's file name has the wrong
  // form. The next receipt has a good name but an unknown outcome word ("deferred" instead of
  // "defer"), and the third has 200 extra bytes after a valid body.
  const std::string longNonce = PrepareFx::nonce(1).substr(1);
  AtomicFile::write(folder() / (longNonce + ".done"), PrepareFx::receiptBody(longNonce, "defer"));
  AtomicFile::write(folder() / (PrepareFx::nonce(2) + ".done"), PrepareFx::receiptBody(PrepareFx::nonce(2), "deferred"));
  AtomicFile::write(folder() / (PrepareFx::nonce(3) + ".done"), PrepareFx::receiptBody(PrepareFx::nonce(3), "defer") + std::string(200, 'x'));
  service->pollOnce();
  // A single poll clears all three, so a malformed receipt is not kept for a later pass or left
  // until it is old enough to be deleted.
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_EQ(service->settlementsInFlight(), 0u);
  EXPECT_TRUE(ended.empty());
}

// ---- the decision

class LaunchPrepareDecisionTest : public LaunchPrepareServiceTest {
 protected:
  LaunchPrepare::Request request(const std::string& executable = R"(C:\Program Files (x86)\Steam\steamapps\common\Portal\hl2.exe)") {
    return {PrepareFx::nonce(1), 620, executable, R"(C:\)"};
  }
  // Runs the decision on the calling thread, with no service, request file or answer file, so its
  // result can be checked directly. Each call gets a new `HostAttempts`, so nothing tried in one
  // decision affects the next.
  Service::Decision decide(Clock::time_point received, bool canDefer = false, const LaunchPrepare::Request* r = nullptr) {
    return Service::decide(r ? *r : request(), prefix, received, canDefer, {}, std::make_shared<Service::HostAttempts>(),
                           {}, world.services());
  }
};

TEST_F(LaunchPrepareDecisionTest, EndsOfTheWindowAndMissingFactsPassWithoutAPlan) {
  kelmar::testing::LogLines log;
  // A request received 60 s ago is already out of time for a decision, although the intake would
  // still take a file of that age. The answer is a pass, so the game starts unchanged.
  auto late = decide(Clock::now() - 60s);
  EXPECT_EQ(late.answer, LaunchPrepare::Answer::pass());
  EXPECT_FALSE(late.plan);
  EXPECT_EQ(world.scans.load(), 0) << "a window that is over ends before any scan";
  EXPECT_TRUE(log.has("Launch preparation: appID=620 plan not ready in time; launching as is"));

  const struct {
    const char* name;
    // "Portal2" begins with the same text as the install folder "Portal", so a plain prefix
    // comparison would accept it; the match has to end at a path separator. The folder's own path
    // is refused because nothing is named inside it.
    std::string executable;
  } outside[] = {
      {"sibling folder", R"(C:\Program Files (x86)\Steam\steamapps\common\Portal2\hl2.exe)"},
      {"the folder itself", R"(C:\Program Files (x86)\Steam\steamapps\common\Portal)"},
  };
  for (const auto& c : outside) {
    const auto r = request(c.executable);
    const auto decision = decide(Clock::now(), false, &r);
    EXPECT_EQ(decision.answer, LaunchPrepare::Answer::pass()) << c.name;
    EXPECT_EQ(world.planCalls.load(), 0) << c.name;
  }
  const auto upper = request(R"(C:\PROGRAM FILES (X86)\STEAM\STEAMAPPS\COMMON\PORTAL\HL2.EXE)");
  EXPECT_TRUE(decide(Clock::now(), false, &upper).plan) << "letter case does not matter";

  world.plansThrow = true;
  // The upper-case request above already reached the plan store, so the count is compared with
  // this value and not with zero.
  const int before = world.planCalls.load();
  EXPECT_FALSE(decide(Clock::now()).plan);
  EXPECT_EQ(world.planCalls.load(), before + 1) << "no retry after the plan store failed";
}

TEST_F(LaunchPrepareDecisionTest, WaitsForSteamAndForThePlanThenAnswersWithIt) {
  // The two phases follow each other: two scans find the game changing, then three plan lookups
  // find nothing, and the fourth succeeds. That makes 2 + 3 = 5 waits.
  world.changingFor = 2;
  world.plansMissingFor = 3;
  world.routeAnswer = LaunchPrepare::Answer::routes({}, {"x=dxmt"});
  const auto decision = decide(Clock::now());
  EXPECT_EQ(decision.answer, world.routeAnswer);
  ASSERT_TRUE(decision.plan);
  EXPECT_EQ(decision.plan->steamAppID, 620u);
  EXPECT_EQ(world.waits.load(), 5) << "two 1 s waits while changing, three 0.5 s waits for the plan";
  EXPECT_EQ(world.refreshes.load(), 1) << "one plan refresh per decision";
}

TEST_F(LaunchPrepareDecisionTest, DefersOnlyAWebView2HostWhoseRuntimeMustComeFirst) {
  auto plan = *world.plan;
  plan.recipeRequiresWebView2 = true;
  plan.analysis.webView2Host = webview2::WebView2HostEvidence{};
  plan.analysis.webView2Host->hostExecutable = "hl2.exe";
  plan.analysis.webView2Host->hostIsX64 = true;
  world.plan = plan;
  const auto installed = webview2::WebView2RuntimeStatus::installed("120.0.2210.91", "/x");
  const auto older = webview2::WebView2RuntimeStatus::installed("119.0.0.1", "/x");
  const struct {
    const char* name;
    bool canDefer;
    std::optional<std::string> offered;
    webview2::WebView2RuntimeStatus status;
    bool deferred;
  } cases[] = {
      {"missing runtime", true, "120.0.2210.91", webview2::WebView2RuntimeStatus::missing(), true},
      {"older runtime", true, "120.0.2210.91", older, true},
      {"current runtime", true, "120.0.2210.91", installed, false},
      {"runtime cannot cancel", false, "120.0.2210.91", webview2::WebView2RuntimeStatus::missing(), false},
      {"nothing offered", true, std::nullopt, webview2::WebView2RuntimeStatus::missing(), false},
  };
  for (const auto& c : cases) {
    world.offered = c.offered;
    world.status = c.status;
    const auto decision = decide(Clock::now(), c.canDefer);
    EXPECT_EQ(decision.answer == LaunchPrepare::Answer::deferred(), c.deferred) << c.name;
    // The plan is returned in every row, deferred or not, so the caller still knows which game the
    // answer belongs to.
    EXPECT_TRUE(decision.plan) << c.name;
  }
}

// ---- host preparers

TEST(LaunchPreparePreparers, TheBudgetRaceWaitsForTheCancelledOperation) {
  graphics::plans::GraphicsBackendPlan plan;
  std::atomic<bool> ended{false};
  // Ends only when it is asked to stop, and then reports success. The race must still return
  // false: a result that comes after the 30 ms budget does not count.
  const auto slow = [&](const graphics::plans::GraphicsBackendPlan&, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    ended = true;
    return true;
  };
  EXPECT_FALSE(Service::race(slow, plan, std::chrono::milliseconds(30)));
  // The operation holds references to `plan` and `ended`. If the race returned while it was still
  // running, it could touch them after the test's scope was gone.
  EXPECT_TRUE(ended) << "the race returns only after the operation ended";
  // Within the budget the operation's own result comes through unchanged, so false can mean a
  // failed operation as well as one that ran out of time.
  EXPECT_TRUE(Service::race([](const auto&, std::stop_token) { return true; }, plan, 10s));
  EXPECT_FALSE(Service::race([](const auto&, std::stop_token) { return false; }, plan, 10s));
}

TEST(LaunchPreparePreparers, ShortBudgetsAndAbsentOperationsDoNothing) {
  kelmar::testing::TempDir temp;
  auto plan = Routes::dxmtPlan(620, "/games/a");
  std::atomic<int> calls{0};
  const Service::Preparer count = [&](const auto&, std::stop_token) {
    ++calls;
    return true;
  };
  kelmar::testing::LogLines log;
  // 2.9 s is too short a budget for these preparers to start their operation. The last call below
  // has 10 s but an empty operation, which must also be turned down quietly, without a call or a
  // log line.
  Service::prepareWineMetalGLExecutables(plan, temp.path(), std::chrono::duration<double>(2.9), count);
  Service::prepareRecipeNativeFiles(plan, {}, temp.path(), std::chrono::duration<double>(2.9), count,
                                    [](const auto&) { return std::nullopt; });
  Service::HostAttempts attempts;
  EXPECT_FALSE(Service::prepareWebView2Host(plan, "C:\\a\\b.exe", "C:\\a", temp.path(), std::chrono::duration<double>(2.9),
                                            [] { return webview2::WebView2RuntimeStatus::missing(); }, count, attempts));
  EXPECT_FALSE(Service::prepareWebView2Host(plan, "C:\\a\\b.exe", "C:\\a", temp.path(), 10s,
                                            [] { return webview2::WebView2RuntimeStatus::missing(); }, {}, attempts));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(log.lines().empty());
}

// A recipe's native file whose row the bottle's hive already holds needs no preparer;
// a missing row, a missing hive or a pipe in the hive's place (read as no hive, without
// waiting for a writer) runs it once.
TEST(LaunchPreparePreparers, RecipeNativeFilesRunThePreparerOnlyForARowTheHiveLacks) {
  kelmar::testing::TempDir temp;
  const fs::path bottle = Routes::makeRouteBottle(temp / "bottle");
  library::SteamInstalledGame game;
  game.appID = 620;
  game.installDir = "Game";
  game.libraryURL = bottle / "drive_c/Steam";
  // Just enough of a file to stand for a DLL: 128 bytes that begin with the "MZ" signature. It
  // sits where the recipe's relative path leads from the game's install folder.
  std::string dll(128, '\0');
  dll[0] = 'M';
  dll[1] = 'Z';
  PrepareFx::writeBytes(bottle / "drive_c/Steam/steamapps/common/Game/winmm.dll", dll);
  const Service::Inventory inventory{game};
  recipes::CompatibilityRecipe recipe;
  recipe.steamAppID = "620";
  recipe.actions.push_back({.type = recipes::CompatibilityRecipeAction::ActionType::nativeFileOverride,
                            .enabled = true,
                            .path = "winmm.dll"});
  const auto loader = [&](const auto&) { return std::optional(std::vector{recipe}); };
  const auto plan = Routes::dxmtPlan(620, std::nullopt);
  std::atomic<int> calls{0};
  const Service::Preparer count = [&](const auto&, std::stop_token) {
    ++calls;
    return true;
  };
  // Uses the same plan, inventory and 10 s budget each time, so the content of the hive is all
  // that differs between the runs.
  const auto prepare = [&] { Service::prepareRecipeNativeFiles(plan, inventory, bottle, 10s, count, loader); };
  const std::string hiveHead = "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\DllOverrides] 1702300000\n";
  const fs::path userRegistry = bottle / "user.reg";

  // The raw string keeps the doubled backslashes, which is how Wine escapes them in a hive file.
  // The row's name is the DLL's Windows path without its extension: `drive_c/Steam/...` in the
  // bottle becomes `C:\Steam\...\winmm`.
  PrepareFx::writeBytes(userRegistry, hiveHead + R"("C:\\Steam\\steamapps\\common\\Game\\winmm"="native,builtin")" "\n");
  prepare();
  EXPECT_EQ(calls.load(), 0) << "the row is there";

  PrepareFx::writeBytes(userRegistry, hiveHead + R"("C:\\Steam\\steamapps\\common\\Game\\other"="native,builtin")" "\n");
  prepare();
  // The counting preparer writes no row of its own, so the hive still lacks it afterwards and each
  // further run adds one call: 1, 2, then 3.
  EXPECT_EQ(calls.load(), 1) << "another row only";

  fs::remove(userRegistry);
  prepare();
  EXPECT_EQ(calls.load(), 2) << "no hive";

  kelmar::testing::makePipe(userRegistry);
  kelmar::testing::expectReturnsWithoutAWriter(userRegistry, "the recipe native files' registry read", prepare);
  EXPECT_EQ(calls.load(), 3) << "a pipe reads as no hive";
}

// ---- settlement

class LaunchPrepareSettlementTest : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path bottle = Routes::makeRouteBottle(temp / "bottle");
  Service::SettlementPaths paths{temp / "routes.json", temp / "launches.json", temp / "plans.json"};
  // The game's folder as a host path; `routeA` names the same folder as the Windows path
  // `C:\Games\A`. The directories and the launch record work with the first form, the route table
  // with the second.
  std::string gameA = (bottle / "drive_c/Games/A").string();
  Publisher::Route routeA{R"(C:\Games\A)", "dxmt"};

  // Saves the state between a routes answer and its receipt: nothing confirmed, `routeA` pending,
  // and a retarget tied to the nonce. The copy it returns lets a test compare the state before and
  // after a settlement. Game 620 is already listed as known, so a settlement that added it again
  // would show up as a duplicate.
  Publisher::State pendingState(const std::string& nonce) {
    auto state = PrepareFx::confirmedState(bottle, {});
    state.pending = std::vector{routeA};
    state.sessionKnownAppIDs = std::vector<std::uint64_t>{620};
    const auto directories = Publisher::Directories::make({Publisher::Game{620, gameA}}, {}, std::nullopt, {}, {});
    state.launchRetarget = Publisher::LaunchRetarget{nonce, 620, directories};
    Publisher::saveState(state, paths.storeURL);
    return state;
  }
  Publisher::State saved() { return Publisher::decodeState(AtomicFile::read(paths.storeURL)); }
};

TEST_F(LaunchPrepareSettlementTest, OutcomesSettleThePendingTableAsTheyMust) {
  using Outcome = LaunchPrepare::Outcome;
  // "written" turns the pending table into the confirmed one. After "conflict" or "failed" the
  // registry's content is not known, so the pending table stays and one line is logged. The other
  // outcomes wrote nothing, so the pending table is dropped and the confirmed one kept.
  const struct {
    Outcome outcome;
    bool confirmed;      // pending became confirmed
    bool pendingStays;   // pending left in place
    int unknownLines;
  } cases[] = {
      {Outcome::written, true, false, 0}, {Outcome::conflict, false, true, 1}, {Outcome::failed, false, true, 1},
      {Outcome::pass, false, false, 0},   {Outcome::timeout, false, false, 0}, {Outcome::invalid, false, false, 0},
      {Outcome::deferred, false, false, 0}, {Outcome::unseen, false, false, 0},
  };
  for (const auto& c : cases) {
    const std::string word(LaunchPrepare::rawValue(c.outcome));
    // Saves the pending state again for each row, since the settlement before has cleared the
    // retarget and may have changed the tables.
    const auto before = pendingState(PrepareFx::nonce(1));
    kelmar::testing::LogLines log;
    Service::settle(PrepareFx::nonce(1), c.outcome, std::nullopt, std::nullopt, bottle, paths);
    const auto after = saved();
    EXPECT_FALSE(after.launchRetarget) << word;
    EXPECT_EQ(after.confirmed, c.confirmed ? before.pending : before.confirmed) << word;
    EXPECT_EQ(after.pending.has_value(), c.pendingStays) << word;
    // The directories that came with the retarget take effect together with its table, and only
    // for "written"; otherwise the saved ones stay, so the two cannot drift apart.
    EXPECT_EQ(after.directories, c.confirmed ? before.launchRetarget->directories : before.directories) << word;
    EXPECT_EQ(after.sessionKnownAppIDs, std::vector<std::uint64_t>{620}) << word << ": listed once";
    EXPECT_EQ(log.count("Launch preparation: route table state unknown after " + word), std::size_t(c.unknownLines));
    EXPECT_TRUE(log.has("Launch preparation outcome: " + word)) << word;
    EXPECT_FALSE(fs::exists(paths.launchesURL)) << word << ": no plan, no launch record";
  }
}

TEST_F(LaunchPrepareSettlementTest, AWrittenTableRecordsTheLaunchAtTheRequestsSecond) {
  pendingState(PrepareFx::nonce(1));
  const auto plan = Routes::dxmtPlan(620, gameA);
  // The extra 750 ms must not reach the record: 10:00:00.750 is stored as 10:00:00.
  const auto effective = Routes::at("2026-03-01T10:00:00Z") + 750ms;
  Service::settle(PrepareFx::nonce(1), LaunchPrepare::Outcome::written, plan, effective, bottle, paths);
  const auto records = graphics::plans::GraphicsBackendPlanStore::loadLaunches(paths.launchesURL);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].steamAppID, 620u);
  EXPECT_EQ(records[0].backend, graphics::plans::GraphicsBackend::dxmt);
  EXPECT_EQ(records[0].launchedAt, Routes::at("2026-03-01T10:00:00Z"));
  EXPECT_EQ(saved().confirmed, std::vector{routeA});
}

TEST_F(LaunchPrepareSettlementTest, AnotherNonceOrAnotherBottleChangesNothing) {
  pendingState(PrepareFx::nonce(1));
  const std::string bytes = AtomicFile::read(paths.storeURL);
  kelmar::testing::LogLines log;
  // Each call gets one half of the match right: first the bottle with a wrong nonce, then the
  // nonce with a wrong bottle. Both must fit, or the file keeps its exact bytes and not even the
  // outcome is logged.
  Service::settle(PrepareFx::nonce(2), LaunchPrepare::Outcome::written, std::nullopt, std::nullopt, bottle, paths);
  Service::settle(PrepareFx::nonce(1), LaunchPrepare::Outcome::written, std::nullopt, std::nullopt, temp / "other", paths);
  EXPECT_EQ(AtomicFile::read(paths.storeURL), bytes);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace kelmar::launch
