// The Library's game summaries over 2,000 installed games with 20,000 run records.
// Rebuild: LocalCompatibilitySummarizer::games against its unavoidable core, the
// records grouped by app ID in a hash map and the 2,000 names sorted with the same
// collator (goal: at most 3, on the median of KELMAR_BENCH_ROUNDS rounds, 15 by default,
// that alternate the two sides, each timing five rebuilds). Keystroke: over warm summaries, filteredGames and the
// default sort with a query that matches nothing (so every field is tested) and one
// that matches half, against a plain loop that tests the same fields with
// std::string::find on case-folded copies made once, then the same sort (goal: at
// most 2, and under 5 ms a keystroke, since the Library re-runs it on every one).
// Each side's answer is checked against the one the library was made to give: every
// game summarised with all its records, no game for the first query and every other
// one for the second.
// KELMAR_BENCH_GAMES sets the number of games (2,000; 10 records each).
// Spoiled in bench.spoiled_checks: records-lost KELMAR_BENCH_GAMES=200
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "base/Text.h"
#include "library/SteamLibraryInventory.h"
#include "ui/presentation/LibraryPresentation.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace {

namespace Summarizer = kelmar::ui::LocalCompatibilitySummarizer;
using kelmar::history::LocalCompatibilityRunRecord;
using kelmar::library::SteamInstalledGame;
using kelmar::ui::CompatibilityFilter;
using kelmar::ui::CompatibilityGameSummary;
using kelmar::ui::LibrarySortOrder;

constexpr double kRebuildGoal = 3;
constexpr double kKeystrokeGoal = 2;
constexpr double kKeystrokeBudgetMs = 5;
constexpr size_t kRecordsPerGame = 10;

