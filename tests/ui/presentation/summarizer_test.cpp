// Game summaries: the union of runs and inventory, names, artwork, texts, the status
// rule, durations, run dates across midnight and zones, search, filters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "history/LocalCompatibilityRunRecord.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "support/TestSupport.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {
namespace {

namespace Summarizer = LocalCompatibilitySummarizer;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using library::SteamInstalledGame;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 2026-12-17 12:00:00 UTC.
const Date kNoon = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + hours(12);

// A clean run by default: it lasted ten minutes and exited with 0, which is enough on its own to
// make a game playable. Tests change single fields from there.
LocalCompatibilityRunRecord record(std::uint64_t app, Date startedAt, std::string gameName = {},
                                   std::string executable = "Game.exe", std::string path = {}) {
  LocalCompatibilityRunRecord r;
  r.steamAppID = app;
  r.processID = 100;
  // Made from the app, the process ID and the start, so two records of one app get different IDs
  // as long as their starts differ.
  r.id = std::to_string(app) + "-100-" + std::to_string(startedAt.time_since_epoch().count());
  r.gameName = std::move(gameName);
  r.executableName = executable;
  // An empty path stands for the usual place of a game's own executable, under the Steam library's
  // common folder. Pass a path for a program that lives elsewhere, such as a launcher.
  r.executablePath = path.empty() ? "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\" + executable : path;
  r.startedAt = startedAt;
  // The end and the duration are stored separately and agree here at 600 seconds. A test that
  // changes one should change the other too.
  r.endedAt = startedAt + minutes(10);
  r.durationSeconds = 600;
  r.exitCode = 0;
  return r;
}

SteamInstalledGame installed(std::uint64_t app, std::string name) {
  SteamInstalledGame game;
  game.appID = app;
  game.name = std::move(name);
  return game;
}

graphics::plans::GraphicsBackendPlan plan(std::uint64_t app, std::string name) {
  graphics::plans::GraphicsBackendPlan p;
  p.steamAppID = app;
  p.gameName = std::move(name);
  return p;
}

// Fixes both the clock and the time zone, so date labels come out the same on each machine. The
// clock is a function that returns the captured moment each time it is asked.
RunDateEnvironment at(Date now, const char* zone = "UTC") { return {[now] { return now; }, zone}; }

// Points into the caller's list, so that list must outlive the result. Null means that the app has
// no summary, which is itself a result some checks look for.
const CompatibilityGameSummary* find(const std::vector<CompatibilityGameSummary>& games, std::uint64_t app) {
  for (const auto& game : games) {
    if (game.steamAppID() == app) return &game;
  }
  return nullptr;
}

// Keeps the list's order, so one comparison checks both which games are present and how they are
// sorted.
std::vector<std::uint64_t> ids(const std::vector<CompatibilityGameSummary>& games) {
  std::vector<std::uint64_t> out;
  for (const auto& game : games) out.push_back(game.steamAppID());
  return out;
}

// A game's name comes from the inventory first, then from a plan with a name, then from a record
// of the game's own executable, and last from its app ID. Each app below stops at a different
// point of that path or adds a special case to it.
TEST(LocalCompatibilitySummarizer, SummarisesEveryGameThatRanOrIsInstalled) {
  const std::vector<LocalCompatibilityRunRecord> records = {
      record(10, kNoon - hours(30), "Recorded Name"),  // not installed, no plan
      record(20, kNoon - hours(2), "Ignored"),         // installed
      record(30, kNoon - hours(50), "Plan Wins"),      // not installed, a plan
      // Neither record ran the game's own executable with a name: app 40 gets its number.
      record(40, kNoon - hours(3), "", "Game.exe"),
      record(40, kNoon - hours(4), "Launcher Name", "Launcher.exe", "C:\\Launchers\\Launcher.exe"),
  };
  // Its name is empty on purpose, while a plan and a record for the same app do have names. That
  // shows whether being installed decides the name even when the name is blank.
  SteamInstalledGame twenty = installed(20, "");
  twenty.artwork.headerURL = "/art/20-header.jpg";
  twenty.artwork.iconURL = "/art/20-icon.png";
  const std::vector<SteamInstalledGame> inventory = {twenty, installed(50, "Never Ran"), installed(50, "Duplicate")};
  const std::vector<graphics::plans::GraphicsBackendPlan> plans = {plan(20, "Plan Twenty"), plan(30, "Plan Wins"),
                                                                   plan(10, ""), plan(60, "Plan Only")};
  // App 20 has cached pictures as well as its own from the inventory, to show which win. App 70
  // appears nowhere else, so its picture alone must not create a game.
  const std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork> cached = {
      {10, {"/cache/10-list.jpg", "/cache/10-detail.jpg"}}, {20, {"/cache/20-list.jpg", "/cache/20-detail.jpg"}},
      {70, {"/cache/70-list.jpg", std::nullopt}}};

  const auto games = Summarizer::games(records, inventory, plans, cached, at(kNoon));
  // The five are apps 10, 20, 30 and 40 from the records and app 50 from the inventory. The check
  // is fatal because the lines below look the games up and use them directly.
  ASSERT_EQ(games.size(), 5u) << "plan-only and artwork-only apps make no summary";
  EXPECT_EQ(find(games, 60), nullptr);
  EXPECT_EQ(find(games, 70), nullptr);

  const auto& ten = *find(games, 10);
  EXPECT_EQ(ten.id(), "steam-10");
  EXPECT_EQ(ten.name(), "Recorded Name") << "an empty plan name is skipped";
  // Without inventory artwork the cache is used: its list picture for the list and its detail
  // picture for the detail view.
  EXPECT_EQ(ten.artworkURL(), std::optional<std::filesystem::path>("/cache/10-list.jpg"));
  EXPECT_EQ(ten.detailArtworkURL(), std::optional<std::filesystem::path>("/cache/10-detail.jpg"));
  // 30 hours before noon on the 17th is 06:00 on the 16th.
  EXPECT_EQ(ten.latestRunSummary(), "Yesterday 06:00");
  EXPECT_EQ(ten.runCountSummary(), "1 run");
  EXPECT_FALSE(ten.installedGame());
  ASSERT_TRUE(ten.backendPlan());

  const auto& twentyGame = *find(games, 20);
  EXPECT_EQ(twentyGame.name(), "") << "an installed game's empty name is kept";
  // The inventory's own artwork wins over the cached files. The icon serves the list and the
  // header serves the detail view.
  EXPECT_EQ(twentyGame.artworkURL(), std::optional<std::filesystem::path>("/art/20-icon.png"));
  EXPECT_EQ(twentyGame.detailArtworkURL(), std::optional<std::filesystem::path>("/art/20-header.jpg"));
  EXPECT_EQ(twentyGame.latestRunSummary(), "Today 10:00");
  EXPECT_EQ(twentyGame.installedGame(), std::optional(twenty));

  EXPECT_EQ(find(games, 30)->name(), "Plan Wins");
  // 50 hours before noon on the 17th is 10:00 on the 15th. Older than yesterday, it is shown as a
  // date without a time.
  EXPECT_EQ(find(games, 30)->latestRunSummary(), "2026-12-15");
  // One record is of the game's executable but has no name, and the other has a name but belongs
  // to a launcher outside the game's folder. Neither may name the game, so its number is used.
  // Both still count as runs.
  EXPECT_EQ(find(games, 40)->name(), "Steam App 40");
  EXPECT_EQ(find(games, 40)->runCountSummary(), "2 runs");

  const auto& fifty = *find(games, 50);
  EXPECT_EQ(fifty.name(), "Never Ran") << "a repeated app ID takes its first entry";
  EXPECT_EQ(fifty.status(), CompatibilityStatus::untested);
  EXPECT_EQ(fifty.runCountSummary(), "0 runs");
  EXPECT_EQ(fifty.latestRunSummary(), "Not run");
  EXPECT_FALSE(fifty.lastRunAt());
  EXPECT_FALSE(fifty.artworkURL());

  std::vector<std::string> names;
  for (const auto& game : games) names.push_back(game.name());
  // The empty name sorts first, ahead of the letters. The result is already in order, so a caller
  // doesn't need to sort it again.
  EXPECT_EQ(names, (std::vector<std::string>{"", "Never Ran", "Plan Wins", "Recorded Name", "Steam App 40"}));
}

// The records are mixed on purpose: another app's record lies between those of app 1, and the
// dates are out of order. Grouping by app and sorting by date both have to happen.
TEST(LocalCompatibilitySummarizer, RunsAreTheGroupersSessionsNewestFirst) {
  const std::vector<LocalCompatibilityRunRecord> records = {record(1, kNoon - hours(5)), record(2, kNoon - hours(1)),
                                                            record(1, kNoon - hours(1)), record(1, kNoon - hours(9))};
  const auto games = Summarizer::games(records, {}, {}, {}, at(kNoon));
  const auto& one = *find(games, 1);
  ASSERT_EQ(one.runs().size(), 3u);
  EXPECT_EQ(one.runs().front().startedAt, kNoon - hours(1));
  EXPECT_EQ(one.runs().back().startedAt, kNoon - hours(9));
  EXPECT_EQ(one.lastRunAt(), std::optional(kNoon - hours(1)));
  // Passing the grouper just this app's three records must give the same sessions, so the summary
  // adds no grouping rules of its own. The record left out belongs to app 2.
  EXPECT_EQ(one.runs(), history::LocalCompatibilityRunSessionGrouper::sessions({records[0], records[2], records[3]}));
}

// Here digits are compared as characters, so "Game 10" comes before "Game 9" because 1 is less
// than 9. The Library's name orders read numbers by value instead and are applied separately.
TEST(LocalCompatibilitySummarizer, GamesAreOrderedByNameIgnoringCaseWithoutNumericOrder) {
  const auto games = Summarizer::games(
      {}, {installed(1, "Game 9"), installed(2, "Beta"), installed(3, "alpha"), installed(4, "Game 10")}, {}, {});
  std::vector<std::string> names;
  for (const auto& game : games) names.push_back(game.name());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Game 10", "Game 9"}));
}

// App 6 comes from a record and a plan, and apps 3 and 9 from the inventory, so the tie is broken
// by app ID wherever a game came from. Ignoring case, the three names are equal and give 3, 6, 9;
// beta follows despite its lower ID.
TEST(LocalCompatibilitySummarizer, NamesThatCompareEqualAreOrderedByAppID) {
  const auto games = Summarizer::games({record(6, kNoon, "Alpha")},
                                       {installed(9, "ALPHA"), installed(1, "beta"), installed(3, "alpha")},
                                       {plan(6, "Alpha")}, {});
  EXPECT_EQ(ids(games), (std::vector<std::uint64_t>{3, 6, 9, 1}));
}

// ---- Status --------------------------------------------------------------------------

LocalCompatibilityRunSession session(std::optional<double> duration, bool ended = true) {
  LocalCompatibilityRunSession s;
  // The sessions from these helpers all start at the same moment, so a status that depends on the
  // newest session must take it from the place in the list, where the first is the newest.
  s.startedAt = kNoon;
  s.durationSeconds = duration;
  // The end is cut to whole seconds while the duration keeps its fraction: 299.9 gives an end
  // after 299 seconds. The thresholds below rely on the duration for that reason.
  if (ended) s.endedAt = kNoon + seconds(static_cast<long>(duration.value_or(0)));
  // The record always lasts ten minutes, whatever the session's duration. A session of 299.9
  // seconds still misses the 300-second mark, so the session's figure is what counts.
  auto r = record(1, kNoon);
  s.records = {r};
  return s;
}

// A session with a single record, which exited with -5. Its duration can be long, which shows that
// time played doesn't make up for a failure.
LocalCompatibilityRunSession failed(double duration) {
  auto s = session(duration);
  s.records.front().exitCode = -5;
  return s;
}

// Two records that disagree: the log evidence of the first says no window was shown, and the
// second has no evidence at all. That mix is what leads to a warning.
LocalCompatibilityRunSession partlyUnknown(double duration) {
  auto s = session(duration);
  s.records.front().logEvidence = history::SteamGameLogEvidence{};
  s.records.front().logEvidence->showedWindow = false;
  s.records.push_back(record(1, kNoon + seconds(1)));
  return s;
}

// The same missing window as above but with a single record, so nothing contradicts it. Such a
// session is judged by its duration like a clean one.
LocalCompatibilityRunSession noWindow(double duration) {
  auto s = session(duration);
  s.records.front().logEvidence = history::SteamGameLogEvidence{};
  s.records.front().logEvidence->showedWindow = false;
  return s;
}

// A session whose Epic overlay crashed while the game ran on.
LocalCompatibilityRunSession overlayCrash(double duration, bool ended) {
  auto s = session(duration, ended);
  // The game's own record has no end, whether or not the session has one, so the overlay's record
  // is the only one that ended.
  s.records.front().endedAt.reset();
  // The overlay lives outside the game's folder. Its exit with -5 must be set aside and not
  // counted as a failure of the game, or both overlay rows would expect attention.
  auto overlay = record(1, kNoon + seconds(5), "", "EOSOverlayRenderer-Win64-Shipping.exe",
                        "C:\\Program Files (x86)\\Epic Games\\Epic Online Services\\EOSOverlayRenderer-Win64-Shipping.exe");
  overlay.exitCode = -5;
  overlay.endedAt = kNoon + seconds(10);
  s.records.push_back(overlay);
  return s;
}

// The newest session is looked at first: a failure gives attention, and partly unknown evidence
// gives a warning. Otherwise one session of at least 300 seconds or two of at least 60 seconds
// make the game playable, and anything less leaves it tested. Older failures and doubts don't
// lower the result, but they don't count as clean sessions either.
TEST(LocalCompatibilitySummarizer, StatusRuleStepsAndThresholds) {
  struct Case {
    const char* what;
    // Newest first. Sessions that count towards the pair needn't be next to each other: 60, 10,
    // failed, 60 is still playable. A session without an end can be one of the pair, but on its
    // own it stays tested even when its duration is 3000 seconds, as the overlay rows show.
    std::vector<LocalCompatibilityRunSession> sessions;
    CompatibilityStatus expected;
  } cases[] = {
      {"no sessions", {}, CompatibilityStatus::untested},
      {"one clean session of 300 s", {session(300)}, CompatibilityStatus::playable},
      {"one clean session of 299.9 s", {session(299.9)}, CompatibilityStatus::tested},
      {"two clean sessions of 60 s", {session(60), session(60)}, CompatibilityStatus::playable},
      {"two clean sessions of 59.9 s", {session(59.9), session(59.9)}, CompatibilityStatus::tested},
      {"two unended sessions without duration", {session(std::nullopt, false), session(std::nullopt, false)},
       CompatibilityStatus::playable},
      {"one unended session without duration", {session(std::nullopt, false)}, CompatibilityStatus::tested},
      {"failed newest over long clean ones", {failed(10), session(3000), session(3000)}, CompatibilityStatus::attention},
      {"failed older under a clean newest of 10 minutes", {session(600), failed(10)}, CompatibilityStatus::playable},
      {"newest partly unknown", {partlyUnknown(3000)}, CompatibilityStatus::warning},
      {"older partly unknown does not count", {session(100), partlyUnknown(3000)}, CompatibilityStatus::tested},
      {"no window alone is judged by duration", {noWindow(300)}, CompatibilityStatus::playable},
      {"set-aside overlay crash, end unrecorded", {overlayCrash(3000, false)}, CompatibilityStatus::tested},
      {"set-aside overlay crash, end recorded", {overlayCrash(3000, true)}, CompatibilityStatus::playable},
      {"a failed session only", {failed(3000)}, CompatibilityStatus::attention},
      {"old failures do not make clean", {session(10), failed(3000), failed(3000)}, CompatibilityStatus::tested},
      {"two steady sessions apart", {session(60), session(10), failed(3000), session(60)}, CompatibilityStatus::playable},
      {"one steady session among short ones", {session(59), session(60), session(30)}, CompatibilityStatus::tested},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Summarizer::gameStatus(c.sessions, std::nullopt), c.expected) << c.what;
    // A graphics plan says how a game should run, not how it did, so adding one must leave each
    // result the same.
    EXPECT_EQ(Summarizer::gameStatus(c.sessions, plan(1, "Any")), c.expected) << c.what << " (with a plan)";
  }
}

