/*
 * Tests the per-prefix record of when MSync was switched on or off, kept as a JSON history in the
 * prefix folder. prepareSession compares the wanted mode with the last recorded one, stops a
 * running server if they differ, and only then appends an entry. The other readers work on that
 * same history: one gives the current mode, one the environment value, and runMode the mode in
 * force at a given moment. Through all of them, "off" and "unknown" are kept apart, since a
 * missing file means off while an unreadable one means unknown. The last tests cover the patch set
 * comparison that decides whether a runtime has the fixes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/MSyncMode.h"
#include "core/WineError.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace MSyncMode = kelmar::core::MSyncMode;
using kelmar::core::WineError;
using kelmar::core::HighResolutionRunMode;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Entry = MSyncMode::State::Entry;

namespace {

// Builds an Instant from the number used in the state file. The offset added here is taken off
// again on saving, so at(10.5) is stored as 10.5.
MSyncMode::Instant at(double referenceSeconds) {
  return MSyncMode::Instant(std::chrono::duration<double>(referenceSeconds + 978307200.0));
}

class MSyncModeTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Built from `temp`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path prefix = temp / "prefix";
  int stops = 0;
  // Stands for a server that stops at once; `stops` tells how often prepareSession asked for it.
  std::function<void(std::stop_token)> countingStop = [this](std::stop_token) { ++stops; };

  void SetUp() override { fs::create_directories(prefix); }
  fs::path file() const { return prefix / ".kelmar-msync.json"; }
  // Parses the raw file without loadState, so a test can check the stored numbers themselves.
  nlohmann::json stored() const { return nlohmann::json::parse(readFile(file())); }
};

}  // namespace

TEST_F(MSyncModeTest, StateFileIsCompactSortedReferenceSeconds) {
  MSyncMode::saveState({{Entry{at(10.5), true}, Entry{at(20), std::nullopt}}}, prefix);
  // An entry of unknown mode leaves the "enabled" key out altogether; it is not written as null.
  EXPECT_EQ(readFile(file()), R"({"history":[{"at":10.5,"enabled":true},{"at":20}]})");
  EXPECT_EQ(MSyncMode::loadState(prefix).history, (std::vector<Entry>{{at(10.5), true}, {at(20), std::nullopt}}));
}

TEST_F(MSyncModeTest, ReadingsOfMissingEmptyAndBrokenState) {
  // With no file there is nothing to doubt: the history is empty and the mode is off, not unknown.
  EXPECT_TRUE(MSyncMode::loadState(prefix).history.empty());
  EXPECT_EQ(MSyncMode::sessionEnabled(prefix), false);

  // `session` has three answers: on, off, or nullopt when the state can't be read. `environment`
  // has two, and unreadable state falls to "0" there.
  struct Case {
    std::string text;
    std::optional<bool> session;
    std::string environment;
  };
  // The last entry decides, and one without a mode reads as off. An entry without "at", or a file
  // without "history", makes the whole state unreadable, not just that part of it.
  for (const Case& c : std::vector<Case>{{R"({"history":[]})", false, "0"},
                                          {R"({"history":[{"at":1,"enabled":true}]})", true, "1"},
                                          {R"({"history":[{"at":1,"enabled":true},{"at":2}]})", false, "0"},
                                          {R"({"history":[{"at":1,"enabled":false}]})", false, "0"},
                                          {R"({"history":[{"enabled":true}]})", std::nullopt, "0"},
                                          {R"({"entries":[]})", std::nullopt, "0"},
                                          {"not json", std::nullopt, "0"}}) {
    SCOPED_TRACE(c.text);
    writeFile(file(), c.text);
    EXPECT_EQ(MSyncMode::sessionEnabled(prefix), c.session);
    EXPECT_EQ(MSyncMode::environmentValue(prefix), c.environment);
  }
}

TEST_F(MSyncModeTest, SteamPrefixReadouts) {
  const fs::path steam = MSyncMode::steamPrefixURL();
  EXPECT_EQ(steam, kelmar::core::AppPaths::bottlesDir() / "steam");
  EXPECT_EQ(MSyncMode::historyInSteamPrefix(), std::vector<Entry>{});
  EXPECT_EQ(MSyncMode::recordedInSteamPrefix(), false);
  EXPECT_FALSE(MSyncMode::lastEnabledInSteamPrefix());

  writeFile(steam / ".kelmar-msync.json", "{");
  EXPECT_EQ(MSyncMode::historyInSteamPrefix(), std::nullopt);
  EXPECT_EQ(MSyncMode::recordedInSteamPrefix(), std::nullopt);
  // Unreadable state counts as enabled here, the opposite of environmentValue, which answers "0"
  // for a broken file.
  EXPECT_TRUE(MSyncMode::lastEnabledInSteamPrefix());
}

TEST_F(MSyncModeTest, PreferenceIsTheUserDefault) {
  // Holds only while nothing has set this default to true.
  EXPECT_FALSE(MSyncMode::isPreferred());
  kelmar::platform::UserDefaults::standard().set("kelmar.msyncMode", true);
  EXPECT_TRUE(MSyncMode::isPreferred());
}

TEST_F(MSyncModeTest, UnchangedModeStopsNothingAndWritesNothing) {
  // The missing file already reads as off, so asking for off is no change, even though the third
  // argument says a server is running.
  MSyncMode::prepareSession(false, prefix, true, at(5), countingStop);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(fs::exists(file()));

  writeFile(file(), R"({"history":[{"at":1}]})");  // unknown reads as off
  MSyncMode::prepareSession(false, prefix, true, at(5), countingStop);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(readFile(file()), R"({"history":[{"at":1}]})");
}

TEST_F(MSyncModeTest, ChangeStopsTheServerThenAppends) {
  // From off (no file) to on is a change: the server is stopped once and the entry carries the
  // instant passed in.
  MSyncMode::prepareSession(true, prefix, true, at(5), countingStop);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(MSyncMode::loadState(prefix).history, (std::vector<Entry>{{at(5), true}}));

  // The mode changes again, so the entry is still appended; only the stop is left out.
  MSyncMode::prepareSession(false, prefix, false, at(6), countingStop);  // no server: nothing to stop
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(MSyncMode::loadState(prefix).history, (std::vector<Entry>{{at(5), true}, {at(6), false}}));
}

TEST_F(MSyncModeTest, UnreadableStateAlwaysChangesAndMarksThePastUnknown) {
  writeFile(file(), "garbage");
  // Off is asked for, but the mode in force can't be read, so this counts as a change and the
  // server is stopped.
  MSyncMode::prepareSession(false, prefix, true, at(7), countingStop);
  EXPECT_EQ(stops, 1);
  const auto history = MSyncMode::loadState(prefix).history;
  ASSERT_EQ(history.size(), 2u);
  // The unreadable text is replaced by a fresh history. Its first entry marks the time before the
  // new one as unknown; without it, moments before the first entry would read as off.
  EXPECT_EQ(history[0], (Entry{MSyncMode::distantPast(), std::nullopt}));
  EXPECT_EQ(history[1], (Entry{at(7), false}));
  EXPECT_EQ(stored()["history"][0], nlohmann::json({{"at", -63114076800.0}}));
  // This moment lies between the marker and at(7), so the marker answers.
  EXPECT_EQ(MSyncMode::runMode(at(-1e9), history), HighResolutionRunMode::unknown);
}

TEST_F(MSyncModeTest, HistoryKeepsTheNewest200) {
  MSyncMode::State state;
  // Even numbers are on and odd ones off, so the newest entry, 199, is off and asking for on below
  // is a change.
  for (int i = 0; i < 200; ++i) state.history.push_back({at(i), i % 2 == 0});
  MSyncMode::saveState(state, prefix);
  MSyncMode::prepareSession(true, prefix, false, at(500), countingStop);  // last entry (199) is off
  const auto history = MSyncMode::loadState(prefix).history;
  // The new entry makes 201, so the oldest, at(0), is dropped and at(1) becomes the first.
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front().at, at(1));
  EXPECT_EQ(history.back(), (Entry{at(500), true}));
}

TEST_F(MSyncModeTest, ServerThatWillNotStopBlocksTheChange) {
  writeFile(file(), R"({"history":[{"at":1,"enabled":false}]})");
  // This particular error is what prepareSession turns into its own Failure with a text for the
  // user.
  auto refusing = [](std::stop_token) { throw WineError::serverStopFailed(1); };
  try {
    MSyncMode::prepareSession(true, prefix, true, at(5), refusing);
    FAIL() << "no failure";
  } catch (const MSyncMode::Failure& failure) {
    EXPECT_EQ(failure, MSyncMode::Failure::serverStillRunning());
    EXPECT_EQ(failure.description(),
              "Kelmar couldn't stop the previous Steam session to change MSync mode, so Steam didn't start. Quit "
              "Kelmar, open it again, then start Steam.");
  }
  // The stop comes before the save, so a failed stop leaves the history as it was and the next
  // attempt still sees a change to make.
  EXPECT_EQ(readFile(file()), R"({"history":[{"at":1,"enabled":false}]})");

  // Cancelled while stopping: the cancellation, not the server failure.
  std::stop_source source;
  // Stop is requested before the call, so both causes are present at once: the cancelled token and
  // the server error from `refusing`.
  source.request_stop();
  EXPECT_THROW(MSyncMode::prepareSession(true, prefix, true, at(5), refusing, source.get_token()),
               kelmar::CancellationError);

  // Other errors pass on unchanged.
  auto broken = [](std::stop_token) { throw WineError::processFailedToStart("no wineserver"); };
  try {
    MSyncMode::prepareSession(true, prefix, true, at(5), broken);
    FAIL() << "no failure";
  } catch (const WineError& error) {
    EXPECT_EQ(error, WineError::processFailedToStart("no wineserver"));
  }
  EXPECT_EQ(readFile(file()), R"({"history":[{"at":1,"enabled":false}]})");
}

TEST(MSyncModeRunMode, ModeInForceAtAMoment) {
  // An entry holds from its own moment until the next one: 20 already reads as unknown and 29.9
  // still does, while 30 reads as off. Before the first entry the mode is off.
  const std::vector<Entry> history{{at(10), true}, {at(20), std::nullopt}, {at(30), false}};
  struct Case {
    double moment;
    HighResolutionRunMode expected;
  };
  for (const Case& c : std::vector<Case>{{5, HighResolutionRunMode::off},
                                         {10, HighResolutionRunMode::on},
                                         {15, HighResolutionRunMode::on},
                                         {20, HighResolutionRunMode::unknown},
                                         {29.9, HighResolutionRunMode::unknown},
                                         {30, HighResolutionRunMode::off},
                                         {1e9, HighResolutionRunMode::off}}) {
    EXPECT_EQ(MSyncMode::runMode(at(c.moment), history), c.expected) << c.moment;
  }
  // No readable history gives unknown; a readable but empty one gives off.
  EXPECT_EQ(MSyncMode::runMode(at(1), std::nullopt), HighResolutionRunMode::unknown);
  EXPECT_EQ(MSyncMode::runMode(at(1), std::vector<Entry>{}), HighResolutionRunMode::off);
}

TEST(MSyncModePatchSet, ComparesNumbersOfTheSameBase) {
  struct Case {
    const char* identifier;
    const char* minimum;
    bool expected;
  };
  // The identifier splits at its last dot. The text before it must match exactly, including case,
  // and the rest is compared as a number, so 7 is below 10 although "7" sorts after "10" as text.
  // A sign is accepted. A blank, a trailing letter, a missing number or one too large to hold
  // makes the answer false, on either side of the comparison.
  for (const Case& c : std::vector<Case>{
           {"cx26.3-wine11.0-kelmar.25", "cx26.3-wine11.0-kelmar.25", true},
           {"cx26.3-wine11.0-kelmar.26", "cx26.3-wine11.0-kelmar.25", true},
           {"cx26.3-wine11.0-kelmar.24", "cx26.3-wine11.0-kelmar.25", false},
           {"base.7", "base.10", false},
           {"base.100", "base.25", true},
           {"base.+30", "base.25", true},
           {"base.-1", "base.-2", true},
           {"base.", "base.1", false},
           {"base", "base", false},
           {"base.1x", "base.1", false},
           {"base. 1", "base.1", false},
           {"base.99999999999999999999", "base.1", false},
           {"Base.30", "base.25", false},
           {"cx26.3-wine11.0-other.30", "cx26.3-wine11.0-kelmar.25", false},
           {"base.30", "base.", false},
       }) {
    EXPECT_EQ(MSyncMode::patchSetIsAtLeast(c.identifier, c.minimum), c.expected) << c.identifier << " vs " << c.minimum;
  }
}

TEST(MSyncModePatchSet, RuntimeManifestDecides) {
  TempDir temp;
  struct Case {
    std::optional<std::string> manifest;
    bool expected;
  };
  // The id is read from winePatchSet.id in manifest.json, and 25 is enough where 24 is not. A
  // missing file, broken JSON or a value of the wrong type counts as a runtime without the fixes.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false},
           {R"({"winePatchSet":{"id":"cx26.3-wine11.0-kelmar.25"},"other":1})", true},
           {R"({"winePatchSet":{"id":"cx26.3-wine11.0-kelmar.24"}})", false},
           {R"({"winePatchSet":{"id":25}})", false},
           {R"({"winePatchSet":"cx26.3-wine11.0-kelmar.25"})", false},
           {R"(["winePatchSet"])", false},
           {"{broken", false},
       }) {
    // Each row starts from an empty folder, so the row without a manifest can't find one left by
    // another.
    fs::remove_all(temp / "root");
    fs::create_directories(temp / "root");
    if (c.manifest) writeFile(temp / "root" / "manifest.json", *c.manifest);
    EXPECT_EQ(MSyncMode::runtimeHasFixes(temp / "root"), c.expected) << c.manifest.value_or("<none>");
  }
}
