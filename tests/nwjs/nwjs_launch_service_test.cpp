// The NW.js launch service over a temporary bottle, on the test's run loop: activation,
// the 0.1 s poll and its rules, the request pipeline's answers and refusals, and the
// observation that settles a managed launch's trial. The preparation, authorisation,
// commit and evidence are held still through the service's dependencies; the request
// folder, the files, the answers, the failure log and the notifications are real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "platform/NotificationCenter.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace Log = kelmar::nwjs::NWJSRuntimeLaunchFailureLog;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
using kelmar::nwjs::LaunchDate;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Requests and completions carry this token as their first line, and `grant` hands the same one to
// the session. A file with another token is left unread, as the tests with 64 `f` characters show.
// Its 64 characters also count in the byte sums of the completion tests.
const std::string kServiceToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kExecutable = R"(C:\kelmar-managed-nwjs\sdk-0.120.0\nw.exe)";

// Pads to 32 lower-case hex digits, so `nonceFor(10)` is thirty zeros followed by `0a`. The buffer
// holds those 32 characters and the terminating null. Lower case matters: the sweep test expects a
// name of 32 capital letters to be left alone.
std::string nonceFor(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

// Builds a request of seven lines: token, app ID, nonce, two numbers, install folder and quoted
// command. The nonce inside must be the one in the file name, so callers pass the same string to
// both.
std::string body(std::uint64_t appID, const std::string& nonce, bool automatic, const std::string& token = kServiceToken) {
  std::string text = token + "\n" + std::to_string(appID) + "\n" + nonce + "\n5678\n5678\n" + R"(C:\Games\Tale)" +
                     "\n" + R"("C:\Games\Tale\Game.exe")" + "\n";
  // The optional eighth line is all that tells an automatic request from a recipe request.
  if (automatic) text += "automatic\n";
  return text;
}

// A gate the background preparation waits at, so a test can act while it runs.
class Gate {
 public:
  // Opening is for good: `open_` is never set back, so a later `pass` returns at once and calling
  // `open` twice does no harm. A test that needs to hold a second preparation needs a new gate.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Marks the arrival before it waits, so once `entered` is true the preparation is held here
  // until `open` is called.
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    // The predicate covers a gate opened before the wait began as well as spurious wake-ups.
    cv_.wait(lock, [&] { return open_; });
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

// What the held-still operations saw and give.
struct World {
  // Files keep their real modification times, so moving this clock changes how old they look. With
  // 50,000 a file written just now looks 50 s old, and with -50,000 it lies 50 s in the future.
  std::atomic<long long> offsetMs{0};  // added to the real clock
  bool marker = true;
  bool installFails = false;
  std::set<std::uint64_t> owned{42, 43, 44};
  std::optional<std::string> automaticPass;  // the eligibility's pass reason
  std::function<Prep::Launch(const Prep::Request&)> prepare;
  std::atomic<bool> authorized{true};
  std::function<void()> commit = [] {};
  std::atomic<int> commits{0};
  std::atomic<bool> observed{false};
  std::atomic<int> recorded{0};
  // Guards `settled` alone; `settleTrial` appends under it and `settledStates` copies under it.
  std::mutex mutex;
  std::vector<std::pair<ManagedRuntimeTrial::Identity, ManagedRuntimeTrial::State>> settled;
  // Null lets a preparation run straight through. To hold one, set the gate before the request is
  // taken up.
  std::shared_ptr<Gate> gate;
};

// Gives the result of a successful preparation. The executable and command come back as the second
// and third lines of the `ok` answer, and a working directory, when given, as the fourth. The
// trial carries the app ID of the request.
Prep::Launch managedLaunch(std::uint64_t appID, std::optional<std::string> workingDirectory = std::nullopt) {
  Prep::Launch launch;
  launch.executable = kExecutable;
  launch.command = "\"" + kExecutable + "\" --nwapp=\"C:\\Games\\Tale\"";
  launch.workingDirectory = std::move(workingDirectory);
  ManagedRuntimeTrial::Identity trial;
  trial.appID = appID;
  trial.policyID = "sdk-0.120.0";
  launch.approved.trialToStart = trial;
  return launch;
}

// Drives one exchange from the wrapper's side. `request` drops a file, the running loop lets the
// service take it up, the dependencies consult `world`, and `answer` reads the acknowledgement. A
// launch answered `ok` then counts in `launchCount` until a runtime is observed, `complete`
// reports its end or the observation window runs out. Nothing moves unless the loop runs, so a
// test first arranges the world and the files and then waits with `until` or `passes`.
class NWJSLaunchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Activation needs this folder to exist already; without it the service reports
    // `receiver_unavailable` and does not poll.
    fs::create_directories(bottle.path() / "drive_c/kelmar-input-source");
    folder = kelmar::nwjs::NWJSRuntimeLaunchWrapper::directory(bottle.path());
    world->prepare = [](const Prep::Request& request) { return managedLaunch(request.appID); };
    auto d = std::make_shared<NWJSRuntimeLaunchService::Dependencies>();
    // Each lambda holds its own shared pointer, so the world lives as long as the dependencies do,
    // even if a background step outlasts the fixture. The fields are read at call time, which is
    // why a test can change them between requests without building a new service.
    auto w = world;
    d->now = [w] { return Clock::now() + std::chrono::milliseconds(w->offsetMs.load()); };
    d->supportsAutomaticLaunch = [w](const fs::path&) { return w->marker; };
    d->installWrapper = [w](const fs::path&) {
      if (w->installFails) throw std::runtime_error("no wrapper in the bundle");
    };
    d->ownsRequest = [w](const Prep::Request& request) { return w->owned.count(request.appID) != 0; };
    // A pass reason ends the request with `pass` before any preparation. Returning a detection,
    // even an empty one as here, lets the request go on to `prepare`.
    d->automaticEligibility = [w](const Prep::Request&, const fs::path&) -> Prep::AutomaticEligibility {
      if (w->automaticPass) return Prep::AutomaticPass{*w->automaticPass};
      return kelmar::nwjs::NWJSRuntimeDetector::Detection{};
    };
    d->prepare = [w](const Prep::Request& request, const fs::path&, const auto&, auto) {
      // The gate comes first, so while a preparation is held `world->prepare` has not been called
      // yet.
      if (w->gate) w->gate->pass();
      return w->prepare(request);
    };
    d->isAuthorized = [w](const Prep::Request&, const fs::path&) { return w->authorized.load(); };
    d->commit = [w](const Prep::Launch&, const Prep::Request&, const fs::path&, LaunchDate) {
      ++w->commits;
      w->commit();
    };
    // No value means that no managed runtime has been seen yet, and the observation goes on. A
    // selection settles the trial as accepted without waiting for a completion file.
    d->observed = [w](const Prep::Launch& launch, const fs::path&, LaunchDate) -> std::optional<kelmar::nwjs::RuntimeSelection> {
      if (!w->observed) return std::nullopt;
      return kelmar::nwjs::RuntimeSelection{kelmar::nwjs::RuntimeSelection::Managed{"sdk-0.120.0", "sdk-0.120.0", std::nullopt,
                                                                                 launch.executable, std::string(64, 'a')}};
    };
    d->recordObserved = [w](const Prep::Launch&, const kelmar::nwjs::RuntimeSelection&, LaunchDate) { ++w->recorded; };
    d->settleTrial = [w](const ManagedRuntimeTrial::Identity& identity, ManagedRuntimeTrial::State state, LaunchDate) {
      std::lock_guard lock(w->mutex);
      w->settled.emplace_back(identity, state);
    };
    service = std::make_unique<NWJSRuntimeLaunchService>(d);
    observer = kelmar::platform::NotificationCenter::defaultCenter().addObserver(
        kelmar::nwjs::nwjsRuntimeLaunchDidFail,
        [this](const kelmar::platform::Notification& n) { posted.push_back(n.object.value_or("")); });
    // The hour on either side of now is wider than any clock shift used here (at most 181 s), so
    // entries stamped with the shifted clock still fall inside the window that `failures` and
    // `passesLogged` read.
    since = Clock::now() - 1h;
  }
  void TearDown() override {
    // A preparation still waiting in `pass` could never return otherwise, for instance after an
    // assertion ended the test early. The service is then stopped and destroyed before the drain,
    // so that steps already posted run while the fixture's members still exist.
    if (world->gate) world->gate->open();
    service->stop();
    service.reset();
    main().drain();
  }

  static kelmar::async::RunLoopMainThread& main() { return kelmar::testing::testMainThread(); }

  // Passing `std::nullopt` gives a session whose Wine path is unknown; leaving the argument out
  // gives a complete one.
  kelmar::launch::SteamSessionLaunchContext grant(std::optional<std::string> wine = std::string("/runtime/bin/wine")) const {
    return {bottle.path().string(), std::move(wine), kServiceToken};
  }
  bool activate() { return service->activate(grant()); }

  // Writes under `.tmp` and renames within the same folder, so a `.req` file appears with its
  // whole content at once and a poll cannot read half a request.
  fs::path request(int n, std::uint64_t appID, bool automatic) {
    const std::string nonce = nonceFor(n);
    writeFile(folder / (nonce + ".tmp"), body(appID, nonce, automatic));
    fs::rename(folder / (nonce + ".tmp"), folder / (nonce + ".req"));
    return folder / (nonce + ".req");
  }
  // No value means not answered yet, or never. A test for silence therefore has to let some passes
  // go by first, since there is no event to wait for.
  std::optional<std::string> answer(int n) const {
    const fs::path ack = folder / (nonceFor(n) + ".ack");
    if (!fs::exists(ack)) return std::nullopt;
    return readFile(ack);
  }
  // Runs the loop until `done` holds (the poll and the pipeline post their steps there).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return main().runUntil(done, limit);
  }
  // Runs the loop until `n` more passes have ended.
  void passes(std::uint64_t n) {
    // The target counts from the passes already ended. A failed assertion in here returns from
    // this helper only, and the calling test goes on.
    const auto target = service->passCount() + n;
    ASSERT_TRUE(until([&] { return service->passCount() >= target; }));
  }
  // Also true before a request has been taken up, so tests that wait for a launch to end check for
  // its answer as well.
  bool idle() const { return service->launchCount() == 0; }
  std::vector<Log::Entry> failures() const { return Log::entries(since, Clock::now() + 1h); }
  std::vector<Log::Entry> passesLogged() const { return Log::passEntries(since, Clock::now() + 1h); }
  std::vector<ManagedRuntimeTrial::State> settledStates() {
    std::lock_guard lock(world->mutex);
    std::vector<ManagedRuntimeTrial::State> states;
    for (const auto& [identity, state] : world->settled) states.push_back(state);
    return states;
  }
  // Plays the wrapper reporting that the game ended: token, nonce, outcome and exit code on four
  // lines, renamed into place like a request.
  void complete(int n, const std::string& outcome, int code) {
    const std::string nonce = nonceFor(n);
    writeFile(folder / (nonce + ".tmp"), kServiceToken + "\n" + nonce + "\n" + outcome + "\n" + std::to_string(code) + "\n");
    fs::rename(folder / (nonce + ".tmp"), folder / (nonce + ".done"));
  }

  TempDir bottle;
  fs::path folder;
  std::shared_ptr<World> world = std::make_shared<World>();
  std::unique_ptr<NWJSRuntimeLaunchService> service;
  kelmar::platform::NotificationCenter::Token observer;
  std::vector<std::string> posted;
  LaunchDate since;
};

