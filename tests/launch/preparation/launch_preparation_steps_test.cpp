// The order of the launch preparation's steps, their conditions, the questions between
// them and what each step's failure does, on a recording stand-in for every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/CancellationError.h"
#include "core/AppPaths.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "recipes/CompatibilityRecipeError.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelmar::launch::LaunchPreparation;
using kelmar::launch::LaunchPreparationSteps;
using Members = std::vector<std::pair<LaunchPreparationSteps::Step LaunchPreparationSteps::*, std::string>>;

// Every step in the order the preparation runs them, with the name the recording uses.
const Members& preparationStepMembers() {
  // Pairs each step's member pointer with its recorded name. The row order is the expected run
  // order: the tests compare against it and derive positions from it, so a new step has to be
  // inserted where the sequence runs it. For example, "components" is the sixth row, so a
  // preparation stopped right after it must have recorded six names.
  static const Members members = {
      {&LaunchPreparationSteps::finishJournalArchive, "journal archive"},
      {&LaunchPreparationSteps::listInstalledGames, "installed games"},
      {&LaunchPreparationSteps::closeWineMetalGLRetries, "WineMetalGL retries"},
      {&LaunchPreparationSteps::loadRunHistory, "run history"},
      {&LaunchPreparationSteps::refreshPlans, "plans"},
      {&LaunchPreparationSteps::locateComponents, "components"},
      {&LaunchPreparationSteps::revertFailedRuntimeTrials, "runtime trials"},
      {&LaunchPreparationSteps::retireLegacyRuntimeProfiles, "legacy runtime profiles"},
      {&LaunchPreparationSteps::installManagedNWJS, "managed NW.js"},
      {&LaunchPreparationSteps::reconcileD3D12On7Guard, "D3D12on7"},
      {&LaunchPreparationSteps::installInputSourceWrapper, "launch wrapper"},
      {&LaunchPreparationSteps::installPlaceholderDLLs, "placeholders"},
      {&LaunchPreparationSteps::removeRetiredMesaGL, "retired Mesa GL"},
      {&LaunchPreparationSteps::enableDisplayModeEmulation, "display mode"},
      {&LaunchPreparationSteps::disableDirectXSetupMscoree, "mscoree"},
      {&LaunchPreparationSteps::installWineMonoSupport, "Wine Mono"},
      {&LaunchPreparationSteps::setNWJSGpuPreference, "NW.js GPU"},
      {&LaunchPreparationSteps::setConcrt140NativeFirst, "concrt140"},
      {&LaunchPreparationSteps::applyWineMetalGL, "WineMetalGL"},
      {&LaunchPreparationSteps::clearNGXCorePath, "NGX core path"},
      {&LaunchPreparationSteps::setModLoaderProxies, "mod loader"},
      {&LaunchPreparationSteps::setWebView2Compositing, "WebView2"},
      {&LaunchPreparationSteps::applySteamCompatibilityFixes, "Steam fixes"},
      {&LaunchPreparationSteps::prepareCompatibilityRecipes, "recipes"},
      {&LaunchPreparationSteps::refreshFontSubstitutes, "fonts"},
      {&LaunchPreparationSteps::installDirectXRedist, "DirectX"},
      {&LaunchPreparationSteps::migrateLegacyGraphics, "migration"},
      {&LaunchPreparationSteps::publishGraphicsRoutes, "routes"},
      {&LaunchPreparationSteps::recordLaunches, "records"},
  };
  return members;
}

std::vector<std::string> allPreparationStepNames() {
  std::vector<std::string> names;
  for (const auto& [member, name] : preparationStepMembers()) names.push_back(name);
  return names;
}

// Takes the list by value and erases from that copy, so the remaining names keep their run order.
std::vector<std::string> namesWithout(std::vector<std::string> names, const std::vector<std::string>& left) {
  for (const auto& name : left) std::erase(names, name);
  return names;
}

