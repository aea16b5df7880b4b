// The live WebView2 install environment of the gateway model: the fallbacks once the
// model is gone, the Steam state it reports, the bottle's free space and identity, the
// blocker check over the library and process tables, and the plan look-up of a resumed
// launch with its notices.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/compatibility/WebView2InstallEnvironment.h"
#include "app/compatibility/WebView2InstallError.h"
#include "components/RuntimeComponentModels.h"
#include "app/gateway/steam_session_fixture.h"
#include "support/LogLines.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using compatibility::WebView2InstallError;
using State = SteamGatewaySteamState;
using testing::SteamSessionFixture;
using Plan = graphics::plans::GraphicsBackendPlan;
namespace Parts = compatibility::WebView2InstallEnvironmentParts;
namespace fs = std::filesystem;

// Checks the record of callbacks that a gateway model hands out through
// makeWebView2InstallEnvironment(). The test class puts FakeReads into the model's environment
// before the model is built, so changing a field of the fake changes what the next read returns.
// Answers come by callback, and the helpers resume() and blocker() pump the main thread until one
// is there. Several cases change the model, the bottle folder or the fake after the record is
// made, which shows that the record looks things up when it is called.
Plan portalPlan() {
  Plan plan;
  plan.steamAppID = 400;
  plan.gameName = "Portal";
  plan.installRootPath = "/bottle/drive_c/Program Files (x86)/Steam/steamapps/common/Portal";
  plan.analysis.executableNames = {"hl2.exe"};
  return plan;
}

// The reads of the blocker check and the resumed launch, in the test's hands.
struct FakeReads {
  // The two failures throw different types, WebView2InstallError here and std::runtime_error for
  // the plans, so a notice can show which of the two reads broke.
  bool scanFails = false;
  bool plansFail = false;
  std::vector<Plan> plans;
  std::map<int32_t, std::string> commandLines;
  // An empty list is a process table that was read and holds nothing; nullopt is a table that
  // could not be read. The default is the first.
  std::optional<std::vector<compatibility::WebView2InstallBlockerCheck::Row>> rows = std::vector<compatibility::WebView2InstallBlockerCheck::Row>{};

  // The lambdas hold a pointer to this object and read its fields at call time, so the fake must
  // stay in place for as long as the model can call them.
  Parts::Reads reads() {
    Parts::Reads r;
    r.scan = [this](const fs::path&) -> std::vector<library::SteamInstalledGame> {
      if (scanFails) throw WebView2InstallError(WebView2InstallError::Case::operationBusy);
      return {};
    };
    r.plans = [this](const std::vector<library::SteamInstalledGame>&) {
      if (plansFail) throw std::runtime_error("unreadable plans");
      return plans;
    };
    r.commandLines = [this] { return commandLines; };
    r.rows = [this] { return rows; };
    // No process has details, yet the next read calls every process owned, so any row a test adds
    // counts as one of the bottle's.
    r.info = [](int32_t) { return std::optional<steam::WineProcessScope::Info>(); };
    r.ownership = [](int32_t, const std::optional<steam::WineProcessScope::Info>&) {
      return steam::WineProcessScope::Ownership::owned;
    };
    return r;
  }
};

class WebView2InstallEnvironmentTest : public ::testing::Test {
 protected:
  WebView2InstallEnvironmentTest() {
    // The fixture's own hook is copied into the lambda before the assignment replaces it, and runs
    // first; without that its setup would be lost.
    f.gateway.configureEnvironment = [this, previous = f.gateway.configureEnvironment](RuntimeGatewayModel::Environment& e) {
      previous(e);
      e.webView2Reads = fake.reads();
    };
    f.gateway.make();
  }
  // A missing answer is reported as true, so a caller that expects false fails as well as the wait
  // itself.
  bool resume(webview2::WebView2InstallEnvironment& environment, uint64_t appID) {
    std::optional<bool> answer;
    environment.resumeLaunch(appID, [&](bool started) { answer = started; });
    f.settle();
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return answer.has_value(); }, 20s));
    return answer.value_or(true);
  }
  std::optional<webview2::WebView2InstallPhase::Blocker> blocker(webview2::WebView2InstallEnvironment& environment) {
    // The outer optional says whether an answer came, the inner one whether something blocks. A
    // plain optional could not tell "no blocker" from "no answer yet".
    std::optional<std::optional<webview2::WebView2InstallPhase::Blocker>> answer;
    environment.runningBlocker({}, [&](std::optional<webview2::WebView2InstallPhase::Blocker> b) { answer = b; });
    f.settle();
    EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return answer.has_value(); }, 20s));
    return answer.value_or(std::nullopt);
  }

  // Declared before the session fixture: members are destroyed in reverse order, so the model's
  // owner goes before the fake its reads point to.
  FakeReads fake;
  SteamSessionFixture f;
};