// The result of `activate` and the polling state are separate: activation can return false with a
// reason while the loop still runs for recipe requests. The loop is absent only where the request
// folder cannot be made.
TEST_F(NWJSLaunchServiceTest, ActivationKeepsOneUnavailableReason) {
  kelmar::testing::LogLines log;
  const auto activationNow = [] { return Log::activation(Clock::now() + 1h); };

  EXPECT_TRUE(activate());
  EXPECT_TRUE(service->isPolling());
  EXPECT_TRUE(fs::is_directory(folder));
  // The mask compares all permission bits, so the folder must be exactly 0700, with nothing
  // granted to group or others.
  EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
  ASSERT_TRUE(activationNow());
  EXPECT_TRUE(activationNow()->enabled);
  EXPECT_EQ(activationNow()->unavailableReason, std::nullopt);

  // Without a Wine path the loop still runs: recipe requests are served.
  EXPECT_FALSE(service->activate(grant(std::nullopt)));
  EXPECT_TRUE(service->isPolling());
  EXPECT_EQ(activationNow()->unavailableReason, "wine_binary_unknown");

  world->marker = false;
  EXPECT_FALSE(activate());
  EXPECT_EQ(activationNow()->unavailableReason, "wine_without_automatic_launch");

  world->marker = true;
  // The marker is back in place, so the installation is the only step that fails and its reason is
  // the one recorded.
  world->installFails = true;
  EXPECT_FALSE(activate());
  EXPECT_EQ(activationNow()->unavailableReason, "wrapper_install_failed");
  EXPECT_TRUE(log.contains("Prepare optional automatic NW.js wrapper"));

  // A bottle, or its wrapper folder, not made yet is not available yet: no loop, and
  // nothing logged.
  world->installFails = false;
  fs::remove_all(bottle.path() / "drive_c/kelmar-input-source");
  {
    kelmar::testing::LogLines quiet;
    EXPECT_FALSE(activate());
    EXPECT_FALSE(service->isPolling());
    EXPECT_FALSE(activationNow()->enabled);
    EXPECT_EQ(activationNow()->unavailableReason, "receiver_unavailable");
    EXPECT_FALSE(service->activate({(bottle.path() / "not-made-yet").string(), "/runtime/bin/wine", kServiceToken}));
    EXPECT_FALSE(service->isPolling());
    EXPECT_FALSE(quiet.contains("Prepare NW.js launch requests")) << "a bottle still to be made is no failure";
  }
  // A wrapper folder that is there but unusable is a failure.
  kelmar::testing::writeFile(bottle.path() / "drive_c/kelmar-input-source", "not a folder");
  {
    kelmar::testing::LogLines logged;
    EXPECT_FALSE(activate());
    EXPECT_FALSE(service->isPolling());
    EXPECT_TRUE(logged.contains("Prepare NW.js launch requests"));
  }
  // The plain file has to go first, because `create_directories` fails on a path that exists and
  // is no folder.
  fs::remove(bottle.path() / "drive_c/kelmar-input-source");

  // A later refresh starts the loop once the folder is there; refreshing again or
  // without a session changes nothing.
  fs::create_directories(bottle.path() / "drive_c/kelmar-input-source");
  // No new grant is passed: the session given to the failed activation was kept, and `refresh`
  // tries again with it. After `stop` below there is no session left, so the same call starts
  // nothing.
  service->refresh();
  EXPECT_TRUE(service->isPolling());
  service->refresh();
  EXPECT_TRUE(service->isPolling());
  service->stop();
  EXPECT_FALSE(service->session());
  service->refresh();
  EXPECT_FALSE(service->isPolling());
}