// With `nothing`, a step named as failing still returns normally; the other two choose the kind of
// exception it throws.
enum class Throw { nothing, ordinary, cancellation };

// A preparation whose steps record their names; one step may be made to fail, and a
// hook may run inside a step (to cancel or to change the answers).
struct RecordingPreparation {
  std::vector<std::string> ran;
  // Compared with each step's name; left empty it matches none, so no step fails.
  std::string failing;
  Throw failure = Throw::nothing;
  // Names the step that calls `hook`; an empty name or an empty hook means nothing is called.
  std::string hookStep;
  std::function<void()> hook;
  // Counts how often the sequence asked whether to go on, which lets tests check where the
  // questions stand as well as their answers.
  int questions = 0;
  int answerNoAt = 0;  // the question (1-based) answered false; 0: always true
  std::stop_source stopSource;
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  kelmar::baseline::SteamBaselineRuntime runtime{"/runtime", "/runtime/wine/bin/wine", "/runtime/d3dmetal",
                                                  "/runtime/gstreamer"};
  // When false, run() passes a null runtime, which is the condition the runtime-dependent steps
  // are tested on.
  bool withRuntime = true;
  bool withDXMT = true;
  LaunchPreparation preparation;

  // Fills every member in the table with a recording lambda. The lambdas hold `this`, so the
  // returned steps must not outlive this object, and what they record lands in its `ran`. Each
  // lambda owns a copy of its name.
  LaunchPreparationSteps steps() {
    LaunchPreparationSteps steps;
    for (const auto& [member, name] : preparationStepMembers()) {
      steps.*member = [this, name = name](LaunchPreparation& p) {
        // Recorded before the hook and before any throw, so a failing step still shows up as the
        // last entry of `ran`.
        ran.push_back(name);
        // The components step is where the preparation learns of its DXMT component. Leaving it
        // unset here is what makes the later "placeholders" step drop out.
        if (name == "components" && withDXMT) p.dxmtComponent = kelmar::graphics::prefix::DXMTComponent{};
        // Runs before the failure check, so one step can both call the hook and throw.
        if (name == hookStep && hook) hook();
        if (name != failing) return;
        if (failure == Throw::ordinary) throw std::runtime_error("stand-in failure of " + name);
        if (failure == Throw::cancellation) throw kelmar::CancellationError();
      };
    }
    return steps;
  }

  // Fills in the preparation and runs it on freshly built steps. A test that replaces a step or
  // leaves out the predicate has to call runLaunchPreparation itself, because this method would
  // overwrite both choices.
  void run() {
    preparation.bottle = "steam";
    preparation.bottleURL = "/bottles/steam";
    preparation.runtime = withRuntime ? &runtime : nullptr;
    preparation.runtimeLocator = &locator;
    preparation.stop = stopSource.get_token();
    // Counts first, then compares. With answerNoAt 3, questions 1 and 2 get true and question 3
    // gets false. With 0 the answer is true each time, since the count starts at 1. Only the one
    // question is refused: a sequence that wrongly carried on would get true again at question 4
    // and record extra steps.
    preparation.shouldContinue = [this] { return ++questions != answerNoAt; };
    kelmar::launch::runLaunchPreparation(preparation, steps());
  }
};

TEST(LaunchPreparationSequence, CleanRunTakesEveryStepInOrderAndLogsNothing) {
  kelmar::testing::LogLines log;
  RecordingPreparation recording;
  recording.run();
  EXPECT_EQ(recording.ran, allPreparationStepNames());
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  // One question at the start, then before each group: 1, 8, 16, 18, 20, 22, 24, 26,
  // 28, 30, 34, 36, 38 and 40.
  EXPECT_EQ(recording.questions, 14);
}

