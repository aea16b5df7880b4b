#pragma once
// One immutable summary per game, the value every list of games and every game's page
// reads, and the rules that build, judge, search and filter the summaries: the union
// of the recorded runs and the installed games, named, judged and dated.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/CompatibilityArtworkCache.h"
#include "library/SteamLibraryInventory.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {

using Date = std::chrono::system_clock::time_point;

class CompatibilityGameSummary {
 public:
  CompatibilityGameSummary(std::uint64_t steamAppID, std::string name, CompatibilityStatus status,
                           std::string runCountSummary, std::string latestRunSummary,
                           std::optional<library::SteamInstalledGame> installedGame,
                           std::vector<history::LocalCompatibilityRunSession> runs,
                           std::optional<std::filesystem::path> artworkURL,
                           std::optional<std::filesystem::path> detailArtworkURL,
                           std::optional<graphics::plans::GraphicsBackendPlan> backendPlan);
  // The same over sessions shared with other summaries of the same records (never null).
  using SharedRuns = std::shared_ptr<const std::vector<history::LocalCompatibilityRunSession>>;
  struct SharingRuns {};
  CompatibilityGameSummary(SharingRuns, std::uint64_t steamAppID, std::string name, CompatibilityStatus status,
                           std::string runCountSummary, std::string latestRunSummary,
                           std::optional<library::SteamInstalledGame> installedGame, SharedRuns runs,
                           std::optional<std::filesystem::path> artworkURL,
                           std::optional<std::filesystem::path> detailArtworkURL,
                           std::optional<graphics::plans::GraphicsBackendPlan> backendPlan);

  // "steam-" and the decimal app ID.
  const std::string& id() const { return fields_->id; }
  std::uint64_t steamAppID() const { return fields_->steamAppID; }
  const std::string& name() const { return fields_->name; }
  CompatibilityStatus status() const { return fields_->status; }
  // Already translated and filled in.
  const std::string& runCountSummary() const { return fields_->runCountSummary; }
  // "Not run" stays English here (views look it up); a date label is already translated.
  const std::string& latestRunSummary() const { return fields_->latestRunSummary; }
  const std::optional<library::SteamInstalledGame>& installedGame() const { return fields_->installedGame; }
  // Newest first, as the run session grouper gives them.
  const std::vector<history::LocalCompatibilityRunSession>& runs() const { return *fields_->runs; }
  const std::optional<std::filesystem::path>& artworkURL() const { return fields_->artworkURL; }
  const std::optional<std::filesystem::path>& detailArtworkURL() const { return fields_->detailArtworkURL; }
  const std::optional<graphics::plans::GraphicsBackendPlan>& backendPlan() const { return fields_->backendPlan; }

  // The start of the newest session; absent when the game never ran.
  std::optional<Date> lastRunAt() const;

  // The case-folded texts a search tests (name, app ID, install folder, each record's
  // game and executable names), made once on first use. Not part of the summary's value.
  const std::vector<std::string>& searchTexts() const;

  // All eleven fields, in order.
  bool operator==(const CompatibilityGameSummary& other) const;

 private:
  struct Fields {
    std::string id;
    std::uint64_t steamAppID = 0;
    std::string name;
    CompatibilityStatus status = CompatibilityStatus::untested;
    std::string runCountSummary;
    std::string latestRunSummary;
    std::optional<library::SteamInstalledGame> installedGame;
    SharedRuns runs;
    std::optional<std::filesystem::path> artworkURL;
    std::optional<std::filesystem::path> detailArtworkURL;
    std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;

    mutable std::once_flag searchTextsMade;
    mutable std::vector<std::string> searchTexts;
  };
  // Shared, never changed: copies of a summary are cheap, so lists of them can be
  // filtered and sorted on every keystroke.
  std::shared_ptr<const Fields> fields_;
};

// What the date texts read of the environment: the current time and the time zone.
struct RunDateEnvironment {
  std::function<Date()> now;             // empty: the system clock
  std::optional<std::string> timeZoneID;  // absent: the system's default zone
};

namespace LocalCompatibilitySummarizer {

// Each app's sessions of one list of records, newest first: the grouping `games` starts
// from, made once for a list and shared by every rebuild over it (grouping copies each
// record into its session). Immutable, so any thread may read it.
struct GroupedRuns {
  std::unordered_map<std::uint64_t, CompatibilityGameSummary::SharedRuns> byApp;
};
std::shared_ptr<const GroupedRuns> groupedRuns(const std::vector<history::LocalCompatibilityRunRecord>& records);

// One summary per app ID that has a run record or is in the inventory, ordered by name
// (localized, case-insensitive; equal names by app ID). An app ID met twice in the
// inventory or among the plans takes its first entry.
std::vector<CompatibilityGameSummary> games(
    const std::vector<history::LocalCompatibilityRunRecord>& records,
    const std::vector<library::SteamInstalledGame>& inventory,
    const std::vector<graphics::plans::GraphicsBackendPlan>& backendPlans,
    const std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>& cachedArtwork,
    const RunDateEnvironment& environment = {});

// `games` over the records' grouping (groupedRuns of them), whose sessions the summaries share.
std::vector<CompatibilityGameSummary> gamesOfRuns(
    const GroupedRuns& runs, const std::vector<library::SteamInstalledGame>& inventory,
    const std::vector<graphics::plans::GraphicsBackendPlan>& backendPlans,
    const std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>& cachedArtwork,
    const RunDateEnvironment& environment = {});

// The status of a game's sessions (newest first). The plan takes no part in the rule.
CompatibilityStatus gameStatus(const std::vector<history::LocalCompatibilityRunSession>& sessions,
                               const std::optional<graphics::plans::GraphicsBackendPlan>& backendPlan);

// "In progress", "59s", "1m 0s", "26h 6m". A duration that is not a number reads as
// 0s; one beyond the largest whole number of seconds as that number.
std::string durationLabel(std::optional<double> seconds);

// "Today 21:07", "Yesterday 23:59", else "2026-12-03" (later days included).
std::string relativeRunDateLabel(Date date, const RunDateEnvironment& environment = {});

// The summaries that match the trimmed text, in their order; all of them for a blank one.
std::vector<CompatibilityGameSummary> search(const std::vector<CompatibilityGameSummary>& games,
                                             std::string_view text);
// The searched summaries that fall under the filter, in their order.
std::vector<CompatibilityGameSummary> filteredGames(const std::vector<CompatibilityGameSummary>& games,
                                                    CompatibilityFilter filter, std::string_view searchText);

std::set<std::uint64_t> fullyInstalledAppIDs(const std::vector<library::SteamInstalledGame>& inventory);

}  // namespace LocalCompatibilitySummarizer

}  // namespace kelmar::ui