TEST_F(NWJSLaunchServiceTest, StaleSweepAndFreshnessUseTheDistanceFromNow) {
  ASSERT_TRUE(activate());
  const fs::path strange = folder / "not-a-nonce.req";
  const fs::path upper = folder / (std::string(32, 'A') + ".ack");
  const fs::path other = folder / (nonceFor(90) + ".json");
  const fs::path ack = folder / (nonceFor(91) + ".ack");
  const fs::path done = folder / (nonceFor(92) + ".done");
  const fs::path tmp = folder / (nonceFor(93) + ".tmp");
  for (const auto& file : {strange, upper, other, ack, done, tmp}) writeFile(file, "x");
  // Made last, and the loop does not run before the clock is moved, so no pass sees this request
  // while it is still fresh.
  const fs::path req = request(1, 42, false);

  // 50 s in the past: too old to take up, too young to delete.
  world->offsetMs = 50'000;
  passes(2);
  EXPECT_EQ(answer(1), std::nullopt);
  EXPECT_TRUE(fs::exists(req));
  EXPECT_EQ(world->commits, 0);

  // 50 s in the future: the same on both counts.
  world->offsetMs = -50'000;
  passes(2);
  EXPECT_EQ(answer(1), std::nullopt);
  EXPECT_TRUE(fs::exists(req));

  // 180 s is not yet stale.
  world->offsetMs = 179'000;
  // Real time adds to the offset. Five passes of about 0.1 s make the files look some 179.5 s old
  // by now, still under 180, so adding passes before this point eats into the remaining half
  // second.
  passes(1);
  for (const auto& file : {ack, done, tmp, req}) EXPECT_TRUE(fs::exists(file)) << file;

  // Dated more than 180 s ahead, as after the clock was set back: swept like old files.
  world->offsetMs = -181'000;
  // Here real time works the other way: files written about 0.6 s ago lie some 180.4 s ahead of
  // the shifted clock, still beyond the limit of 180 s.
  passes(1);
  for (const auto& file : {ack, done, tmp, req}) EXPECT_FALSE(fs::exists(file)) << file;
  // Names that are not the exchange's are never touched.
  for (const auto& file : {strange, upper, other}) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(readFile(strange), "x");
  EXPECT_TRUE(failures().empty());
}