// ---- Durations and dates -------------------------------------------------------------

TEST(LocalCompatibilitySummarizer, DurationLabels) {
  // Seconds are rounded before they are split: 59.5 becomes 60 and reads "1m 0s", and 3599.5
  // becomes one hour. From an hour up the seconds are dropped, and hours are never turned into
  // days, so 94,000 seconds is 26 hours and 6 minutes. Negative values and NaN read as zero.
  // Infinity and 1e300 stop at the largest 64-bit count of seconds, 9,223,372,036,854,775,807,
  // which gives the long hour figure and 30 minutes.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, "In progress"},
      {0.0, "0s"},
      {59.4, "59s"},
      {59.5, "1m 0s"},
      {60.0, "1m 0s"},
      {3599.0, "59m 59s"},
      {3599.5, "1h 0m"},
      {3600.0, "1h 0m"},
      {3661.0, "1h 1m"},
      {94000.0, "26h 6m"},
      {-0.4, "0s"},
      {-12.0, "0s"},
      {-0.5, "0s"},
      {std::numeric_limits<double>::quiet_NaN(), "0s"},
      {-std::numeric_limits<double>::infinity(), "0s"},
      {std::numeric_limits<double>::infinity(), "2562047788015215h 30m"},
      {1e300, "2562047788015215h 30m"},
  };
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(Summarizer::durationLabel(seconds), expected) << (seconds ? std::to_string(*seconds) : "absent");
  }
}