// A step whose condition is not met is left out without disturbing the rest: the other names must
// still appear, in the same order. Without a runtime two names go, without the DXMT component one.
TEST(LaunchPreparationSequence, StepsWithAConditionAreSkippedWithoutIt) {
  {
    RecordingPreparation recording;
    recording.withRuntime = false;
    recording.run();
    EXPECT_EQ(recording.ran, namesWithout(allPreparationStepNames(), {"managed NW.js", "retired Mesa GL"}));
  }
  {
    RecordingPreparation recording;
    recording.withDXMT = false;
    recording.run();
    EXPECT_EQ(recording.ran, namesWithout(allPreparationStepNames(), {"placeholders"}));
  }
}

TEST(LaunchPreparationSequence, AFalseAnswerEndsThePreparationNormallyWhereItIsAsked) {
  // The question answered false and the last step that runs before it.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, ""},          {2, "components"}, {3, "retired Mesa GL"}, {4, "display mode"},
      {5, "mscoree"},   {6, "Wine Mono"},  {7, "NW.js GPU"},       {8, "concrt140"},
      {9, "WineMetalGL"}, {10, "NGX core path"}, {11, "Steam fixes"}, {12, "recipes"},
      {13, "fonts"},    {14, "DirectX"},
  };
  const auto all = allPreparationStepNames();
  for (const auto& [question, lastRun] : cases) {
    RecordingPreparation recording;
    recording.answerNoAt = question;
    // Being told not to go on is a normal end, so no exception may come out.
    EXPECT_NO_THROW(recording.run()) << question;
    std::vector<std::string> expected;
    // Copies the table up to and including lastRun; the + 1 is there because the end of the range
    // is exclusive. The name must match a table entry exactly, as the addition relies on find
    // succeeding. An empty name stands for question 1, which comes before any step, and leaves the
    // expectation empty.
    if (!lastRun.empty()) expected.assign(all.begin(), std::find(all.begin(), all.end(), lastRun) + 1);
    EXPECT_EQ(recording.ran, expected) << "question " << question;
  }
}