TEST_F(NWJSLaunchServiceTest, OnlyRegularRequestFilesOfTheSessionAreRead) {
  ASSERT_TRUE(activate());
  // A link to a valid request, and a folder named like one.
  const fs::path target = bottle.path() / "elsewhere.txt";
  writeFile(target, body(42, nonceFor(1), false));
  // The link's name and the nonce in its target agree, and the target holds a valid request for an
  // owned game, so being a link is the only thing that bars it.
  fs::create_symlink(target, folder / (nonceFor(1) + ".req"));
  fs::create_directory(folder / (nonceFor(2) + ".req"));
  // Another session's token; a body of 131,073 bytes.
  writeFile(folder / (nonceFor(3) + ".req"), body(42, nonceFor(3), false, std::string(64, 'f')));
  writeFile(folder / (nonceFor(4) + ".req"), std::string(131073, 'x'));
  passes(2);
  // Unusable files are met with silence, not with `no`. The link is also left in place as a link,
  // neither followed nor replaced.
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(answer(n), std::nullopt) << n;
  EXPECT_EQ(world->commits, 0);
  EXPECT_TRUE(fs::is_symlink(folder / (nonceFor(1) + ".req")));

  // A recipe request that parses but is not owned gets no answer either.
  request(5, 99, false);
  // App 99 is not in the owned set of 42, 43 and 44. The recipe request stays unanswered on disk,
  // whereas an automatic request that is not owned is answered `pass`, as the next test shows.
  passes(2);
  EXPECT_EQ(answer(5), std::nullopt);
  EXPECT_TRUE(fs::exists(folder / (nonceFor(5) + ".req")));
}