// Today and yesterday are calendar days in the given zone, not spans of 24 hours. 23:50 is
// yesterday when seen 15 minutes later at 00:05, while a run 50 hours back gets its date. A day in
// the future also gets its plain date, without a word for tomorrow.
TEST(LocalCompatibilitySummarizer, RunDateLabelsAcrossMidnightAndZones) {
  using std::chrono::sys_days;
  using std::chrono::year;
  const Date justAfterMidnight = sys_days{year{2026} / 12 / 17} + minutes(5);  // 00:05 UTC
  struct Case {
    const char* what;
    Date date;
    Date now;
    // The same two instants give different words by zone. Tokyo is nine hours ahead, so they are
    // 08:50 and 09:05 on one day. New York is five hours behind in December, so they are 18:50 and
    // 19:05 on the day before, also one day.
    const char* zone;
    const char* expected;
  } cases[] = {
      {"today", sys_days{year{2026} / 12 / 17} + hours(9) + minutes(5), kNoon, "UTC", "Today 09:05"},
      {"yesterday late", sys_days{year{2026} / 12 / 16} + hours(23) + minutes(59), kNoon, "UTC", "Yesterday 23:59"},
      {"two days ago", sys_days{year{2026} / 12 / 15} + hours(23), kNoon, "UTC", "2026-12-15"},
      {"tomorrow", sys_days{year{2026} / 12 / 18} + hours(1), kNoon, "UTC", "2026-12-18"},
      {"across midnight", sys_days{year{2026} / 12 / 16} + hours(23) + minutes(50), justAfterMidnight, "UTC",
       "Yesterday 23:50"},
      {"the same instants in Tokyo are one day", sys_days{year{2026} / 12 / 16} + hours(23) + minutes(50),
       justAfterMidnight, "Asia/Tokyo", "Today 08:50"},
      {"in New York midnight has not come", sys_days{year{2026} / 12 / 16} + hours(23) + minutes(50),
       justAfterMidnight, "America/New_York", "Today 18:50"},
      {"New York's yesterday", sys_days{year{2026} / 12 / 16} + hours(4), justAfterMidnight, "America/New_York",
       "Yesterday 23:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Summarizer::relativeRunDateLabel(c.date, at(c.now, c.zone)), c.expected) << c.what;
  }
}

// The texts ICU's own date formatter writes for the fixed POSIX patterns, in the zone.
std::string formatted(Date date, const char* pattern, const char* zone) {
  // ICU calls do nothing once this holds an error, so one check at the end covers the steps that
  // take it.
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale("en_US_POSIX"), status);
  // The formatter takes ownership of the zone, so it must not be deleted here.
  format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  icu::UnicodeString text;
  // ICU counts time in milliseconds as a double. The conversion keeps the part below a millisecond
  // as a fraction instead of cutting it off, which matters for the instants just before midnight.
  format.format(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count(), text);
  std::string out;
  text.toUTF8String(out);
  // On an error the text is one that no label can equal, so the comparison fails visibly instead
  // of matching an empty string.
  return U_SUCCESS(status) ? out : "(no formatter)";
}

