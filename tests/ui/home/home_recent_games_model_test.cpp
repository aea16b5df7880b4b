// The recent games: the dropping and ordering rules, and the model over real run
// history and plan documents in a temporary folder, its workers run by the test so
// that every step is seen.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "async/MainThread.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "support/RunRecordFixtures.h"
#include "support/TestSupport.h"
#include "ui/home/HomeRecentGamesModel.h"

namespace kelmar::ui {
namespace {

namespace fs = std::filesystem;
using history::LocalCompatibilityRunRecord;
using std::chrono::hours;
using std::chrono::minutes;

// Run times are offsets from this fixed instant, so the expected orders do not depend on the
// clock.
const Date kNoon = kelmar::testing::kRunNoon;

LocalCompatibilityRunRecord record(std::uint64_t app, Date startedAt, std::string gameName) {
  return kelmar::testing::finishedRun(app, startedAt, std::move(gameName));
}

std::vector<std::string> names(const std::vector<CompatibilityGameSummary>& games) {
  std::vector<std::string> out;
  for (const auto& game : games) out.push_back(game.name());
  return out;
}

// Goes through the real summariser, so runs of one app are merged and names filled in before the
// ordering rules see them.
std::vector<CompatibilityGameSummary> summaries(const std::vector<LocalCompatibilityRunRecord>& records,
                                                const std::vector<library::SteamInstalledGame>& inventory = {}) {
  return LocalCompatibilitySummarizer::games(records, inventory, {}, {});
}

TEST(HomeRecentGames, MostRecentKeepsFourNamedPlayedGamesNewestFirst) {
  library::SteamInstalledGame neverRun;
  neverRun.appID = 999;
  neverRun.name = "Installed Only";
  const auto games = summaries(
      {
          record(1, kNoon - hours(5), "Echo"),
          record(2, kNoon - hours(1), "Delta"),
          record(3, kNoon - hours(2), "Charlie"),
          record(3, kNoon - hours(9), "Charlie"),
          record(4, kNoon - hours(3), "Bravo"),
          record(5, kNoon - hours(4), "Alpha"),
          record(6, kNoon, ""),  // unnamed: "Steam App 6"
      },
      {neverRun});
  // The two runs of app 3 merge, which leaves apps 1 to 6 plus the installed app 999.
  ASSERT_EQ(games.size(), 7u);
  // App 6 is the newest but has no real name, and app 999 has no run. Of the five left, aged 1 to
  // 5 hours, Echo is the oldest and falls past the limit of four. Charlie ranks by its run 2 hours
  // back, not the one 9 hours back.
  EXPECT_EQ(names(HomeRecentGamesModel::mostRecent(games)),
            (std::vector<std::string>{"Delta", "Charlie", "Bravo", "Alpha"}));

  // Equal times keep the summariser's order, by name.
  const auto tied = summaries({record(7, kNoon, "Zulu"), record(8, kNoon, "Mike"), record(9, kNoon - hours(1), "Alpha")});
  // Zulu is passed in before Mike, so the tie is not settled by input order. Alpha is an hour
  // older and comes last despite its name.
  EXPECT_EQ(names(HomeRecentGamesModel::mostRecent(tied)), (std::vector<std::string>{"Mike", "Zulu", "Alpha"}));
  EXPECT_TRUE(HomeRecentGamesModel::mostRecent({}).empty());
}

// Wraps the file-backed environment so that background work waits in a queue until a test runs it,
// while document reads and artwork requests are recorded. The wrappers capture the fixture, so a
// test can change its fields after the environment is built.
class RecentGamesModel : public ::testing::Test {
 protected:
  RecentGamesModel() {
    fs::create_directories(temp / "data");
    environment = HomeRecentGamesModel::Environment::files(main, results, plans, temp / "artwork", temp / "bottle");
    environment.runInBackground = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    // The original reader is copied out first: a wrapper that called the environment's own member
    // would call itself.
    const auto read = environment.readDocuments;
    environment.readDocuments = [this, read] {
      ++reads;
      return read();
    };
    environment.storeMissingArtwork = [this](const std::set<std::uint64_t>& ids) {
      artworkRequests.push_back(ids);
      return copies;
    };
  }
  // Runs the workers' jobs and the main thread's answers until nothing is left.
  void settle() {
    // A job can post an answer and an answer can queue a job, so the main thread is drained only
    // once the queue is empty, and the loop ends when that drain finds nothing.
    while (!jobs.empty() || main.drain() > 0) {
      while (!jobs.empty()) {
        // Taken off the queue before it runs, since a job may queue another.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
      }
    }
  }
  void writeHistory(const std::vector<LocalCompatibilityRunRecord>& records) {
    history::LocalCompatibilityStore::save(records, results, kNoon);
  }