TEST_F(NWJSLaunchServiceTest, AutomaticRequestsAnsweredAtOnce) {
  // Served only when the runtime carries the marker.
  world->marker = false;
  // Activation returns false, yet the loop runs, so the automatic request below is still read and
  // gets an answer.
  EXPECT_FALSE(activate());
  request(1, 42, true);
  ASSERT_TRUE(until([&] { return answer(1).has_value(); }));
  EXPECT_EQ(answer(1), "pass\n");
  EXPECT_FALSE(fs::exists(folder / (nonceFor(1) + ".req")));

  // Automatic by its layout, but its app line is 0: unreadable, app 0.
  const std::string nonce = nonceFor(2);
  std::string bad = body(42, nonce, true);
  // Only the app line has this form, so `\n42\n` becomes `\n0\n` and the rest stays as it was. The
  // last line still says `automatic`, which is why the request is answered with `pass` and not
  // ignored like an unreadable recipe request.
  bad.replace(bad.find("\n42\n"), 4, "\n0\n");
  writeFile(folder / (nonce + ".req"), bad);
  ASSERT_TRUE(until([&] { return answer(2).has_value(); }));

  // Served, but not the system's to answer.
  world->marker = true;
  EXPECT_TRUE(activate());
  // An empty set makes `ownsRequest` refuse each app, so this request passes for its account
  // although the runtime now supports automatic launches.
  world->owned = {};
  request(3, 42, true);
  ASSERT_TRUE(until([&] { return answer(3).has_value(); }));
  EXPECT_EQ(answer(3), "pass\n");

  const auto entries = passesLogged();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].reason, "automatic_unavailable");
  EXPECT_EQ(entries[0].steamAppID, 42u);
  EXPECT_EQ(entries[1].reason, "request_unreadable");
  EXPECT_EQ(entries[1].steamAppID, 0u);
  EXPECT_EQ(entries[2].reason, "steam_account_mismatch");
  // A pass goes to its own list: it counts neither as a failure nor as something to announce.
  EXPECT_TRUE(failures().empty());
  EXPECT_TRUE(posted.empty());
}

TEST_F(NWJSLaunchServiceTest, RecipeLaunchIsAnsweredOkAndSettledByItsCompletion) {
  ASSERT_TRUE(activate());
  // Lets a first pass end, so the count taken below starts from a loop that is already running.
  passes(1);
  const auto start = std::chrono::steady_clock::now();
  const auto before = service->passCount();
  request(1, 42, false);
  // Taken up by one of the next two passes.
  ASSERT_TRUE(until([&] { return service->isHandled(nonceFor(1)) || service->passCount() > before + 2; }));
  EXPECT_TRUE(service->isHandled(nonceFor(1)));
  // With `before` at 1, the count may have reached 3 at most when the request shows as handled.
  // The wait above gives up at 4, so a late take-up fails here instead of running into the time
  // limit.
  EXPECT_LE(service->passCount() - before, 2u);
  ASSERT_TRUE(until([&] { return answer(1).has_value(); }));
  std::cout << "NW.js request answered ok after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms" << std::endl;
  // Three lines without a working directory.
  EXPECT_EQ(answer(1), "ok\n" + kExecutable + "\n\"" + kExecutable + "\" --nwapp=\"C:\\Games\\Tale\"\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(world->commits, 1);
  EXPECT_FALSE(fs::exists(folder / (nonceFor(1) + ".req")));

  // While the launch runs, another request for the game is a duplicate.
  request(2, 42, false);
  // Launch 1 has neither completed nor been observed, so it still holds app 42. The refused
  // request adds no launch, which keeps the count at 1.
  ASSERT_TRUE(until([&] { return answer(2).has_value(); }));
  EXPECT_EQ(answer(2), "no\n");
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0].reason, "duplicate_launch");
  EXPECT_EQ(service->launchCount(), 1u);

  // The wrapper's completion: the game ran its own course, no runtime observed.
  complete(1, "child_exit", 0);
  ASSERT_TRUE(until([&] { return idle(); }));
  // A recipe launch that ended without an observed runtime is not rejected; its trial waits for
  // restoring. An automatic launch in the same position is rejected, as the next test shows.
  EXPECT_EQ(settledStates(), std::vector<ManagedRuntimeTrial::State>{ManagedRuntimeTrial::State::restorePending});
  EXPECT_FALSE(fs::exists(folder / (nonceFor(1) + ".done")));
  EXPECT_EQ(world->recorded, 0);
  EXPECT_TRUE(posted.empty());

  // A working directory is the fourth line; an observed runtime settles accepted at once.
  world->prepare = [](const Prep::Request& r) { return managedLaunch(r.appID, std::string(R"(C:\Games\Tale\app)")); };
  world->observed = true;
  // App 42 can be launched again because settling the first launch released it.
  request(3, 42, false);
  // No completion is written for this launch; the observation alone makes the service idle.
  ASSERT_TRUE(until([&] { return answer(3).has_value() && idle(); }));
  // Compares just the tail of the answer, so the working directory must be its last line, with its
  // line end.
  EXPECT_EQ(answer(3)->substr(answer(3)->size() - std::string("C:\\Games\\Tale\\app\n").size()), "C:\\Games\\Tale\\app\n");
  EXPECT_EQ(world->recorded, 1);
  EXPECT_EQ(settledStates().back(), ManagedRuntimeTrial::State::accepted);
}

