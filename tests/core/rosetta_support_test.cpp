/*
 * Checks how RosettaSupport recognises launch errors, decides whether the translator is present,
 * requests its installation and watches for it to appear. The fixture replaces the machine name,
 * host root, main bundle, workspace and timing through global setters, so its teardown has to put
 * them back. A request goes through the fake workspace, whose launch result decides whether the
 * help page opens. The watch goes through a timing hook that moves a manual clock and posts the
 * next look to the main thread. Such a watch advances only while a test runs that thread, and ten
 * minutes pass without real waiting.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "async/MainThread.h"
#include "async/Clock.h"
#include "base/Error.h"
#include "core/RosettaSupport.h"
#include "platform/Bundle.h"
#include "platform/HostArchitecture.h"
#include "platform/HostRoot.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace RosettaSupport = kelmar::core::RosettaSupport;
using kelmar::Error;
using kelmar::testing::TempDir;
using kelmar::testing::testMainThread;

namespace {

// `leaf` wrapped `depth` levels deep in generic errors.
std::exception_ptr wrapped(std::exception_ptr leaf, int depth) {
  // Each pass makes the previous error the cause of a new one, so the leaf ends up at level depth
  // + 1. With a depth of 6 it is the 7th error in the chain, which is how the case names below
  // count.
  std::exception_ptr e = leaf;
  for (int i = 0; i < depth; ++i) {
    e = std::make_exception_ptr(Error("NSCocoaErrorDomain", 4, "wrapper", e));
  }
  return e;
}

// The domain matters as much as the number: the error table below also has 86 in another domain,
// which must not be recognised.
std::exception_ptr badCPUType() { return std::make_exception_ptr(kelmar::PosixError(86)); }
std::exception_ptr launchStatus() {
  return std::make_exception_ptr(Error(std::string(kelmar::kOSStatusErrorDomain), -10669));
}

// Records what it is asked to open and launch without starting anything. Tests choose the launch
// result through launchError, where null means that the launch succeeded.
class FakeWorkspace final : public kelmar::platform::Workspace {
 public:
  std::vector<std::string> openedURLs;
  std::vector<fs::path> launched;
  std::vector<bool> activations;
  std::exception_ptr launchError;

  bool openURL(const std::string& url) override {
    openedURLs.push_back(url);
    return true;
  }
  void openApplication(const fs::path& bundle, const OpenConfiguration& configuration,
                       OpenCompletion completion) override {
    launched.push_back(bundle);
    activations.push_back(configuration.activates);
    // The completion runs before openApplication returns, so code under test must cope with an
    // answer that arrives inside its own call.
    completion(launchError);
  }
};

// A host that needs the translator (an ARM64 machine) with or without Rosetta's marker
// under its root, a main bundle with or without the helper, a fake workspace, a manual
// clock for the watch, and a count of the installation notices.
class RosettaFixture : public ::testing::Test {
 protected:
  // Starts every test on a host that needs the translator and has no marker, with a bundle that
  // has no helper. Tests then add only what they need.
  void SetUp() override {
    kelmar::platform::HostArchitecture::setMachineForTesting("aarch64");
    kelmar::platform::HostRoot::setRoot(host.path());
    fs::create_directories(bundle / "Contents");
    kelmar::platform::Bundle::setMainForTesting(bundle);
    kelmar::platform::Workspace::setSharedForTesting(workspace);
    // Replaces the sleep between two looks. The clock moves first, then the marker may appear, and
    // only then is the next look queued, so a look sees everything due by its own time. Posting
    // instead of calling keeps the looks from nesting, which matters for a watch of 300 waits.
    RosettaSupport::setTimingForTesting(&clock, [this](kelmar::async::Seconds d, std::function<void()> next) {
      ++waits;
      clock.advance(d);
      if (installAfter && clock.monotonicNow() - start >= *installAfter) setMarker(true);
      testMainThread().post(std::move(next));
    });
    start = clock.monotonicNow();
    // The observer writes to the fixture's counters and notes the time on the manual clock,
    // measured from start, so start has to be set before it.
    token = kelmar::platform::NotificationCenter::defaultCenter().addObserver(
        std::string(RosettaSupport::didInstallNotification), [this](const kelmar::platform::Notification& n) {
          ++notices;
          noticeHadObject = n.object.has_value();
          noticeAt = clock.monotonicNow() - start;
        });
  }
  // Draining comes first because queued looks still use this fixture's clock and hook. After that
  // the global settings are cleared, so that the next test does not inherit pointers to destroyed
  // members.
  void TearDown() override {
    testMainThread().drain();
    RosettaSupport::setTimingForTesting(nullptr, {});
    kelmar::platform::Workspace::setSharedForTesting(nullptr);
    kelmar::platform::Bundle::setMainForTesting(std::nullopt);
    kelmar::platform::HostRoot::setRoot({});
    kelmar::platform::HostArchitecture::setMachineForTesting("");
  }

  // Removing a marker that does not exist is no error, so tests may call this with false in any
  // state.
  void setMarker(bool present) {
    const fs::path marker = kelmar::platform::HostRoot::resolve(RosettaSupport::markerPath);
    if (present) kelmar::testing::writeFile(marker, "");
    else fs::remove(marker);
  }
  // Creates folders only. The helper is found by its application folder, so no program file is
  // needed inside.
  void addHelper() { fs::create_directories(bundle / "Contents/Helpers/TranslationPrompt.app/Contents/MacOS"); }
  // The watch waits through the timing hook, which posts its next look to the main
  // thread: running what is due until nothing is left runs the watch to its end.
  void runWatchToTheEnd() { testMainThread().drain(); }

  TempDir host;
  TempDir bundleParent;
  // Built from bundleParent, which must therefore stay declared above it.
  fs::path bundle = bundleParent / "Kelmar.app";
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  kelmar::async::ManualClock clock;
  kelmar::async::MonoTime start;
  // Time after start at which the hook creates the marker. While it is unset, the marker appears
  // only when a test creates it.
  std::optional<std::chrono::seconds> installAfter;
  int waits = 0;
  int notices = 0;
  bool noticeHadObject = false;
  kelmar::async::MonoTime::duration noticeAt{};
  kelmar::platform::NotificationCenter::Token token;
};

}  // namespace

// The two checks search different depths. The CPU type error is found down to the 7th level, and
// the launch status down to the 8th. The prompt check accepts either error but keeps each one's
// own limit, so a CPU type error at the 8th level fails both. Null and exceptions of other types
// simply answer false.
TEST(RosettaErrors, RecognisesTheLaunchErrorsWithinTheirDepthLimits) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool badCPUType;
    bool prompt;
  } cases[] = {
      {"bad CPU type itself", badCPUType(), true, true},
      {"bad CPU type 6 levels down (7th)", wrapped(badCPUType(), 6), true, true},
      {"bad CPU type 7 levels down (8th)", wrapped(badCPUType(), 7), false, false},
      {"launch status itself", launchStatus(), false, true},
      {"launch status 2 levels down", wrapped(launchStatus(), 2), false, true},
      {"launch status 7 levels down (8th)", wrapped(launchStatus(), 7), false, true},
      {"launch status 8 levels down (9th)", wrapped(launchStatus(), 8), false, false},
      {"POSIX 86 of another domain", std::make_exception_ptr(Error("NSCocoaErrorDomain", 86)), false, false},
      {"other POSIX error", std::make_exception_ptr(kelmar::PosixError(ENOEXEC)), false, false},
      {"other OSStatus", std::make_exception_ptr(Error(std::string(kelmar::kOSStatusErrorDomain), -10810)), false,
       false},
      {"a plain exception", std::make_exception_ptr(std::runtime_error("x")), false, false},
      {"no error", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RosettaSupport::isBadCPUTypeError(c.error), c.badCPUType);
    EXPECT_EQ(RosettaSupport::isRosettaPromptError(c.error), c.prompt);
  }
}

TEST_F(RosettaFixture, PresenceFollowsTheMarkerFileAndTheHelperItsBundle) {
  EXPECT_FALSE(RosettaSupport::isInstalled());
  EXPECT_TRUE(RosettaSupport::isMissing());
  setMarker(true);
  EXPECT_TRUE(RosettaSupport::isInstalled());
  EXPECT_FALSE(RosettaSupport::isMissing());
  // Spells the path out, so a changed markerPath constant fails here even though setMarker would
  // follow it.
  EXPECT_TRUE(fs::exists(host / "Library/Apple/usr/libexec/oah/libRosettaRuntime"));

  EXPECT_EQ(RosettaSupport::helperApplicationURL(kelmar::platform::Bundle::main()), std::nullopt);
  addHelper();
  EXPECT_EQ(RosettaSupport::helperApplicationURL(kelmar::platform::Bundle::main()),
            bundle / "Contents/Helpers/TranslationPrompt.app");
}

// The processor answers first: an x86-64 host runs the code Rosetta would translate, so
// Rosetta counts as present there whatever the host root holds; elsewhere the marker
// decides.
TEST_F(RosettaFixture, AnX86_64HostNeedsNoMarkerAndAnotherHostNeedsIt) {
  struct Case {
    const char* machine;
    bool marker;
    bool installed;
  };
  // Only the exact name x86_64 makes the marker unnecessary. The i686 row shows that another Intel
  // name does not count.
  for (const Case& c : {Case{"x86_64", false, true}, Case{"x86_64", true, true}, Case{"aarch64", false, false},
                        Case{"aarch64", true, true}, Case{"arm64", false, false}, Case{"i686", false, false}}) {
    SCOPED_TRACE(std::string(c.machine) + (c.marker ? " with the marker" : " without the marker"));
    kelmar::platform::HostArchitecture::setMachineForTesting(c.machine);
    setMarker(c.marker);
    EXPECT_EQ(RosettaSupport::isInstalled(), c.installed);
    EXPECT_EQ(RosettaSupport::isMissing(), !c.installed);
  }

  // This host, on a root without the marker: an x86-64 build runs on an x86-64 processor.
  kelmar::platform::HostArchitecture::setMachineForTesting("");
  setMarker(false);
#if defined(__x86_64__)
  EXPECT_TRUE(kelmar::platform::HostArchitecture::runsX86_64Code());
  EXPECT_TRUE(RosettaSupport::isInstalled());
#endif
  // Holds on any build machine: without a marker, the processor name alone decides.
  EXPECT_EQ(RosettaSupport::isInstalled(), kelmar::platform::HostArchitecture::name() == "x86_64");
}

// On an x86-64 host a request, with the helper in the bundle and no marker, never shows
// the prompt: it announces, launches nothing, opens nothing and watches nothing.
TEST_F(RosettaFixture, OnAnX86_64HostARequestOnlyAnnounces) {
  kelmar::platform::HostArchitecture::setMachineForTesting("x86_64");
  addHelper();
  RosettaSupport::requestInstall();
  RosettaSupport::watchForInstall();
  testMainThread().drain();
  // One notice for both calls together: the watch adds none of its own when there is nothing to
  // wait for.
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(workspace->launched.empty());
  EXPECT_TRUE(workspace->openedURLs.empty());
  EXPECT_EQ(waits, 0);
}

TEST_F(RosettaFixture, WithRosettaPresentARequestOnlyAnnounces) {
  setMarker(true);
  addHelper();
  RosettaSupport::requestInstall();
  // Checked before the main thread is drained, so the notice must be sent within requestInstall
  // itself.
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(noticeHadObject);
  EXPECT_TRUE(workspace->launched.empty());
  EXPECT_TRUE(workspace->openedURLs.empty());
  testMainThread().drain();
  EXPECT_EQ(waits, 0);  // no watch
  RosettaSupport::watchForInstall();
  testMainThread().drain();
  EXPECT_EQ(waits, 0);
}

// Errors that mean the system is already showing its own prompt must not open the help page as
// well. Any other launch failure, or a missing helper, leaves the user with nothing on screen, so
// the page opens.
TEST_F(RosettaFixture, LaunchErrorsOpenTheHelpPageUnlessTheyAreThePrompt) {
  struct Case {
    const char* name;
    bool helper;
    std::exception_ptr error;
    bool helpOpened;
  } cases[] = {
      {"helper missing", false, nullptr, true},
      {"launched", true, nullptr, false},
      {"bad CPU type", true, badCPUType(), false},
      {"launch status two levels down", true, wrapped(launchStatus(), 2), false},
      {"cannot execute", true, std::make_exception_ptr(kelmar::PosixError(ENOEXEC)), true},
      {"not found", true, std::make_exception_ptr(kelmar::PosixError(ENOENT)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the helper and the records are reset for each. The
    // activations are not cleared, which is why only the last one is read.
    fs::remove_all(bundle / "Contents/Helpers");
    if (c.helper) addHelper();
    workspace->openedURLs.clear();
    workspace->launched.clear();
    workspace->launchError = c.error;
    RosettaSupport::requestInstall();
    testMainThread().drain();
    EXPECT_EQ(workspace->launched.size(), c.helper ? 1u : 0u);
    if (c.helper) {
      EXPECT_EQ(workspace->activations.back(), true);
    }
    EXPECT_EQ(workspace->openedURLs,
              c.helpOpened ? std::vector<std::string>{std::string(RosettaSupport::helpURL)} : std::vector<std::string>{});
    runWatchToTheEnd();
  }
  // The marker never appears in any case, so a launch alone, even a successful one, must not
  // announce an installation.
  EXPECT_EQ(notices, 0);
}

// Each request launches the helper again, but both share a single watch, so only one notice
// arrives.
TEST_F(RosettaFixture, TwoRequestsLaunchTwiceAndOneWatchAnnouncesAtTheNextLookAfterInstallation) {
  addHelper();
  workspace->launchError = badCPUType();
  installAfter = std::chrono::seconds(5);
  RosettaSupport::requestInstall();
  RosettaSupport::requestInstall();
  EXPECT_EQ(workspace->launched.size(), 2u);
  ASSERT_TRUE(testMainThread().runUntil([&] { return notices > 0; }, std::chrono::seconds(10)));
  // Runs on after the first notice, so that a second watch would have its chance to announce and
  // be counted.
  runWatchToTheEnd();
  EXPECT_EQ(notices, 1);
  // Looks at 0, 2, 4 and 6 s: the marker made at 5 s is seen at 6 s.
  EXPECT_EQ(noticeAt, std::chrono::seconds(6));
  EXPECT_EQ(waits, 3);
  EXPECT_TRUE(workspace->openedURLs.empty());
}

TEST_F(RosettaFixture, AWatchEndsSilentlyAfterTenMinutesAndALaterRequestWatchesAgain) {
  RosettaSupport::watchForInstall();
  RosettaSupport::watchForInstall();
  runWatchToTheEnd();
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(waits, 300);  // 2 s apart for 600 s, then one last look
  EXPECT_EQ(clock.monotonicNow() - start, std::chrono::seconds(600));

  // Counted from the start of the test, not from the new watch. That watch begins at 600 s, finds
  // nothing, and sees the marker at its next look at 602 s. It also shows that an expired watch
  // does not block a later one.
  installAfter = std::chrono::seconds(601);
  RosettaSupport::watchForInstall();
  ASSERT_TRUE(testMainThread().runUntil([&] { return notices > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(noticeAt, std::chrono::seconds(602));
}

// With 2 s steps and a 10 s limit the looks fall at 0, 2, 4, 6, 8 and 10 s, which makes six. The
// look at the limit still counts, so a test that first holds there answers true.
TEST_F(RosettaFixture, WaitingAnswersTheTestCancellationAndTheLastLook) {
  struct Case {
    const char* name;
    int trueFromLook;  // the look (1-based) from which the test holds; 0 never
    bool cancel;
    bool expected;
    int expectedLooks;
  } cases[] = {
      {"holds at once", 1, false, true, 1},
      {"holds at the third look", 3, false, true, 3},
      {"never holds: 10 s at 2 s, then the last look", 0, false, false, 6},
      {"holds only at the last look", 6, false, true, 6},
      {"cancelled", 0, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int looks = 0;
    std::optional<bool> answer;
    std::stop_source stop;
    // Stopping before the call means that the condition is not looked at even once, yet the
    // completion still gets its answer, false.
    if (c.cancel) stop.request_stop();
    RosettaSupport::waitUntilInstalled(
        [&] {
          ++looks;
          return c.trueFromLook > 0 && looks >= c.trueFromLook;
        },
        kelmar::async::Seconds(2), kelmar::async::Seconds(10), [&](bool installed) { answer = installed; },
        stop.get_token());
    // The callbacks refer to locals of this pass, so the answer has to arrive before the pass
    // ends.
    ASSERT_TRUE(testMainThread().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(looks, c.expectedLooks);
  }
}

TEST_F(RosettaFixture, CancellingDuringTheWaitAnswersFalseAtOnce) {
  // The real main-thread timer: the cancellation must not wait for the 60 s sleep.
  RosettaSupport::setTimingForTesting(nullptr, {});
  std::stop_source stop;
  std::optional<bool> answer;
  RosettaSupport::waitUntilInstalled([] { return false; }, kelmar::async::Seconds(60), kelmar::async::Seconds(600),
                                     [&](bool installed) { answer = installed; }, stop.get_token());
  // The condition never holds, so this simply runs the main thread for 20 ms. The wait is then
  // under way before it is cancelled.
  testMainThread().runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_FALSE(answer.has_value());
  stop.request_stop();
  // The 5 s bound is far below the 60 s sleep, so an answer that came only after the sleep would
  // fail here.
  ASSERT_TRUE(testMainThread().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(*answer);
}