// Runs the sequence once per row with one step throwing, then checks three things: whether an
// exception came out and of which type, which steps ran, and what was logged.
TEST(LaunchPreparationSequence, EachStepFailsByItsOwnRule) {
  // The three aborting outcomes differ in what the caller receives: the step's own exception, a
  // migration error saying the launch journal was not recovered, or a cancellation. The other two
  // run all remaining steps and differ only in whether a line is logged.
  enum class Outcome { aborts, abortsUnrecovered, abortsCancelled, logsAndGoesOn, goesOnSilently };
  struct Case {
    std::string step;
    Throw failure;
    Outcome outcome;
    std::string label;  // of the failure line, for the logged ones
  };
  // The same exception can have different results in different steps. A cancellation thrown by
  // "display mode" ends the preparation, while "D3D12on7" and "Steam fixes" log it like any other
  // failure and go on, and "WineMetalGL retries" and "fonts" swallow it. "journal archive" is the
  // one aborting row with a label: it both logs and throws. The labels are compared with the real
  // log text, so rewording a log line means changing its row here.
  const std::vector<Case> cases = {
      {"journal archive", Throw::ordinary, Outcome::abortsUnrecovered, "Finish an interrupted launch journal archive"},
      {"installed games", Throw::ordinary, Outcome::aborts, ""},
      {"WineMetalGL retries", Throw::ordinary, Outcome::goesOnSilently, ""},
      {"WineMetalGL retries", Throw::cancellation, Outcome::goesOnSilently, ""},
      {"run history", Throw::ordinary, Outcome::aborts, ""},
      {"plans", Throw::ordinary, Outcome::aborts, ""},
      {"legacy runtime profiles", Throw::ordinary, Outcome::logsAndGoesOn, "Retire legacy managed NW.js launch options"},
      {"D3D12on7", Throw::ordinary, Outcome::logsAndGoesOn, "Reconcile D3D12on7 guard"},
      {"D3D12on7", Throw::cancellation, Outcome::logsAndGoesOn, "Reconcile D3D12on7 guard"},
      {"launch wrapper", Throw::ordinary, Outcome::logsAndGoesOn, "Install optional Steam launch wrapper"},
      {"display mode", Throw::ordinary, Outcome::logsAndGoesOn, "Enable display mode emulation"},
      {"display mode", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"mscoree", Throw::ordinary, Outcome::logsAndGoesOn, "Disable mscoree for the DirectX installer"},
      {"mscoree", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"Wine Mono", Throw::ordinary, Outcome::logsAndGoesOn, "Install Wine Mono support package"},
      {"Wine Mono", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"NW.js GPU", Throw::ordinary, Outcome::logsAndGoesOn, "Set managed NW.js GPU preference"},
      {"NW.js GPU", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"concrt140", Throw::ordinary, Outcome::logsAndGoesOn, "Set concrt140 native-first load order"},
      {"concrt140", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"WineMetalGL", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"NGX core path", Throw::ordinary, Outcome::logsAndGoesOn, "Clear the MetalFX NGX core path"},
      {"NGX core path", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"mod loader", Throw::ordinary, Outcome::logsAndGoesOn, "Set mod loader proxy DLLs native-first"},
      {"mod loader", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"WebView2", Throw::ordinary, Outcome::logsAndGoesOn, "Set WebView2 compositing policy"},
      {"WebView2", Throw::cancellation, Outcome::abortsCancelled, ""},
      {"Steam fixes", Throw::ordinary, Outcome::logsAndGoesOn, "Apply Steam compatibility fixes"},
      {"Steam fixes", Throw::cancellation, Outcome::logsAndGoesOn, "Apply Steam compatibility fixes"},
      {"fonts", Throw::ordinary, Outcome::goesOnSilently, ""},
      {"fonts", Throw::cancellation, Outcome::goesOnSilently, ""},
      {"DirectX", Throw::ordinary, Outcome::aborts, ""},
      {"migration", Throw::ordinary, Outcome::aborts, ""},
      {"routes", Throw::ordinary, Outcome::aborts, ""},
      {"records", Throw::ordinary, Outcome::aborts, ""},
  };
  const auto all = allPreparationStepNames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + (c.failure == Throw::cancellation ? " cancelled" : " failing"));
    // Created anew for each row, because the check below expects exactly one line or none.
    kelmar::testing::LogLines log;
    RecordingPreparation recording;
    recording.failing = c.step;
    recording.failure = c.failure;
    // Kept for later, so the steps that ran can be checked before the exception's type is
    // examined.
    std::exception_ptr thrown;
    try {
      recording.run();
    } catch (...) {
      thrown = std::current_exception();
    }
    const bool aborts = c.outcome == Outcome::aborts || c.outcome == Outcome::abortsUnrecovered ||
                        c.outcome == Outcome::abortsCancelled;
    if (aborts) {
      ASSERT_TRUE(thrown);
      EXPECT_EQ(recording.ran.back(), c.step);
      // The failing step must be the last one run and none before it may be missing. For "plans",
      // at index 4, that makes five entries.
      EXPECT_EQ(recording.ran.size(), size_t(std::find(all.begin(), all.end(), c.step) - all.begin() + 1));
      // Rethrown to sort it by type. The specific errors are caught before std::runtime_error so
      // that a broader handler cannot take them first. Each handler then compares with the row's
      // outcome, so an exception of the wrong kind fails the check instead of passing as just any
      // abort.
      try {
        std::rethrow_exception(thrown);
      } catch (const kelmar::graphics::prefix::LegacyGraphicsMigrationError& error) {
        EXPECT_EQ(c.outcome, Outcome::abortsUnrecovered);
        EXPECT_EQ(error.kase(), kelmar::graphics::prefix::LegacyGraphicsMigrationError::Case::launchJournalUnrecovered);
      } catch (const kelmar::CancellationError&) {
        EXPECT_EQ(c.outcome, Outcome::abortsCancelled);
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(c.outcome, Outcome::aborts);
        // The step's own message has to arrive unchanged, which shows that the sequence did not
        // wrap or replace the exception.
        EXPECT_EQ(std::string(error.what()), "stand-in failure of " + c.step);
      }
    } else {
      EXPECT_FALSE(thrown);
      // Going on means the full list, including the failing step, which recorded its name before
      // it threw.
      EXPECT_EQ(recording.ran, all);
    }
    if (c.label.empty()) {
      EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      // Only the label and the separator are fixed; the text after them depends on the exception.
      EXPECT_TRUE(log.lines().front().starts_with(c.label + " failed: ")) << log.lines().front();
    }
  }
}