TEST_F(NWJSLaunchServiceTest, AutomaticLaunchCompletionsSettleRejected) {
  ASSERT_TRUE(activate());
  request(1, 42, true);
  ASSERT_TRUE(until([&] { return answer(1).has_value(); }));
  ASSERT_EQ(answer(1)->rfind("ok\n", 0), 0u);
  const auto before = Clock::now();
  // The outcome `launch_failed` does two things: it settles the trial as rejected, and it logs and
  // posts `child_creation_failed`.
  complete(1, "launch_failed", 125);
  ASSERT_TRUE(until([&] { return idle(); }));
  EXPECT_EQ(settledStates(), std::vector<ManagedRuntimeTrial::State>{ManagedRuntimeTrial::State::rejected});
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0].reason, "child_creation_failed");
  ASSERT_EQ(posted.size(), 1u);
  const auto failure = kelmar::nwjs::NWJSRuntimeLaunchFailure::decode(posted[0]);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "child_creation_failed");
  EXPECT_LE(std::chrono::abs(failure->endedAt - failures()[0].endedAt), 1ms) << "one end time for both";
  EXPECT_GE(failures()[0].endedAt, before - 1s);

  // A completion of another session's token, or of 160 bytes, is never read; after the
  // 120 s window the trial is settled as not observed.
  request(2, 43, true);
  // Uses app 43 and sends no usable completion, so the launch stays under observation through both
  // of the unreadable files below.
  ASSERT_TRUE(until([&] { return answer(2).has_value(); }));
  const std::string nonce = nonceFor(2);
  writeFile(folder / (nonce + ".done"), std::string(64, 'f') + "\n" + nonce + "\nchild_exit\n0\n");
  passes(12);  // more than one observation cycle
  EXPECT_EQ(settledStates().size(), 1u);
  // The size adds up as 64 + 1 for the token, 32 + 1 for the nonce, 10 + 1 for `child_exit` and 50
  // + 1 for the code, 160 bytes in all. One zero fewer would be read and would settle the launch
  // here.
  writeFile(folder / (nonce + ".done"), kServiceToken + "\n" + nonce + "\nchild_exit\n" + std::string(50, '0') + "\n");
  ASSERT_EQ(fs::file_size(folder / (nonce + ".done")), 160u);
  passes(12);
  EXPECT_EQ(settledStates().size(), 1u);
  world->offsetMs = 121'000;
  ASSERT_TRUE(until([&] { return idle(); }));
  EXPECT_EQ(settledStates().back(), ManagedRuntimeTrial::State::rejected);
  // The file looks a little over 121 s old, short of the 180 s sweep, so it goes with the end of
  // the launch and not for its age.
  EXPECT_FALSE(fs::exists(folder / (nonce + ".done")));
}

TEST_F(NWJSLaunchServiceTest, PipelineRefusalsAnswerNoAndAnnounceTheReason) {
  ASSERT_TRUE(activate());
  kelmar::testing::LogLines log;
  // Each case changes one thing. A `Refusal` supplies a reason and a detail, a bare `Failure` a
  // reason alone. Any other exception becomes `preparation_failed` during preparation and
  // `profile_unavailable` during the commit. The cut-off case moves the clock by 45 s from inside
  // `prepare`, so the step appears to have taken that long.
  const struct {
    const char* why;
    std::function<void()> arrange;
    std::string reason;
    std::optional<std::string> detail;
  } cases[] = {
      {"a refusal with its detail",
       [&] { world->prepare = [](const Prep::Request&) -> Prep::Launch { throw Prep::Refusal(Prep::Failure::component(), "component_missing"); }; },
       "component_unverified", "component_missing"},
      {"a bare failure",
       [&] { world->prepare = [](const Prep::Request&) -> Prep::Launch { throw Prep::Failure::gameFiles(); }; },
       "game_files_unavailable", std::nullopt},
      {"another error", [&] { world->prepare = [](const Prep::Request&) -> Prep::Launch { throw std::runtime_error("disk"); }; },
       "preparation_failed", std::nullopt},
      {"no longer authorised", [&] { world->authorized = false; }, "preparation_failed", std::nullopt},
      {"a commit error that is no failure", [&] { world->commit = [] { throw std::runtime_error("profile"); }; },
       "profile_unavailable", std::nullopt},
      {"a commit failure", [&] { world->commit = [] { throw Prep::Failure::authorization(); }; }, "authorization_changed",
       std::nullopt},
      {"the cut-off", [&] { world->prepare = [this](const Prep::Request& r) { world->offsetMs = 45'000; return managedLaunch(r.appID); }; },
       "preparation_timeout", std::nullopt},
      {"the request file gone",
       [&] {
         // Empties the folder while the preparation is under way. The result is then too late to
         // use, but `no` is still written, although the request file it answers is gone.
         world->prepare = [this](const Prep::Request& r) {
           for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
           return managedLaunch(r.appID);
         };
       },
       "preparation_timeout", std::nullopt},
  };
  // Serves as the request's number and as the expected count of notifications, since each case
  // posts exactly one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ++n;
    // Undoes what the previous case arranged. The clock matters too: after the cut-off case a new
    // request would otherwise look 45 s old from the start.
    world->prepare = [](const Prep::Request& r) { return managedLaunch(r.appID); };
    world->authorized = true;
    world->commit = [] {};
    world->offsetMs = 0;
    c.arrange();
    const auto before = failures().size();
    request(n, 42, false);
    // Waiting for idle as well as for the answer keeps the next case, which uses app 42 again,
    // from being refused as a duplicate.
    ASSERT_TRUE(until([&] { return answer(n).has_value() && idle(); }));
    EXPECT_EQ(answer(n), "no\n");
    ASSERT_EQ(failures().size(), before + 1);
    EXPECT_EQ(failures().back().reason, c.reason);
    EXPECT_EQ(failures().back().detail, c.detail);
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(n));
    EXPECT_NE(posted.back().find(c.reason), std::string::npos);
    if (c.detail) {
      EXPECT_EQ(posted.back().find(*c.detail), std::string::npos) << "the detail is not broadcast";
    }
    // The log line carries the detail that the notification leaves out, and a dash where there is
    // none.
    EXPECT_TRUE(log.contains("appID=42 reason=" + c.reason + " detail=" + c.detail.value_or("-")));
  }
  // Two of the cases failed inside the commit, yet no trial was settled: a launch answered `no`
  // never reaches the observation.
  EXPECT_TRUE(settledStates().empty());
  EXPECT_TRUE(log.contains("Commit NW.js launch preparation"));
}

