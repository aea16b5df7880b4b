#include "ui/presentation/LocalCompatibilitySummarizer.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/Text.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "localization/L10n.h"
#include "ui/presentation/DisplayNames.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace fs = std::filesystem;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using library::SteamInstalledGame;
using graphics::plans::GraphicsBackendPlan;
namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;

// ---- The summary -------------------------------------------------------------------

CompatibilityGameSummary::CompatibilityGameSummary(std::uint64_t steamAppID, std::string name,
                                                   CompatibilityStatus status, std::string runCountSummary,
                                                   std::string latestRunSummary,
                                                   std::optional<SteamInstalledGame> installedGame,
                                                   std::vector<LocalCompatibilityRunSession> runs,
                                                   std::optional<fs::path> artworkURL,
                                                   std::optional<fs::path> detailArtworkURL,
                                                   std::optional<GraphicsBackendPlan> backendPlan)
    : CompatibilityGameSummary(SharingRuns{}, steamAppID, std::move(name), status, std::move(runCountSummary),
                               std::move(latestRunSummary), std::move(installedGame),
                               std::make_shared<const std::vector<LocalCompatibilityRunSession>>(std::move(runs)),
                               std::move(artworkURL), std::move(detailArtworkURL), std::move(backendPlan)) {}

CompatibilityGameSummary::CompatibilityGameSummary(SharingRuns, std::uint64_t steamAppID, std::string name,
                                                   CompatibilityStatus status, std::string runCountSummary,
                                                   std::string latestRunSummary,
                                                   std::optional<SteamInstalledGame> installedGame, SharedRuns runs,
                                                   std::optional<fs::path> artworkURL,
                                                   std::optional<fs::path> detailArtworkURL,
                                                   std::optional<GraphicsBackendPlan> backendPlan) {
  auto fields = std::make_shared<Fields>();
  fields->id = "steam-" + std::to_string(steamAppID);
  fields->steamAppID = steamAppID;
  fields->name = std::move(name);
  fields->status = status;
  fields->runCountSummary = std::move(runCountSummary);
  fields->latestRunSummary = std::move(latestRunSummary);
  fields->installedGame = std::move(installedGame);
  fields->runs = std::move(runs);
  fields->artworkURL = std::move(artworkURL);
  fields->detailArtworkURL = std::move(detailArtworkURL);
  fields->backendPlan = std::move(backendPlan);
  fields_ = std::move(fields);
}

std::optional<Date> CompatibilityGameSummary::lastRunAt() const {
  if (fields_->runs->empty()) return std::nullopt;
  return fields_->runs->front().startedAt;
}

const std::vector<std::string>& CompatibilityGameSummary::searchTexts() const {
  const Fields& f = *fields_;
  std::call_once(f.searchTextsMade, [&f] {
    std::vector<std::string> texts;
    texts.push_back(Text::caseFolded(f.name));
    texts.push_back(std::to_string(f.steamAppID));
    if (f.installedGame && f.installedGame->installDir) texts.push_back(Text::caseFolded(*f.installedGame->installDir));
    // Records of one game mostly repeat their names; each distinct text is kept once.
    std::vector<std::string_view> seen;
    auto add = [&](const std::string& text) {
      if (std::find(seen.begin(), seen.end(), text) != seen.end()) return;
      seen.push_back(text);
      texts.push_back(Text::caseFolded(text));
    };
    for (const auto& session : *f.runs) {
      for (const auto& record : session.records) {
        add(record.gameName);
        add(record.executableName);
      }
    }
    f.searchTexts = std::move(texts);
  });
  return f.searchTexts;
}

bool CompatibilityGameSummary::operator==(const CompatibilityGameSummary& other) const {
  if (fields_ == other.fields_) return true;
  const Fields& a = *fields_;
  const Fields& b = *other.fields_;
  return a.id == b.id && a.steamAppID == b.steamAppID && a.name == b.name && a.status == b.status &&
         a.runCountSummary == b.runCountSummary && a.latestRunSummary == b.latestRunSummary &&
         a.installedGame == b.installedGame && (a.runs == b.runs || *a.runs == *b.runs) && a.artworkURL == b.artworkURL &&
         a.detailArtworkURL == b.detailArtworkURL && a.backendPlan == b.backendPlan;
}