TEST_F(WebView2InstallEnvironmentTest, OperationsFallBackOnceTheModelIsGone) {
  f.makeLaunchable();
  // The plan is there to be found, so the refused resume at the end comes from the missing model
  // and not from a missing plan.
  fake.plans = {portalPlan()};
  auto environment = f.model().makeWebView2InstallEnvironment();
  f.gateway.make();  // the model the record was made from is gone

  EXPECT_FALSE(environment.runtimeSupportsWebView2());
  EXPECT_EQ(environment.steamState(), State::unverified);
  // A set optional holding a null pointer means "answered without an error". The wait below
  // therefore tests for answers, and the null checks after it test for errors.
  std::optional<std::exception_ptr> stopped, started;
  environment.stopSteam({}, [&](std::exception_ptr error) { stopped = error; });
  environment.startSteam({}, [&](std::exception_ptr error) { started = error; });
  std::optional<std::exception_ptr> installed;
  environment.install({}, "/cache/installer.exe", [&](std::optional<int32_t>, std::exception_ptr error) { installed = error; });
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return stopped && started && installed; }, 20s));
  EXPECT_EQ(*stopped, nullptr);
  EXPECT_EQ(*started, nullptr);
  try {
    std::rethrow_exception(*installed);
  } catch (const WebView2InstallError& error) {
    EXPECT_EQ(error.kase(), WebView2InstallError::Case::operationBusy);
  } catch (...) {
    ADD_FAILURE() << "install did not fail as busy";
  }
  EXPECT_FALSE(resume(environment, 400)) << "the plan is found, but no model plays it";
}

TEST_F(WebView2InstallEnvironmentTest, SteamStateAndRuntimeSupportReadTheModel) {
  auto environment = f.model().makeWebView2InstallEnvironment();
  struct Row {
    State state;
    bool usable;
    State expected;
  };
  // An unusable session turns only the running row into unverified; stopped and stopping pass
  // through although usable is false there too.
  for (const Row row : {Row{State::running, true, State::running}, Row{State::running, false, State::unverified},
                        Row{State::stopped, false, State::stopped}, Row{State::stopping, false, State::stopping}}) {
    f.model().set(&RuntimeGatewayState::steamState, row.state);
    f.model().set(&RuntimeGatewayState::steamSessionIsUsable, row.usable);
    EXPECT_EQ(environment.steamState(), row.expected);
  }
  EXPECT_FALSE(environment.runtimeSupportsWebView2()) << "no baseline runtime";
  f.makeLaunchable();
  EXPECT_FALSE(environment.runtimeSupportsWebView2()) << "a Wine without the foreign-window-surface marker";
}

TEST_F(WebView2InstallEnvironmentTest, TheBottlesSpaceAndIdentity) {
  const fs::path bottle = f.gateway.bottle();
  // The folder is missing when the record is made and created later, and the same record then
  // reports it.
  fs::remove_all(bottle);
  auto environment = f.model().makeWebView2InstallEnvironment();
  EXPECT_FALSE(environment.freeBytes());
  // The context has two halves around a bar, with a dash for a half that is absent. The first half
  // is the bottle folder's inode number, so a folder with inode 52 gives "52|-".
  EXPECT_EQ(environment.context(), "-|-");

  fs::create_directories(bottle);
  struct stat st {};
  ASSERT_EQ(::stat(bottle.c_str(), &st), 0);
  EXPECT_EQ(environment.context(), std::to_string(st.st_ino) + "|-");
  // Only the presence of a figure is checked, since the amount depends on the disk the test runs
  // on.
  EXPECT_TRUE(environment.freeBytes());
}