// The standard steps reach their owners, and leave what the sequence logs to it: each
// row makes its owner fail through the application's own files.
TEST(LaunchPreparationSequence, StandardStepsCallTheirOwners) {
  namespace fs = std::filesystem;
  // One row per step under test: what to plant on disk, and how to recognise the failure it must
  // cause.
  struct Case {
    std::string step;
    fs::path planted;  // a file the owner cannot get past: a folder when `folder`
    bool folder;
    std::function<void(const std::exception_ptr&)> expectFailure;
  };
  // Checks the exact error code, since just any exception could also come from a cause unrelated
  // to the pending journal.
  const auto recipeJournalPending = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const kelmar::recipes::CompatibilityRecipeError& failure) {
      EXPECT_EQ(failure.recipeCode(), kelmar::recipes::CompatibilityRecipeError::Code::transactionRecoveryFailed);
    } catch (...) {
      ADD_FAILURE() << "another error";
    }
  };
  // Enough where the planted path is unreadable in itself and the kind of error does not matter.
  const auto anyFailure = [](const std::exception_ptr& error) { EXPECT_TRUE(error); };
  const std::vector<Case> cases = {
      // An intent that cannot be read at all.
      {"journal archive", kelmar::launch::LaunchJournalEnvironmentArchive::defaultIntentURL(), true, anyFailure},
      // A pending recipe journal: the retirement refuses to read the manifest.
      {"legacy runtime profiles", kelmar::core::AppPaths::compatibilityRecipeTransactionURL(), false,
       recipeJournalPending},
  };
  const auto standard = LaunchPreparationSteps::standard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    kelmar::testing::TempDir bottle;
    // For a folder row the file is written one level down, so the planted path itself becomes a
    // directory and cannot be read as a document. Otherwise the planted path is a file holding an
    // empty JSON object.
    kelmar::testing::writeFile(c.folder ? c.planted / "x" : c.planted, "{}");
    LaunchPreparation preparation;
    preparation.bottle = "steam";
    preparation.bottleURL = bottle.path();
    kelmar::testing::LogLines log;
    std::exception_ptr thrown;
    // Looks the step up by name in the shared table to get its member pointer, then calls only
    // that one.
    for (const auto& [member, name] : preparationStepMembers()) {
      if (name != c.step) continue;
      try {
        (standard.*member)(preparation);
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    ASSERT_TRUE(thrown);
    c.expectFailure(thrown);
    // The step was called outside the sequence, so any line here would come from the step itself
    // and would show up twice in a real run.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // The planted path belongs to the application's own files and not to the temporary bottle, so
    // it has to be removed before the next row.
    fs::remove_all(c.planted);
  }

  // The archive's failure, through the sequence: one line, and the preparation ends.
  RecordingPreparation recording;
  // Takes the recording steps and puts the real archive step in place of the first. The real one
  // records no name, so an empty `ran` below proves that nothing after it was started.
  auto steps = recording.steps();
  steps.finishJournalArchive = standard.finishJournalArchive;
  const fs::path intent = kelmar::launch::LaunchJournalEnvironmentArchive::defaultIntentURL();
  kelmar::testing::writeFile(intent / "x", "x");
  kelmar::testing::LogLines log;
  // Set by hand because run() would build its own steps and lose the replaced one.
  recording.preparation.runtimeLocator = &recording.locator;
  EXPECT_THROW(kelmar::launch::runLaunchPreparation(recording.preparation, steps),
               kelmar::graphics::prefix::LegacyGraphicsMigrationError);
  EXPECT_EQ(log.count("Finish an interrupted launch journal archive failed: "), 1u);
  // Together with the count above, this shows that the failure line is the only line, not merely
  // present once among others.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(recording.ran.empty());
  // Left in place, the unreadable intent would make the real archive step fail again in a later
  // test.
  fs::remove_all(intent);
}