namespace LocalCompatibilitySummarizer {

namespace {

// ---- Run dates ---------------------------------------------------------------------

// One Gregorian calendar in the environment's zone, made once per call of `games` (a
// calendar costs far more to make than to read). The texts are the fixed POSIX
// patterns "HH:mm" and "yyyy-MM-dd", written from the fields of the local day.
class RunDateLabeler {
 public:
  explicit RunDateLabeler(const RunDateEnvironment& environment) {
    std::unique_ptr<icu::TimeZone> zone(
        environment.timeZoneID
            ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*environment.timeZoneID))
            : icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    if (zone) calendar_ = std::make_unique<icu::GregorianCalendar>(*zone, status);
    if (U_FAILURE(status)) calendar_.reset();
    const Date now = environment.now ? environment.now() : std::chrono::system_clock::now();
    if (auto fields = read(now)) today_ = fields->julianDay;
    todayWord_ = L10n::tr("Today");
    yesterdayWord_ = L10n::tr("Yesterday");
  }

  std::string label(Date date) const {
    const auto fields = read(date);
    if (!fields) return {};
    const bool today = today_ && fields->julianDay == *today_;
    if (today || (today_ && fields->julianDay == *today_ - 1)) {
      std::string text = today ? todayWord_ : yesterdayWord_;
      text += ' ';
      appendDigits(text, fields->hour, 2);
      text += ':';
      appendDigits(text, fields->minute, 2);
      return text;
    }
    std::string text;
    appendDigits(text, fields->year, 4);
    text += '-';
    appendDigits(text, fields->month, 2);
    text += '-';
    appendDigits(text, fields->day, 2);
    return text;
  }

 private:
  struct DayFields {
    int32_t year, month, day, hour, minute, julianDay;
  };

  // Zero-padded to `width`, as "{:0N}" writes it (a minus sign counts toward the width).
  static void appendDigits(std::string& text, int32_t value, size_t width) {
    const std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
    const size_t sign = value < 0 ? 1 : 0;
    if (sign) text += '-';
    if (digits.size() + sign < width) text.append(width - digits.size() - sign, '0');
    text += digits;
  }

  // The instants whose local day is Gregorian and of four-digit years, with a day to
  // spare for any zone's offset: there the fields follow from the zone's offset alone.
  static constexpr double kFirstPlainMillis = -12219292800000.0 + 2 * 86400000.0;  // 1582-10-17 UTC
  static constexpr double kLastPlainMillis = 253402214400000.0;                       // 9999-12-31 UTC
  static constexpr double kDayMillis = 86400000.0;
  static constexpr int32_t kEpochJulianDay = 2440588;

  std::optional<DayFields> read(Date date) const {
    if (!calendar_) return std::nullopt;
    const double millis = std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
    // Reading the calendar's fields computes all of them (weeks, eras and more); the
    // zone's offset and the civil date of the local day are all these texts need, worked
    // out as the calendar works them out.
    if (millis >= kFirstPlainMillis && millis <= kLastPlainMillis) {
      UErrorCode status = U_ZERO_ERROR;
      int32_t rawOffset = 0;
      int32_t dstOffset = 0;
      calendar_->getTimeZone().getOffset(millis, false, rawOffset, dstOffset, status);
      if (U_SUCCESS(status)) {
        const double local = millis + (rawOffset + dstOffset);
        const double days = std::floor(local / kDayMillis);
        const auto inDay = static_cast<int32_t>(local - days * kDayMillis);
        const auto [year, month, day] = civilDate(static_cast<int64_t>(days));
        return DayFields{year, month, day, inDay / 3600000, inDay / 60000 % 60,
                         static_cast<int32_t>(days) + kEpochJulianDay};
      }
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(millis, status);
    DayFields f{calendar_->get(UCAL_YEAR, status),        calendar_->get(UCAL_MONTH, status) + 1,
                calendar_->get(UCAL_DATE, status),        calendar_->get(UCAL_HOUR_OF_DAY, status),
                calendar_->get(UCAL_MINUTE, status),      calendar_->get(UCAL_JULIAN_DAY, status)};
    if (U_FAILURE(status)) return std::nullopt;
    return f;
  }

  // The Gregorian year, month and day of a day counted from 1970-01-01.
  static std::tuple<int32_t, int32_t, int32_t> civilDate(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day)};
  }