TEST_F(WebView2InstallEnvironmentTest, BlockerReadsThePlansWhenItCanAndTheProcessTablesAlways) {
  auto environment = f.model().makeWebView2InstallEnvironment();
  fake.plans = {portalPlan()};
  // The process rows are still empty here, so the name "Portal" has to come from matching this
  // command line with the plan: C: stands for the bottle's drive_c, and the rest is the plan's
  // install root and its hl2.exe.
  fake.commandLines = {{10, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Portal\\hl2.exe"}};
  EXPECT_EQ(blocker(environment), webview2::WebView2InstallPhase::Blocker{"Portal"});

  fake.rows = std::vector<compatibility::WebView2InstallBlockerCheck::Row>{{10, "hl2.exe"}};
  // The first pass breaks the scan and the second the plan load, one at a time, so each failure is
  // shown to leave the process rule working.
  for (const bool scanFails : {true, false}) {
    fake.scanFails = scanFails;
    fake.plansFail = !scanFails;
    EXPECT_EQ(blocker(environment), webview2::WebView2InstallPhase::Blocker{})
        << "no plans: the process rule still blocks, without a name";
  }
  // The plan load still fails from the last pass above, so neither source can be read. That counts
  // as blocked, not as free.
  fake.rows = std::nullopt;
  EXPECT_EQ(blocker(environment), webview2::WebView2InstallPhase::Blocker{}) << "unreadable process table";
}

TEST_F(WebView2InstallEnvironmentTest, ResumeFindsThePlanOrSaysWhyNot) {
  auto environment = f.model().makeWebView2InstallEnvironment();
  fake.plans = {portalPlan()};
  struct Row {
    const char* name;
    bool scanFails;
    bool plansFail;
    uint64_t appID;
    std::string notice;
  };
  const std::string busy = "kelmar::app::compatibility::WebView2InstallError Kelmar.WebView2InstallError#2";
  // App 7 differs from the one plan's 400, so the last row loads a plan (plans=1) and still finds
  // none for the game.
  const Row rows[] = {
      {"scan fails", true, false, 7, "WebView2 resume: appID=7 scan failed: " + busy},
      {"plan load fails", false, true, 7, "WebView2 resume: appID=7 plan load failed: std::runtime_error std::runtime_error#1"},
      {"plan absent", false, false, 7, "WebView2 resume: appID=7 planFound=false plans=1"},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so the row's notice is looked for in a log of its own.
    kelmar::testing::LogLines log;
    fake.scanFails = row.scanFails;
    fake.plansFail = row.plansFail;
    EXPECT_FALSE(resume(environment, row.appID)) << row.name;
    EXPECT_TRUE(log.has(row.notice)) << row.name;
  }
  EXPECT_TRUE(f.model().gamePlayCoordinators().empty()) << "no Play coordinator was touched";
}

TEST(WebView2InstallEnvironmentParts, ComponentStoreValuesBecomeTheCoordinatorsOwn) {
  components::RuntimeComponentRelease release;
  release.version = "120.0.2210.91";
  release.sizeBytes = 180'000'000;
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(Parts::release(release), (webview2::WebView2RuntimeRelease{"120.0.2210.91", 180'000'000}));

  using Phase = components::RuntimeComponentUpdatePhase;
  using Mapped = webview2::WebView2DownloadProgress::Phase;
  // checkingCache has no counterpart among the coordinator's phases and becomes other.
  for (const auto& [phase, mapped] : {std::pair{Phase::downloading, Mapped::downloading},
                                      std::pair{Phase::verifying, Mapped::verifying},
                                      std::pair{Phase::checkingCache, Mapped::other}}) {
    components::RuntimeComponentUpdateProgress progress;
    progress.phase = phase;
    // Differs from the running total of 40, so a conversion that took the size of the last piece
    // by mistake would be caught.
    progress.bytesWritten = 3;
    progress.totalBytesWritten = 40;
    progress.totalBytesExpected = 100;
    const auto seen = Parts::progress(progress);
    EXPECT_EQ(seen.phase, mapped);
    EXPECT_EQ(seen.totalBytesWritten, 40);
    EXPECT_EQ(seen.totalBytesExpected, 100);
  }
}

}  // namespace
}  // namespace kelmar::app::gateway
