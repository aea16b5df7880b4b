// The recipe presentations of a library, computed on every library change while Steam
// runs: 200 installed games, 50 of them with a launch-option recipe, two Steam
// accounts, warm, against reading the same files once with cat (goal: at most 1.0).
// Each timed answer must present the 50 recipes the catalog holds, each active with its
// arguments, for the games they were written for.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: foreign-signature
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/compatibility/CompatibilityRecipePresentations.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/RecipeCatalogFixtures.h"

namespace fs = std::filesystem;
using namespace kelmar;

namespace {

constexpr int kGames = 200;
constexpr int kRecipes = 50;
fs::path gRoot;
std::vector<library::SteamInstalledGame> gInventory;
std::optional<recipes::testing::SigningKey> gKey;

fs::path bottle() { return gRoot / "bottles/steam"; }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void generate() {
  gKey.emplace();
  auto catalog = recipes::testing::catalogJSON(3, "2026-03-01T00:00:00Z", "2099-01-01T00:00:00Z");
  recipes::CompatibilityRecipeManagedManifest manifest;
  std::string apps;
  for (int i = 0; i < kGames; ++i) {
    library::SteamInstalledGame game;
    game.appID = 1000 + i;
    game.name = "Game " + std::to_string(i);
    gInventory.push_back(game);
    apps += "    \"" + std::to_string(game.appID) + "\"\n    {\n     \"LaunchOptions\" \"-novid\"\n    }\n";
  }
  for (int i = 0; i < kRecipes; ++i) {
    const std::string appID = std::to_string(1000 + i * (kGames / kRecipes));
    catalog["recipes"].push_back(recipes::testing::recipeJSON(
        "r-" + appID, appID, {{{"type", "steam.launch_options.ensure"}, {"arguments", {"-dx11"}}}}));
    for (const std::string user : {"111", "222"}) {
      recipes::CompatibilityRecipeManagedEntry entry;
      entry.appID = std::stoull(appID);
      entry.steamUserID = user;
      entry.recipeIDs = {"r-" + appID};
      entry.catalogRevision = 3;
      entry.ensuredArguments = {"-dx11"};
      manifest.entries.push_back(entry);
    }
  }
  const recipes::CompatibilityRecipeCatalogStore store(gRoot / "catalog");
  // A catalog signed by another key than the one it is verified with, as a tampered one
  // is: nothing of it may be presented.
  std::optional<recipes::testing::SigningKey> foreign;
  if (kelmar::bench::spoiled("foreign-signature")) foreign.emplace();
  recipes::testing::cache(store, recipes::testing::signedEnvelope(foreign ? *foreign : *gKey, catalog));
  write(gRoot / "recipes/managed.json", recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
  for (const char* user : {"111", "222"}) {
    write(bottle() / "drive_c/Program Files (x86)/Steam/userdata" / user / "config/localconfig.vdf",
          "\"UserLocalConfigStore\"\n{\n \"Software\"\n {\n  \"Valve\"\n  {\n   \"Steam\"\n   {\n    \"apps\"\n    {\n" + apps +
              "    }\n   }\n  }\n }\n}\n");
  }
}

// What the fixture was made to give: each of the 50 games with a recipe, and no other,
// presented active with the recipe's arguments, which the manifest records as ensured.
bool presentedAsMade(const app::compatibility::CompatibilityRecipeViewModel::Presentations& presented) {
  std::vector<std::uint64_t> apps, expectedApps;
  for (int i = 0; i < kRecipes; ++i) expectedApps.push_back(1000 + i * (kGames / kRecipes));
  bool asMade = true;
  for (const auto& [app, presentation] : presented) {
    apps.push_back(app);
    asMade = asMade && presentation.state == ui::CompatibilityRecipePresentation::State::active &&
             presentation.arguments == std::vector<std::string>{"-dx11"};
  }
  return kelmar::bench::expectAnswer("recipes presented", presented.size(), std::size_t{kRecipes}) &&
         kelmar::bench::expectHolds("the presented games are the 50 with a recipe", apps == expectedApps) &&
         kelmar::bench::expectHolds("every recipe is presented active with its arguments", asMade);
}

void BM_Presentations(benchmark::State& state) {
  const recipes::CompatibilityRecipeExecutor executor(gRoot / "recipes/managed.json", gRoot / "recipes/backups",
                                                      gRoot / "recipes/pending-transaction.json");
  const recipes::CompatibilityRecipeCatalogStore store(gRoot / "catalog");
  const auto verifier = recipes::testing::verifierFor(*gKey);
  const app::compatibility::CompatibilityRecipeViewModel::PresentationSources sources{
      gRoot / "backend-plans.json", gRoot / "local-results.json", gRoot / "runtime", std::nullopt};
  auto run = [&] {
    return app::compatibility::CompatibilityRecipeViewModel::presentations(
        gInventory, bottle(), std::chrono::system_clock::now(), verifier, store, executor, false, sources);
  };
  auto presented = run();  // warm
  for (auto _ : state) {
    presented = run();
    benchmark::DoNotOptimize(presented);
    state.PauseTiming();
    if (!presentedAsMade(presented)) {
      state.SkipWithError("the presentations are not the recipes the catalog holds");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_Cat(benchmark::State& state) {
  const std::string command = "cd '" + gRoot.string() + "' && find . -type f -print0 | xargs -0 cat > /dev/null";
  if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  gRoot = fs::temp_directory_path() / ("kelmar-presentations-bench-" + std::to_string(::getpid()));
  generate();
  benchmark::RegisterBenchmark("presentations/warm", BM_Presentations)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("cat/warm", BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratioGoal("Recipe presentations of " + std::to_string(kGames) + " games with " + std::to_string(kRecipes) +
                          " recipes, warm",
                      "presentations/warm", "cat/warm", 1.0);
  fs::remove_all(gRoot);
  benchmark::Shutdown();
  return kelmar::bench::goalsStatus();
}