  mutable std::unique_ptr<icu::GregorianCalendar> calendar_;
  std::optional<int32_t> today_;
  std::string todayWord_;
  std::string yesterdayWord_;
};

// The run-count texts of one rebuild, each count formatted once: a formatted number
// costs a number formatter, and most games share a handful of counts.
class RunCountTexts {
 public:
  const std::string& text(size_t sessions) {
    auto [entry, added] = texts_.try_emplace(sessions);
    if (added) entry->second = L10n::format("%d runs", {sessions});
    return entry->second;
  }

 private:
  std::unordered_map<size_t, std::string> texts_;
};

// ---- One summary -------------------------------------------------------------------

// The name of the first record, newest session first, that ran the game's own
// executable and has one; null when none has.
const std::string* knownGameName(const std::vector<LocalCompatibilityRunSession>& sessions) {
  for (const auto& session : sessions) {
    for (const auto& record : session.records) {
      if (!record.gameName.empty() && record.ranTheGamesOwnExecutable()) return &record.gameName;
    }
  }
  return nullptr;
}

std::string latestRunSummary(const std::vector<LocalCompatibilityRunSession>& sessions, const RunDateLabeler& dates) {
  if (sessions.empty()) return "Not run";
  return dates.label(sessions.front().startedAt);
}

CompatibilityGameSummary game(std::uint64_t appID, CompatibilityGameSummary::SharedRuns shared,
                              const SteamInstalledGame* installedGame, const GraphicsBackendPlan* plan,
                              const library::CompatibilityArtworkCache::CachedArtwork* cached,
                              const RunDateLabeler& dates, RunCountTexts& runCounts) {
  const std::vector<LocalCompatibilityRunSession>& sessions = *shared;
  // Every list, card and page shows this name; it comes from files anything may write.
  std::string name;
  if (installedGame) {
    name = DisplayNames::singleLine(installedGame->name);
  } else if (plan && !plan->gameName.empty()) {
    name = DisplayNames::singleLine(plan->gameName);
  } else if (const std::string* recorded = knownGameName(sessions)) {
    name = DisplayNames::singleLine(*recorded);
  } else {
    name = DisplayNames::singleLine("Steam App " + std::to_string(appID));
  }
  // Copied straight into place: a plan, like an installed game, holds many strings and
  // paths, each move of them a walk over all.
  std::optional<GraphicsBackendPlan> backendPlan = plan ? std::optional<GraphicsBackendPlan>(*plan) : std::nullopt;
  const CompatibilityStatus status = gameStatus(sessions, backendPlan);

  std::optional<fs::path> artwork = installedGame ? installedGame->artwork.listArtworkURL() : std::nullopt;
  if (!artwork && cached) artwork = cached->list;
  std::optional<fs::path> detailArtwork = installedGame ? installedGame->artwork.detailArtworkURL() : std::nullopt;
  if (!detailArtwork && cached) detailArtwork = cached->detail;

  return CompatibilityGameSummary(
      CompatibilityGameSummary::SharingRuns{}, appID, std::move(name), status, runCounts.text(sessions.size()),
      latestRunSummary(sessions, dates),
      installedGame ? std::optional<SteamInstalledGame>(*installedGame) : std::nullopt, std::move(shared),
      std::move(artwork), std::move(detailArtwork), std::move(backendPlan));
}

// ---- Status ------------------------------------------------------------------------

double durationOf(const LocalCompatibilityRunSession& session) { return session.durationSeconds.value_or(0); }

// An overlay's crash set aside counts against a session whose end is not recorded.
bool isCleanOfOverlayCrash(const LocalCompatibilityRunSession& session) {
  return !Verdicts::hasSetAsideOverlayCrash(session) || session.endedAt.has_value();
}

bool isClean(const LocalCompatibilityRunSession& session) {
  if (Verdicts::hasFailure(session)) return false;
  if (Verdicts::windowVerdict(session) == history::LocalCompatibilitySessionWindowVerdict::partlyUnknown) return false;
  return isCleanOfOverlayCrash(session);
}