std::vector<LocalCompatibilityRunRecord> gRecords;
std::vector<SteamInstalledGame> gInventory;
std::vector<kelmar::graphics::plans::GraphicsBackendPlan> gPlans;
std::vector<CompatibilityGameSummary> gSummaries;
const kelmar::ui::RunDateEnvironment gDates{[] { return kelmar::ui::Date(std::chrono::hours(490'000)); }, "UTC"};

const char* const kWords[] = {"Crimson", "Echo",  "Hollow", "Iron",   "Lantern", "Nova",  "Orbit", "Quartz",
                              "Rune",    "Saga",  "Tide",   "Umbral", "Vector",  "Willow", "Zenith", "Åsgard"};

std::string gameName(size_t i) {
  // Half the names hold "Even", so one query matches half the games.
  return std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + (i % 2 ? " Odd " : " Even ") +
         std::to_string(i);
}

void makeLibrary(size_t games) {
  const auto base = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  for (size_t i = 0; i < games; ++i) {
    SteamInstalledGame game;
    game.appID = 1000 + i;
    game.name = gameName(i);
    game.installDir = "Folder" + std::to_string(i);
    game.artwork.capsuleURL = "/art/" + std::to_string(i) + ".jpg";
    gInventory.push_back(game);
    if (i % 5 == 0) {
      kelmar::graphics::plans::GraphicsBackendPlan plan;
      plan.steamAppID = game.appID;
      plan.gameName = game.name;
      gPlans.push_back(plan);
    }
    for (size_t r = 0; r < kRecordsPerGame; ++r) {
      LocalCompatibilityRunRecord record;
      record.steamAppID = game.appID;
      record.processID = static_cast<std::int64_t>(100 + r);
      record.gameName = game.name;
      record.executableName = r % 2 ? "Launcher.exe" : "Game" + std::to_string(i) + ".exe";
      record.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + *game.installDir + "\\" +
                              record.executableName;
      // Sessions hours apart, interleaved across games as a real history is.
      record.startedAt = base + std::chrono::minutes(static_cast<long>((r * games + i) * 7));
      record.endedAt = record.startedAt + std::chrono::minutes(3);
      record.durationSeconds = 180;
      record.exitCode = 0;
      record.id = std::to_string(game.appID) + "-" + std::to_string(record.processID);
      gRecords.push_back(record);
    }
  }
}

size_t gGames = 0;

// The summaries of the library as made: one per game, holding all its records. False,
// with the check failed, when they are not.
bool checkSummaries(const std::vector<CompatibilityGameSummary>& games, const char* side) {
  size_t records = 0;
  for (const auto& game : games)
    for (const auto& session : game.runs()) records += session.records.size();
  return kelmar::bench::expectAnswer(std::string(side) + ": games summarised", games.size(), gGames) &&
         kelmar::bench::expectAnswer(std::string(side) + ": records summarised", records, gGames * kRecordsPerGame);
}

// What a query shows: none of the games for one that matches nothing, the "Even" half
// for the other.
void checkShown(size_t shown, const char* query, const char* side) {
  const size_t expected = std::string(query) == "EVEN" ? (gGames + 1) / 2 : 0;
  kelmar::bench::expectAnswer(std::string(side) + ": games shown for \"" + query + "\"", shown, expected);
}

// Each round of the rebuild's comparison times this many rebuilds of each side.
constexpr int kRebuildsPerRound = 5;

std::optional<double> timedGames() {
  std::vector<CompatibilityGameSummary> games;
  const auto seconds = kelmar::bench::secondsOf([&] {
    for (int i = 0; i < kRebuildsPerRound; ++i) {
      games = Summarizer::games(gRecords, gInventory, gPlans, {}, gDates);
      benchmark::DoNotOptimize(games);
    }
    return true;
  });
  if (!checkSummaries(games, "games()")) return std::nullopt;
  return seconds;
}

std::optional<double> timedCore() {
  return kelmar::bench::secondsOf([] {
    for (int i = 0; i < kRebuildsPerRound; ++i) {
      std::unordered_map<std::uint64_t, std::vector<LocalCompatibilityRunRecord>> byApp;
      for (const auto& record : gRecords) byApp[record.steamAppID].push_back(record);
      std::vector<std::string> names;
      names.reserve(gInventory.size());
      for (const auto& game : gInventory) names.push_back(game.name);
      std::sort(names.begin(), names.end(), kelmar::library::localizedCaseInsensitiveLess);
      benchmark::DoNotOptimize(byApp);
      benchmark::DoNotOptimize(names);
    }
    return true;
  });
}

void keystroke(benchmark::State& state, const char* query) {
  size_t count = 0;
  for (auto _ : state) {
    auto shown = kelmar::ui::LibrarySortOrders::sorted(LibrarySortOrder::recentFirst,
                                                      Summarizer::filteredGames(gSummaries, CompatibilityFilter::all, query));
    benchmark::DoNotOptimize(shown);
    count = shown.size();
  }
  checkShown(count, query, "filteredGames");
}

// The same fields of each summary, case-folded once before the loop.
std::vector<std::vector<std::string>> gFolded;

void makeFoldedCopies() {
  for (const auto& game : gSummaries) {
    std::vector<std::string> fields = {kelmar::Text::caseFolded(game.name()), std::to_string(game.steamAppID())};
    if (game.installedGame() && game.installedGame()->installDir) {
      fields.push_back(kelmar::Text::caseFolded(*game.installedGame()->installDir));
    }
    for (const auto& session : game.runs()) {
      for (const auto& record : session.records) {
        fields.push_back(kelmar::Text::caseFolded(record.gameName));
        fields.push_back(kelmar::Text::caseFolded(record.executableName));
      }
    }
    gFolded.push_back(std::move(fields));
  }
}

void plainKeystroke(benchmark::State& state, const char* query) {
  const std::string folded = kelmar::Text::caseFolded(query);
  size_t count = 0;
  for (auto _ : state) {
    std::vector<CompatibilityGameSummary> found;
    for (size_t i = 0; i < gSummaries.size(); ++i) {
      for (const auto& field : gFolded[i]) {
        if (field.find(folded) != std::string::npos) {
          found.push_back(gSummaries[i]);
          break;
        }
      }
    }
    auto shown = kelmar::ui::LibrarySortOrders::sorted(LibrarySortOrder::recentFirst, std::move(found));
    benchmark::DoNotOptimize(shown);
    count = shown.size();
  }
  checkShown(count, query, "the plain loop");
}

}  // namespace

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t games = configured && *configured ? std::strtoul(configured, nullptr, 10) : 2000;
  gGames = games;
  makeLibrary(games);
  // Records lost on the way, as a history store that drops some would lose them.
  if (kelmar::bench::spoiled("records-lost")) gRecords.resize(gRecords.size() / 2);
  gSummaries = Summarizer::games(gRecords, gInventory, gPlans, {}, gDates);
  for (const auto& summary : gSummaries) (void)summary.searchTexts();  // warm, as after the first keystroke
  makeFoldedCopies();
  std::printf("library: %zu games, %zu run records\n", gInventory.size(), gRecords.size());

  benchmark::RegisterBenchmark("keystroke/none", keystroke, "zzqx")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("keystroke/none_plain", plainKeystroke, "zzqx")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("keystroke/half", keystroke, "EVEN")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("keystroke/half_plain", plainKeystroke, "EVEN")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string size = std::to_string(games) + " games";
  const double none = reporter.printRatio("keystroke matching nothing on " + size, "keystroke/none", "keystroke/none_plain");
  const double half = reporter.printRatio("keystroke matching half on " + size, "keystroke/half", "keystroke/half_plain");
  const double worstMs = std::max(reporter.seconds("keystroke/none"), reporter.seconds("keystroke/half")) * 1e3;
  // The rebuild against its core alternates, each round starting with the other side,
  // and is judged on the median of the rounds' ratios.
  (void)timedGames();
  (void)timedCore();
  kelmar::bench::alternatingRatioGoal("games() on " + size + " against its core", kelmar::bench::rounds(15), timedGames,
                                      timedCore, kRebuildGoal);
  kelmar::bench::goal("keystroke matching nothing on " + size + " against the plain loop", none, kKeystrokeGoal);
  kelmar::bench::goal("keystroke matching half on " + size + " against the plain loop", half, kKeystrokeGoal);
  kelmar::bench::goal("slowest keystroke on " + size, worstMs, kKeystrokeBudgetMs, "ms");
  return kelmar::bench::goalsStatus();
}