TEST_F(NWJSLaunchServiceTest, AutomaticPassThroughsAndDuplicates) {
  ASSERT_TRUE(activate());
  kelmar::testing::LogLines log;
  world->automaticPass = "native_modules";
  request(1, 42, true);
  ASSERT_TRUE(until([&] { return answer(1).has_value() && idle(); }));
  EXPECT_EQ(answer(1), "pass\n");
  EXPECT_TRUE(log.contains("appID=42 reason=native_modules workingDirectory=C:\\Games\\Tale"));

  // With no pass reason left, the requests below get through the eligibility check and it is
  // `prepare` that turns them away.
  world->automaticPass.reset();
  // The same passthrough failure has two answers. With a detail, the reply is the one for the
  // bundled runtime with flags and the detail is logged as the reason; without one, as in request
  // 3, it is a plain `pass` and `automatic_not_applicable`.
  world->prepare = [](const Prep::Request&) -> Prep::Launch { throw Prep::Refusal(Prep::Failure::passthrough(), "bytecode_bound"); };
  request(2, 42, true);
  ASSERT_TRUE(until([&] { return answer(2).has_value() && idle(); }));
  EXPECT_EQ(answer(2), Prep::bundledRuntimeReply());
  EXPECT_TRUE(log.contains("appID=42 reason=bytecode_bound mode=bundled_with_flags"));
  world->prepare = [](const Prep::Request&) -> Prep::Launch { throw Prep::Failure::passthrough(); };
  request(3, 42, true);
  ASSERT_TRUE(until([&] { return answer(3).has_value() && idle(); }));
  EXPECT_EQ(answer(3), "pass\n");
  EXPECT_TRUE(log.contains("appID=42 reason=automatic_not_applicable mode=bundled"));
  const auto entries = passesLogged();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].reason, "bytecode_bound");
  EXPECT_EQ(entries[2].reason, "automatic_not_applicable");

  // An automatic request for a game another launch holds is prepared, then refused.
  world->prepare = [](const Prep::Request& r) { return managedLaunch(r.appID); };
  request(4, 44, false);
  // Waits for the answer but not for idle: this launch has to go on holding app 44 for the
  // duplicate that follows.
  ASSERT_TRUE(until([&] { return answer(4).has_value(); }));
  int prepared = 0;
  world->prepare = [&prepared](const Prep::Request& r) {
    ++prepared;
    return managedLaunch(r.appID);
  };
  request(5, 44, true);
  ASSERT_TRUE(until([&] { return answer(5).has_value(); }));
  EXPECT_EQ(answer(5), "no\n");
  // Read only after the answer has arrived, when the preparation that increments it has finished.
  // The single commit counted below belongs to request 4.
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(world->commits, 1) << "nothing committed for the duplicate";
  ASSERT_FALSE(failures().empty());
  EXPECT_EQ(failures().back().reason, "duplicate_launch");
  EXPECT_TRUE(posted.empty());
}

TEST_F(NWJSLaunchServiceTest, StopDuringAPreparationWritesNothing) {
  ASSERT_TRUE(activate());
  // The gate must be in place before the request, so that the preparation is certain to be held
  // when `stop` is called.
  world->gate = std::make_shared<Gate>();
  request(1, 42, false);
  ASSERT_TRUE(until([&] { return world->gate->entered(); }));
  service->stop();
  world->gate->open();
  // The background step ends and its result is dropped on the main thread.
  main().runUntil([] { return false; }, 300ms);
  EXPECT_EQ(answer(1), std::nullopt);
  // The request was neither answered nor removed; stopping leaves the folder as it was.
  EXPECT_TRUE(fs::exists(folder / (nonceFor(1) + ".req")));
  EXPECT_EQ(world->commits, 0);
  EXPECT_TRUE(failures().empty());
  EXPECT_TRUE(posted.empty());

  // Stopping during an observation leaves the trial and the completion file alone.
  world->gate.reset();
  ASSERT_TRUE(activate());
  request(2, 42, false);
  ASSERT_TRUE(until([&] { return answer(2).has_value(); }));
  service->stop();
  complete(2, "launch_failed", 1);
  // Runs longer than the twelve passes, about 1.2 s, that the test above counts as more than one
  // observation cycle, so an observation still alive would have read the completion by then.
  main().runUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(settledStates().empty());
  EXPECT_TRUE(fs::exists(folder / (nonceFor(2) + ".done")));
  EXPECT_TRUE(posted.empty());
}