// ---- Search ------------------------------------------------------------------------

bool matches(const CompatibilityGameSummary& game, std::string_view foldedQuery) {
  const auto& texts = game.searchTexts();
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(foldedQuery) != std::string::npos; });
}

}  // namespace

std::shared_ptr<const GroupedRuns> groupedRuns(const std::vector<LocalCompatibilityRunRecord>& records) {
  // The grouper orders sessions newest first whatever the apps, so the sessions of all
  // records, split by app in that order, are each app's sessions as the grouper gives
  // them for its records alone; every record is copied once.
  auto allSessions = history::LocalCompatibilityRunSessionGrouper::sessions(records);
  // Each app's list is made at its full size, then filled in that order.
  struct Slot {
    size_t count = 0;
    std::shared_ptr<std::vector<LocalCompatibilityRunSession>> sessions;
  };
  std::unordered_map<std::uint64_t, Slot> slots;
  for (const auto& session : allSessions) ++slots[session.steamAppID].count;
  for (auto& session : allSessions) {
    Slot& slot = slots.find(session.steamAppID)->second;
    if (!slot.sessions) {
      slot.sessions = std::make_shared<std::vector<LocalCompatibilityRunSession>>();
      slot.sessions->reserve(slot.count);
    }
    slot.sessions->push_back(std::move(session));
  }
  auto grouped = std::make_shared<GroupedRuns>();
  grouped->byApp.reserve(slots.size());
  for (auto& [appID, slot] : slots) grouped->byApp.emplace(appID, std::move(slot.sessions));
  return grouped;
}

std::vector<CompatibilityGameSummary> games(
    const std::vector<LocalCompatibilityRunRecord>& records, const std::vector<SteamInstalledGame>& inventory,
    const std::vector<GraphicsBackendPlan>& backendPlans,
    const std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>& cachedArtwork,
    const RunDateEnvironment& environment) {
  return gamesOfRuns(*groupedRuns(records), inventory, backendPlans, cachedArtwork, environment);
}

std::vector<CompatibilityGameSummary> gamesOfRuns(
    const GroupedRuns& runs, const std::vector<SteamInstalledGame>& inventory,
    const std::vector<GraphicsBackendPlan>& backendPlans,
    const std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>& cachedArtwork,
    const RunDateEnvironment& environment) {
  const auto& sessionsByApp = runs.byApp;
  std::unordered_map<std::uint64_t, const SteamInstalledGame*> installedByApp;
  for (const auto& installed : inventory) installedByApp.try_emplace(installed.appID, &installed);
  std::unordered_map<std::uint64_t, const GraphicsBackendPlan*> planByApp;
  for (const auto& plan : backendPlans) planByApp.try_emplace(plan.steamAppID, &plan);

  std::vector<std::uint64_t> appIDs;
  appIDs.reserve(sessionsByApp.size() + installedByApp.size());
  for (const auto& [appID, sessions] : sessionsByApp) appIDs.push_back(appID);
  for (const auto& [appID, installed] : installedByApp) {
    if (!sessionsByApp.contains(appID)) appIDs.push_back(appID);
  }

  const RunDateLabeler dates(environment);
  RunCountTexts runCounts;
  std::vector<CompatibilityGameSummary> summaries;
  summaries.reserve(appIDs.size());
  // The games that never ran share one empty list.
  static const CompatibilityGameSummary::SharedRuns& kNoRuns = *new CompatibilityGameSummary::SharedRuns(std::make_shared<const std::vector<LocalCompatibilityRunSession>>());
  for (const auto appID : appIDs) {
    const auto found = sessionsByApp.find(appID);
    CompatibilityGameSummary::SharedRuns sessions = found == sessionsByApp.end() ? kNoRuns : found->second;
    const auto installed = installedByApp.find(appID);
    const auto plan = planByApp.find(appID);
    const auto cached = cachedArtwork.find(appID);
    summaries.push_back(game(appID, std::move(sessions), installed == installedByApp.end() ? nullptr : installed->second,
                             plan == planByApp.end() ? nullptr : plan->second,
                             cached == cachedArtwork.end() ? nullptr : &cached->second, dates, runCounts));
  }
  // By name in the user's order, then by app ID. Comparing two names costs the collator
  // less than making one name's key: it stops at their first difference.
  std::vector<size_t> order(summaries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&summaries](size_t x, size_t y) {
    const CompatibilityGameSummary& a = summaries[x];
    const CompatibilityGameSummary& b = summaries[y];
    const int byName = library::localizedCaseInsensitiveCompare(a.name(), b.name());
    return byName != 0 ? byName < 0 : a.steamAppID() < b.steamAppID();
  });
  std::vector<CompatibilityGameSummary> sorted;
  sorted.reserve(summaries.size());
  for (const size_t at : order) sorted.push_back(std::move(summaries[at]));
  return sorted;
}