TEST(LaunchPreparationSequence, ACancellationDuringTheDirectXStepEndsBeforeTheMigration) {
  RecordingPreparation recording;
  recording.hookStep = "DirectX";
  // The step only requests the stop and then returns normally. It is therefore the sequence that
  // has to notice, after the step and before "migration".
  recording.hook = [&] { recording.stopSource.request_stop(); };
  // A stop noticed between steps ends the preparation quietly, unlike a CancellationError thrown
  // from inside a step, which some steps pass on to the caller.
  EXPECT_NO_THROW(recording.run());
  EXPECT_EQ(recording.ran.back(), "DirectX");
  // The cancellation test comes before the last question, which is never asked.
  EXPECT_EQ(recording.questions, 13);
}

// Avoids run(), which always installs a predicate. Reaching "mscoree" at all shows that an unset
// predicate counts as a yes at every earlier question, and stopping there shows that the stop
// token is tested without one.
TEST(LaunchPreparationSequence, WithoutAPredicateThePreparationGoesOnUntilCancelled) {
  RecordingPreparation recording;
  recording.hookStep = "mscoree";
  recording.hook = [&] { recording.stopSource.request_stop(); };
  recording.preparation.bottleURL = "/bottles/steam";
  recording.preparation.runtimeLocator = &recording.locator;
  recording.preparation.stop = recording.stopSource.get_token();
  kelmar::launch::runLaunchPreparation(recording.preparation, recording.steps());
  EXPECT_EQ(recording.ran.back(), "mscoree");
}

// The standard history step reads the run history as a session's start must: a
// document that does not decode is set aside, and the preparation goes on without
// records instead of failing at every start.
TEST(LaunchPreparationStandardSteps, TheHistoryStepSetsAnUndecodableDocumentAside) {
  const fs::path url = kelmar::core::AppPaths::localCompatibilityResultsURL();
  // The JSON breaks off inside the records array, so it cannot be decoded whatever schema is
  // expected.
  kelmar::testing::writeFile(url, "{\"schemaVersion\": 2, \"records\": [");
  LaunchPreparation preparation;
  // One record is put in beforehand, so the empty list checked below shows that the step cleared
  // it and did not merely leave it alone.
  preparation.runRecords.resize(1);
  const auto steps = LaunchPreparationSteps::standard({});
  kelmar::testing::LogLines log;
  ASSERT_NO_THROW(steps.loadRunHistory(preparation));
  EXPECT_TRUE(preparation.runRecords.empty());
  // The document must be gone from its usual place; otherwise the next start would meet the same
  // undecodable file.
  EXPECT_FALSE(fs::exists(url));
  std::vector<fs::path> setAside;
  for (const auto& entry : fs::directory_iterator(url.parent_path())) {
    // Matched by prefix only, because the rest of the name after the marker is chosen when the
    // file is set aside.
    if (entry.path().filename().string().starts_with(url.filename().string() + ".unreadable-"))
      setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  // The content has to survive unchanged, broken as it is: the document is moved out of the way,
  // not rewritten or emptied.
  EXPECT_EQ(kelmar::testing::readFile(setAside.front()), "{\"schemaVersion\": 2, \"records\": [");
  EXPECT_TRUE(log.contains("Set aside unreadable document"));
}

}  // namespace