TEST_F(NWJSLaunchServiceTest, ARemovedFolderEndsServingUntilTheNextActivation) {
  ASSERT_TRUE(activate());
  fs::remove_all(folder);
  // Passes go on being counted without the folder, so the loop is still running and merely finds
  // nothing to serve.
  passes(2);
  EXPECT_FALSE(fs::exists(folder)) << "nothing recreates it during the session";
  ASSERT_TRUE(activate());
  EXPECT_TRUE(fs::is_directory(folder));
  request(1, 42, false);
  ASSERT_TRUE(until([&] { return answer(1).has_value(); }));
}

TEST_F(NWJSLaunchServiceTest, NoRequestIsTakenUpOnceTheSessionHandledItsCapacity) {
  ASSERT_TRUE(activate());
  // Fills the list up from whatever it holds already. The made-up names are not nonces, so they
  // cannot coincide with the requests dropped below.
  for (std::size_t i = service->handledCount(); i < NWJSRuntimeLaunchService::kHandledCapacity; ++i) {
    ASSERT_TRUE(service->takeUp("taken" + std::to_string(i)));
  }
  request(1, 42, false);
  request(2, 43, true);
  passes(3);
  // A full list leaves both kinds of request on disk unanswered, and there they are still fresh
  // enough for the next activation to serve.
  EXPECT_EQ(answer(1), std::nullopt);
  EXPECT_EQ(answer(2), std::nullopt);
  EXPECT_EQ(world->commits, 0);
  // The next activation starts with an empty list.
  ASSERT_TRUE(activate());
  // The two requests name different games, 42 and 43, so neither is a duplicate of the other.
  ASSERT_TRUE(until([&] { return answer(1).has_value() && answer(2).has_value(); }));
}

TEST(NWJSLaunchSettlement, TrialStateByObservationAndOrigin) {
  using State = ManagedRuntimeTrial::State;
  // The first argument says whether the managed runtime was observed, the second whether the
  // launch was automatic. Once it was observed, the origin no longer matters.
  EXPECT_EQ(kelmar::nwjs::settledTrialState(true, true), State::accepted);
  EXPECT_EQ(kelmar::nwjs::settledTrialState(true, false), State::accepted);
  EXPECT_EQ(kelmar::nwjs::settledTrialState(false, true), State::rejected);
  EXPECT_EQ(kelmar::nwjs::settledTrialState(false, false), State::restorePending);
}

TEST(NWJSLaunchCompletion, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  const std::string nonce = nonceFor(7);
  const fs::path done = dir.path() / (nonce + ".done");
  writeFile(done, kServiceToken + "\n" + nonce + "\nchild_exit\n0\n");
  // `child_exit` gives true in the first field, and the exit code follows in the second.
  EXPECT_EQ(NWJSRuntimeLaunchService::readCompletion(done, kServiceToken, nonce),
            (kelmar::nwjs::NWJSRuntimeLaunchWrapper::Completion{true, 0}));
  const fs::path link = dir.path() / "link.done";
  fs::create_symlink(done, link);
  // The link points to the file just read with success, so only its being a link can explain the
  // refusal.
  EXPECT_EQ(NWJSRuntimeLaunchService::readCompletion(link, kServiceToken, nonce), std::nullopt);
  EXPECT_EQ(NWJSRuntimeLaunchService::readCompletion(dir.path(), kServiceToken, nonce), std::nullopt);
  // Opening a pipe without a writer blocks a plain read, so the reader must recognise the file
  // type without waiting on it; otherwise the test would hang here.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.done").c_str(), 0600), 0);
  EXPECT_EQ(NWJSRuntimeLaunchService::readCompletion(dir.path() / "pipe.done", kServiceToken, nonce), std::nullopt);
  // With 49 zeros the sum is 65 + 33 + 11 + 50 = 159 bytes, the largest size still read, and the
  // long row of zeros is accepted as a code. The next write adds one zero, and 160 bytes are
  // refused.
  writeFile(done, kServiceToken + "\n" + nonce + "\nchild_exit\n" + std::string(49, '0') + "\n");
  ASSERT_EQ(fs::file_size(done), 159u);
  EXPECT_TRUE(NWJSRuntimeLaunchService::readCompletion(done, kServiceToken, nonce));
  writeFile(done, kServiceToken + "\n" + nonce + "\nchild_exit\n" + std::string(50, '0') + "\n");
  EXPECT_EQ(NWJSRuntimeLaunchService::readCompletion(done, kServiceToken, nonce), std::nullopt);
}

}  // namespace