CompatibilityStatus gameStatus(const std::vector<LocalCompatibilityRunSession>& sessions,
                               const std::optional<GraphicsBackendPlan>& /*backendPlan*/) {
  if (sessions.empty()) return CompatibilityStatus::untested;
  const auto& newest = sessions.front();
  if (Verdicts::hasFailure(newest)) return CompatibilityStatus::attention;
  if (Verdicts::windowVerdict(newest) == history::LocalCompatibilitySessionWindowVerdict::partlyUnknown) {
    return CompatibilityStatus::warning;
  }
  // A clean session of five minutes, or two steady clean ones, make the game playable:
  // the second steady one settles it, and a short ended session counts for nothing, so
  // its records need no judging. The newest session has passed the failure and window
  // tests above.
  int steadyCleanSessions = 0;
  for (const auto& session : sessions) {
    const bool isLong = durationOf(session) >= 300;
    const bool steady = !session.endedAt || durationOf(session) >= 60;
    if (!isLong && !steady) continue;
    if (&session == &newest ? !isCleanOfOverlayCrash(session) : !isClean(session)) continue;
    if (isLong || ++steadyCleanSessions >= 2) return CompatibilityStatus::playable;
  }
  return CompatibilityStatus::tested;
}

std::string durationLabel(std::optional<double> seconds) {
  if (!seconds) return "In progress";
  // Halves away from zero; not a number reads as 0, beyond the whole numbers as the
  // largest one.
  const double rounded = std::isnan(*seconds) ? 0 : std::round(*seconds);
  constexpr double kLargest = 9223372036854775807.0;  // 2^63, the first double past int64
  const std::int64_t n = rounded >= kLargest ? std::numeric_limits<std::int64_t>::max()
                         : rounded <= 0      ? 0
                                             : static_cast<std::int64_t>(rounded);
  if (n < 60) return std::to_string(n) + "s";
  if (n < 3600) return std::to_string(n / 60) + "m " + std::to_string(n % 60) + "s";
  return std::to_string(n / 3600) + "h " + std::to_string((n / 60) % 60) + "m";
}

std::string relativeRunDateLabel(Date date, const RunDateEnvironment& environment) {
  return RunDateLabeler(environment).label(date);
}

std::vector<CompatibilityGameSummary> search(const std::vector<CompatibilityGameSummary>& games, std::string_view text) {
  const std::string query = Text::trimmed(text);
  if (query.empty()) return games;
  const std::string folded = Text::caseFolded(query);
  std::vector<CompatibilityGameSummary> found;
  for (const auto& game : games) {
    if (matches(game, folded)) found.push_back(game);
  }
  return found;
}

std::vector<CompatibilityGameSummary> filteredGames(const std::vector<CompatibilityGameSummary>& games,
                                                    CompatibilityFilter filter, std::string_view searchText) {
  std::vector<CompatibilityGameSummary> searched = search(games, searchText);
  if (filter == CompatibilityFilter::all) return searched;
  std::erase_if(searched, [filter](const CompatibilityGameSummary& game) {
    return CompatibilityStatuses::filter(game.status()) != filter;
  });
  return searched;
}

std::set<std::uint64_t> fullyInstalledAppIDs(const std::vector<SteamInstalledGame>& inventory) {
  std::set<std::uint64_t> appIDs;
  for (const auto& game : inventory) {
    if (game.isFullyInstalled()) appIDs.insert(game.appID);
  }
  return appIDs;
}

}  // namespace LocalCompatibilitySummarizer

}  // namespace kelmar::ui