// Checks the labels against ICU as an independent source, for 1,042 instants in each of eight
// zones. The labels may be produced in a different way, as long as the texts stay the same.
TEST(LocalCompatibilitySummarizer, RunDatesAreTheFormattersTextsInEveryZone) {
  using std::chrono::sys_days;
  using std::chrono::year;
  using std::chrono::nanoseconds;
  // Zones of half- and quarter-hour offsets, of either hemisphere's summer time, a day
  // ahead of UTC, and a summer time of half an hour.
  const char* zones[] = {"UTC",           "America/New_York", "Europe/London",       "Asia/Kathmandu",
                         "America/St_Johns", "Australia/Lord_Howe", "Pacific/Kiritimati", "America/Santiago"};
  std::vector<Date> dates;
  // Every few hours through summer time's changes of a year, off the hour.
  const Date spring = sys_days{year{2026} / 3 / 1};
  // Covers 300 days, from March into late December, and so the clock changes of both spring and
  // autumn. Seven shares no factor with 24, so the steps move through each hour of the day instead
  // of returning to the same few.
  for (int step = 0; step < 24 * 300; step += 7) dates.push_back(spring + hours(step) + minutes(step % 60));
  // A nanosecond either side of midnight, of the minute and of the millisecond.
  for (const Date instant : std::initializer_list<Date>{sys_days{year{2026} / 12 / 17},
                                                        sys_days{year{2026} / 6 / 30} + minutes(1439)}) {
    // The last offset, 999,999 ns, is still inside the first millisecond. An instant 1 ns before
    // midnight must stay on the previous day, which fails if the time is rounded to milliseconds
    // or cut towards zero before 1970.
    for (const auto delta : {nanoseconds(-1), nanoseconds(0), nanoseconds(1), nanoseconds(999'999)}) {
      dates.push_back(instant + delta);
    }
  }
  // Before 1970 and the first and last instants a date holds.
  for (const Date instant : std::initializer_list<Date>{sys_days{year{1969} / 12 / 31} + hours(23),
                                                        sys_days{year{1678} / 3 / 1} + hours(1), Date::min(),
                                                        sys_days{year{2262} / 4 / 10} + hours(20), Date::max()}) {
    // The first and last values sit at the limits of a 64-bit count of nanoseconds, so adding a
    // zone's offset directly to such a count could overflow.
    dates.push_back(instant);
  }
  // None of the dates falls on this day or the day before it, in any of the zones, so each label
  // has to be the plain date.
  const Date longAgo = sys_days{year{1700} / 1 / 1};
  for (const char* zone : zones) {
    for (const Date date : dates) {
      const std::string when = std::to_string(date.time_since_epoch().count()) + " ns in " + zone;
      // A fatal check ends the test at the first mismatch, which avoids thousands of messages when
      // one rule is wrong. The count and the zone in the message are enough to repeat the case.
      ASSERT_EQ(Summarizer::relativeRunDateLabel(date, at(longAgo, zone)), formatted(date, "yyyy-MM-dd", zone))
          << when;
      // Using the instant as its own present puts both in the same day, so the label takes its
      // "Today" form and the time of day gets tested.
      ASSERT_EQ(Summarizer::relativeRunDateLabel(date, at(date, zone)), "Today " + formatted(date, "HH:mm", zone))
          << when;
    }
  }
}

TEST(LocalCompatibilitySummarizer, RunDatesUseTheDefaultZoneAndClockUnlessGiven) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  // ICU remembers its default zone once it has been asked for, so changing the environment
  // variable alone might come too late. The new default lasts for the rest of the process, so a
  // test that checks a date label should pass its own zone.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  const Date now = std::chrono::system_clock::now();
  // The expected text names the zone and the moment outright, so the call below must reach the
  // same label through the defaults alone.
  const std::string expected = Summarizer::relativeRunDateLabel(now, at(now, "Asia/Tokyo"));
  EXPECT_EQ(Summarizer::relativeRunDateLabel(now), expected);
  EXPECT_TRUE(expected.starts_with("Today ")) << expected;
}

// ---- Search and filters --------------------------------------------------------------

TEST(LocalCompatibilitySummarizer, SearchTestsNameAppIDFolderAndRecordNames) {
  // The folder's name differs from the game's name, so a search for "portalfolder" can succeed
  // only through the folder.
  auto folder = installed(1620, "Portal");
  folder.installDir = "PortalFolder";
  const std::vector<LocalCompatibilityRunRecord> records = {
      record(900, kNoon - hours(1), "Recorded Title", "HelperTool.exe",
             "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SecretPath\\HelperTool.exe"),
      record(620, kNoon - hours(2)),
  };
  // The records go with the games by app ID: 620 is both installed and run, while 900 has only its
  // record.
  const auto games = Summarizer::games(records, {installed(620, "Steamworld Dig"), folder, installed(7, "Zed")}, {}, {});
  // Checked first because the searches below expect matches in this order: Portal, Recorded Title,
  // Steamworld Dig, Zed.
  ASSERT_EQ(ids(games), (std::vector<std::uint64_t>{1620, 900, 620, 7}));
  // Blank queries keep the whole list, and spaces around a word are ignored. App IDs match by
  // part, so "62" finds both 1620 and 620. Executable names are searched but their paths are not:
  // "secretpath" finds nothing, and "STEAM" finds only the game with that word in its name,
  // although the records' paths contain it too.
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"   \n\t", {1620, 900, 620, 7}},
      {"", {1620, 900, 620, 7}},
      {"STEAM", {620}},
      {"  steamworld  ", {620}},
      {"62", {1620, 620}},
      {"portalfolder", {1620}},
      {"recorded", {900}},
      {"helpertool", {900}},
      {"secretpath", {}},
      {"game.exe", {620}},
      {"nothing", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(Summarizer::search(games, query)), expected) << '"' << query << '"';
  }
}