  // Declared before the two paths below, whose initialisers use it.
  testing::TempDir temp;
  fs::path results = temp / "data" / "local-results.json";
  fs::path plans = temp / "data" / "backend-plans.json";
  async::RunLoopMainThread main;
  std::deque<std::function<void()>> jobs;
  int reads = 0;
  bool copies = false;
  std::vector<std::set<std::uint64_t>> artworkRequests;
  HomeRecentGamesModel::Environment environment;
};

TEST_F(RecentGamesModel, MissingOrEmptyHistoryGivesNoGames) {
  HomeRecentGamesModel model(environment);
  int sets = 0;
  model.setOnGamesChanged([&] { ++sets; });
  model.refresh();
  // The job is only queued here, so the model stays loading until settle() runs it.
  EXPECT_TRUE(model.isLoading());
  settle();
  EXPECT_FALSE(model.isLoading());
  EXPECT_TRUE(model.games().empty());
  // An empty result is still reported, once.
  EXPECT_EQ(sets, 1);
  EXPECT_TRUE(artworkRequests.empty());

  // Now the file exists but holds no records; before, there was no file.
  writeHistory({});
  model.refresh();
  settle();
  EXPECT_TRUE(model.games().empty());
}

TEST_F(RecentGamesModel, ReadsTheHistoryAndThePlansAndAsksForTheShownGamesArtwork) {
  writeHistory({record(10, kNoon - hours(1), ""), record(20, kNoon, "Portal 2"), record(30, kNoon - hours(2), "")});
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = 10;
  plan.gameName = "Half-Life";
  graphics::plans::GraphicsBackendPlanStore::save({plan}, plans, kNoon);

  HomeRecentGamesModel model(environment);
  model.refresh();
  settle();
  // App 30 has no name anywhere and is left out; app 10 is named by its plan.
  EXPECT_EQ(names(model.games()), (std::vector<std::string>{"Portal 2", "Half-Life"}));
  ASSERT_EQ(artworkRequests.size(), 1u);
  // The set is ordered by id, not by recency, and app 30 is not asked for.
  EXPECT_EQ(artworkRequests[0], (std::set<std::uint64_t>{10, 20}));

  // Plans that cannot be read leave the runs.
  testing::writeFile(plans, "not json");
  model.refresh();
  settle();
  // App 10 had its name only from the plan, so it drops out; Portal 2 is named by its own run.
  EXPECT_EQ(names(model.games()), (std::vector<std::string>{"Portal 2"}));
}

TEST_F(RecentGamesModel, RequestsDuringARebuildFoldIntoOneMore) {
  writeHistory({record(20, kNoon, "Portal 2")});
  HomeRecentGamesModel model(environment);
  model.refresh();
  model.refresh();
  model.refresh();
  model.refresh();
  settle();
  // The first request starts a read, and the three made while it waits share a second one: two
  // reads, not four.
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(model.isLoading());
  // A request after the rebuild starts another.
  model.refresh();
  settle();
  EXPECT_EQ(reads, 3);
}

TEST_F(RecentGamesModel, ARequestDuringTheArtworkStepIsFollowedByARebuild) {
  writeHistory({record(20, kNoon, "Portal 2")});
  HomeRecentGamesModel model(environment);
  model.refresh();
  // The documents' job, then its answer: the artwork job is now waiting.
  jobs.front()();
  jobs.pop_front();
  main.drain();
  ASSERT_EQ(jobs.size(), 1u);
  // Saved after the first read, so Celeste can appear only if the request below causes a second.
  writeHistory({record(20, kNoon, "Portal 2"), record(40, kNoon + hours(1), "Celeste")});
  model.refresh();
  settle();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(names(model.games()), (std::vector<std::string>{"Celeste", "Portal 2"}));
}

TEST_F(RecentGamesModel, GamesAreSetOnceWithoutCopiedArtworkAndTwiceWithIt) {
  writeHistory({record(20, kNoon, "Portal 2")});
  for (const bool copied : {false, true}) {
    copies = copied;
    HomeRecentGamesModel model(environment);
    int sets = 0;
    model.setOnGamesChanged([&] { ++sets; });
    model.refresh();
    settle();
    // The games are set before the artwork step, and again only when that step reports copies.
    EXPECT_EQ(sets, copied ? 2 : 1) << copied;
  }
}

TEST_F(RecentGamesModel, AnswersAfterTheModelIsGoneAreDropped) {
  writeHistory({record(20, kNoon, "Portal 2")});
  {
    HomeRecentGamesModel model(environment);
    model.refresh();
  }
  settle();
  // The queued job outlives the model and still reads the documents, but its answer goes no
  // further, so no artwork is requested.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(artworkRequests.empty());
}

}  // namespace
}  // namespace kelmar::ui