TEST(LocalCompatibilitySummarizer, SearchFoldsCaseBeyondASCII) {
  const auto games = Summarizer::games({}, {installed(1, "ÉCOLE Straße"), installed(2, "Ecole")}, {}, {});
  // Case is ignored but the accent is not, so the plain Ecole isn't found.
  EXPECT_EQ(ids(Summarizer::search(games, "école")), std::vector<std::uint64_t>{1});
  // Needs full case folding, in which ß becomes ss. Lowercasing the letters one by one would leave
  // "strasse" and "straße" different.
  EXPECT_EQ(ids(Summarizer::search(games, "STRASSE")), std::vector<std::uint64_t>{1});
}

// Builds one game for each of the five statuses from raw records, so the path from record to
// session to status to filter is tested as a whole.
TEST(LocalCompatibilitySummarizer, FiltersKeepTheirStatusesInOrder) {
  auto failedRecord = record(3, kNoon - hours(3));
  failedRecord.exitCode = -5;
  auto shortRecord = record(2, kNoon - hours(2));
  // 30 seconds is under both thresholds, so one such session leaves the game tested. The end is
  // moved as well, to agree with the duration.
  shortRecord.durationSeconds = 30;
  shortRecord.endedAt = shortRecord.startedAt + seconds(30);
  auto partly = record(4, kNoon - hours(4));
  partly.logEvidence = history::SteamGameLogEvidence{};
  partly.logEvidence->showedWindow = false;
  // A second process of the same app, started a second later and without log evidence. It joins
  // the first in one session, and the two together give the warning status.
  auto partlyOther = record(4, kNoon - hours(4) + seconds(1));
  partlyOther.processID = 101;
  const auto games = Summarizer::games({record(1, kNoon - hours(1)), shortRecord, failedRecord, partly, partlyOther},
                                       {installed(1, "A"), installed(2, "B"), installed(3, "C"), installed(4, "D"),
                                        installed(5, "E")},
                                       {}, {});
  ASSERT_EQ(ids(games), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(games[0].status(), CompatibilityStatus::playable);
  EXPECT_EQ(games[1].status(), CompatibilityStatus::tested);
  EXPECT_EQ(games[2].status(), CompatibilityStatus::attention);
  EXPECT_EQ(games[3].status(), CompatibilityStatus::warning);
  EXPECT_EQ(games[4].status(), CompatibilityStatus::untested);
  // The filters are wider than the statuses of the same names: playable also takes in tested
  // games, and attention also takes in those with a warning.
  const std::pair<CompatibilityFilter, std::vector<std::uint64_t>> cases[] = {
      {CompatibilityFilter::all, {1, 2, 3, 4, 5}},
      {CompatibilityFilter::playable, {1, 2}},
      {CompatibilityFilter::attention, {3, 4}},
      {CompatibilityFilter::untested, {5}},
  };
  for (const auto& [filter, expected] : cases) {
    // The query is a single space, which counts as no search, so just the filter is at work.
    EXPECT_EQ(ids(Summarizer::filteredGames(games, filter, " ")), expected) << CompatibilityFilters::rawValue(filter);
  }
  // Filter and search both have to match. The filter leaves apps 3 and 4, named C and D, and "d"
  // keeps the second.
  EXPECT_EQ(ids(Summarizer::filteredGames(games, CompatibilityFilter::attention, "d")), std::vector<std::uint64_t>{4});
}

// A game without flags counts as installed, and otherwise the value 4 must be set. The extra flag
// 0x2 is tolerated beside it, while 0x800 and 0x100000 rule the game out; 0 and 2 fail for lack of
// the 4.
TEST(LocalCompatibilitySummarizer, FullyInstalledAppIDs) {
  auto flags = [](std::uint64_t app, std::optional<std::int64_t> value) {
    auto game = installed(app, "x");
    game.stateFlags = value;
    return game;
  };
  EXPECT_EQ(Summarizer::fullyInstalledAppIDs({flags(1, std::nullopt), flags(2, 4), flags(3, 4 | 0x2), flags(4, 4 | 0x100000),
                                              flags(5, 0), flags(6, 2), flags(7, 4 | 0x800)}),
            (std::set<std::uint64_t>{1, 2, 3}));
}

TEST(CompatibilityGameSummary, EqualityComparesTheFieldsNotTheSearchCache) {
  const auto a = Summarizer::games({}, {installed(1, "Same")}, {}, {});
  const auto b = Summarizer::games({}, {installed(1, "Same")}, {}, {});
  (void)a.front().searchTexts();
  // The search texts were requested on the first list alone and their result thrown away, so the
  // two lists differ in whether that call was made. They must still compare equal.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Summarizer::games({}, {installed(1, "Other")}, {}, {}));
  // The name and status are the same here. The plan alone has to make the summaries different, or
  // a view that compares them would miss the change.
  EXPECT_NE(a, Summarizer::games({}, {installed(1, "Same")}, {plan(1, "Plan")}, {}));
}

}  // namespace
}  // namespace kelmar::ui
