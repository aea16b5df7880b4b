/*
 * Decides whether a game that failed should be started again on WineMetalGL within the same Steam
 * session, and sends that request. The attempt store is the shared record: an attempt is written
 * before anything is sent, then marked not sent if a later check or the request fails, and closed
 * when Steam stops. Whenever the store changes, the plans are derived from it again, so the two
 * files stay in step. Store and request errors are logged here and do not reach the caller.
 */
#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"

#include <exception>
#include <map>
#include <stdexcept>

#include "app/compatibility/CompatibilityInSessionRoute.h"
#include "base/Error.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "steam/SteamAppRequestLog.h"

namespace kelmar::app::compatibility {

namespace {

namespace Recovery = graphics::installers::WineMetalGLRecovery;
namespace Store = graphics::installers::WineMetalGLRecoveryStore;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;
namespace Prefix = graphics::installers::WineMetalGLPrefix;
using graphics::installers::WineMetalGLRecoveryAttempt;
using graphics::plans::GraphicsBackendPlan;

constexpr std::string_view kOperation = "WineMetalGL recovery";

// Plans by app ID, the first of an app counting; none when the file cannot be read.
std::map<std::uint64_t, GraphicsBackendPlan> plansByApp(const Path& plansURL) {
  std::map<std::uint64_t, GraphicsBackendPlan> out;
  try {
    for (auto& plan : PlanStore::load(plansURL)) out.emplace(plan.steamAppID, std::move(plan));
  } catch (const std::exception&) {
  }
  return out;
}

std::string appDetail(std::uint64_t appID) { return "appID=" + std::to_string(appID); }

}  // namespace

UserRegistry standardUserRegistry() {
  return [] { return Prefix::steamPrefixUserRegistry(); };
}

// Runs the cheap refusals first and reads the registry only once there are targets to check.
// Without a registry function the check gets empty text.
bool routeWouldApplyWineMetalGL(const GraphicsBackendPlan& plan, bool helperAnswers, const UserRegistry& userRegistry,
                                Date now) {
  if (!helperAnswers) return false;
  if (!PlanStore::backendIsAutomatic(plan, now)) return false;
  GraphicsBackendPlan pending = plan;
  // Sets the recovery to pending on a copy and derives the backend from that, which shows where
  // the plan would lead during a retry. The caller's plan is not altered.
  pending.wineMetalGLRecovery = graphics::plans::WineMetalGLRecoveryOutcome::pending;
  pending.recommendedBackend = PlanStore::recommendation(pending, now);
  const auto targets = Prefix::targets(pending, now);
  if (targets.empty()) return false;
  return Prefix::canApply(targets, userRegistry ? userRegistry() : std::string());
}

// Marks at most one attempt, the newest of this game and session that is not marked yet. With
// attempts A, B and C in that order and C already marked, B is the one that changes. Session IDs
// are compared in upper case, so differing letter case still matches.
void markNotSent(std::uint64_t appID, const std::string& steamSessionID, const std::string& reason, const Path& storeURL,
                 const Path& plansURL) {
  const std::string session = Text::uppercased(steamSessionID);
  bool changed = false;
  try {
    changed = Store::mutate(storeURL, std::nullopt, [&](Store::Attempts& attempts) {
      for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
        if (it->appID != appID || Text::uppercased(it->steamSessionID) != session || it->notSent == true) continue;
        it->notSent = true;
        it->reason = reason;
        return;
      }
    });
  } catch (const std::exception& error) {
    core::KelmarLog::failure(kOperation, error);
    return;
  }
  // No matching attempt means no log line and no new derivation of the plans.
  if (!changed) return;
  core::KelmarLog::info(kOperation, appDetail(appID) + " not sent: " + reason);
  PlanStore::rederivePlans(plansURL, storeURL);
}

// Works in two stages: choose and record a candidate inside one store mutation, then check it
// again against the plans derived from the new store. Only a candidate that passes both is
// returned as a retry.
WineMetalGLRecoveryStep wineMetalGLRecoveryStep(const RunRecords& sessionRecords, const std::string& steamSessionID,
                                                Date steamSessionStartedAt, Date now, bool helperAnswers,
                                                const Path& storeURL, const Path& plansURL,
                                                const UserRegistry& userRegistry) {
  const auto sessions = history::LocalCompatibilityRunSessionGrouper::sessions(sessionRecords);
  const auto plans = plansByApp(plansURL);
  const std::string session = Text::uppercased(steamSessionID);
  std::optional<Recovery::Candidate> chosen;
  bool changed = false;
  try {
    changed = Store::mutate(storeURL, session, [&](Store::Attempts& attempts) {
      // Cleared so that the choice reflects this run of the callback alone.
      chosen.reset();
      for (auto& attempt : attempts)
        if (Text::uppercased(attempt.steamSessionID) != session && attempt.isOpen())
          attempt.close(std::string(kLeftOverReason), now);
      // Comes after the leftovers of other sessions are closed, so the choice sees them as closed.
      // Those closings stay in the list even when no candidate is found.
      auto found = Recovery::candidate(sessions, plans, attempts, session, steamSessionStartedAt, now);
      if (!found) return;
      auto plan = plans.find(found->appID);
      if (plan == plans.end() || !routeWouldApplyWineMetalGL(plan->second, helperAnswers, userRegistry, now)) return;
      attempts.push_back(WineMetalGLRecoveryAttempt{found->appID, session, found->nativeRunID, now, std::nullopt,
                                                    std::nullopt, std::nullopt});
      // Must follow the push above, which still reads the candidate's fields.
      chosen = std::move(found);
    });
  } catch (const std::exception& error) {
    core::KelmarLog::failure(kOperation, error);
    // A candidate may already be chosen when the store fails; none is returned so that no retry
    // goes out without a recorded attempt.
    return WineMetalGLRecoveryStep::none();
  }
  if (!changed) return WineMetalGLRecoveryStep::none();
  PlanStore::rederivePlans(plansURL, storeURL);
  // The store can change just by closing leftovers, so a change alone does not mean there is
  // something to retry.
  if (!chosen) return WineMetalGLRecoveryStep::none();

  // The plans were re-derived meanwhile: the retry goes out only while the plan, with
  // its recovery pending, still routes the game to WineMetalGL.
  const auto reloaded = plansByApp(plansURL);
  auto plan = reloaded.find(chosen->appID);
  if (plan != reloaded.end() && plan->second.recommendedBackend == graphics::plans::GraphicsBackend::wineMetalGL &&
      routeWouldApplyWineMetalGL(plan->second, helperAnswers, userRegistry, now))
    return WineMetalGLRecoveryStep::retry(*chosen);
  // The attempt is already in the store at this point, so it has to be marked or it would stand as
  // a retry that was sent.
  markNotSent(chosen->appID, session, std::string(kPlanWouldNotSelectReason), storeURL, plansURL);
  return WineMetalGLRecoveryStep::none();
}

// Supplies the paths, registry, blocker and clock. It does not set begin, and
// runWineMetalGLRecovery returns at once while that is empty.
WineMetalGLRecoveryServices WineMetalGLRecoveryServices::standard() {
  WineMetalGLRecoveryServices services;
  services.storeURL = core::AppPaths::compatibilityWineMetalGLRecoveryURL();
  services.plansURL = core::AppPaths::compatibilityBackendPlansURL();
  services.userRegistry = standardUserRegistry();
  services.retryBlocker = [](const Candidate& candidate) {
    return compatibility::retryBlocker(candidate.appID, candidate.nativeStartedAt, candidate.nativeEndedAt);
  };
  services.now = [] { return std::chrono::system_clock::now(); };
  return services;
}

// Begin must answer true before any work starts, and from then on end is called on every way out.
void runWineMetalGLRecovery(const RunRecords& records, const SteamSession& steamSession,
                            const std::string& recipeSessionID, const WineMetalGLRecoveryServices& services) {
  if (!services.begin || !services.begin()) return;
  // Built only after begin agreed, so a refused run never calls end. As a destructor it also
  // covers the early returns and the exceptions caught below.
  struct End {
    const WineMetalGLRecoveryServices& services;
    ~End() {
      if (services.end) services.end();
    }
  } end{services};
  try {
    const Date now = services.now ? services.now() : std::chrono::system_clock::now();
    // An absent check counts as no answer from the helper. No retry can follow then, but the step
    // still runs and closes leftover attempts.
    const bool helperAnswers = services.helperAnswers && services.helperAnswers();
    const auto step = wineMetalGLRecoveryStep(records, steamSession.id, steamSession.startedAt, now, helperAnswers,
                                              services.storeURL, services.plansURL, services.userRegistry);
    if (step.kind != WineMetalGLRecoveryStep::Kind::retry || !step.candidate) return;
    const auto& candidate = *step.candidate;
    const auto blocker = services.retryBlocker ? services.retryBlocker(candidate) : std::nullopt;
    // Asked after the attempt was recorded, so refusing means marking it. A blocker's own reason
    // is stored if there is one, otherwise the ended session; an absent session check counts as
    // ended.
    if (blocker || !services.sessionIsCurrent || !services.sessionIsCurrent(steamSession.id)) {
      markNotSent(candidate.appID, steamSession.id, blocker.value_or(std::string(kSessionEndedReason)),
                  services.storeURL, services.plansURL);
      return;
    }
    core::KelmarLog::info(kOperation, appDetail(candidate.appID) + " run=" + candidate.nativeRunID +
                                          " starting again on WineMetalGL");
    try {
      // Thrown to reach the handler below, so an absent request function is recorded as a failed
      // request.
      if (!services.requestApp) throw std::runtime_error("no Steam app request");
      // A request of the app made since the failed run means the user started it again.
      services.requestApp(candidate.appID, [appID = candidate.appID, started = candidate.nativeStartedAt] {
        const auto requested = steam::SteamAppRequestLog::lastRequestedAt(appID);
        // A request exactly at the start time plus the slack still belongs to the failed run;
        // anything later makes this false. The ID and start time are captured by value, so the
        // test does not depend on the candidate still existing.
        return !requested || *requested <= started + Recovery::restartSlack;
      });
    } catch (const std::exception& error) {
      core::KelmarLog::failure("WineMetalGL recovery request", error);
      markNotSent(candidate.appID, steamSession.id, std::string(kRequestFailedReason), services.storeURL,
                  services.plansURL);
      return;
    }
    // Reported only after the request returned without throwing.
    if (services.requested) services.requested(candidate, recipeSessionID);
  } catch (const std::exception& error) {
    core::KelmarLog::failure(kOperation, error);
  }
}

// Derives the plans again only if ending the session changed an attempt; after a store error they
// are left as they were.
void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt, const Path& storeURL,
                              const Path& plansURL) {
  bool changed = false;
  try {
    changed = Store::endSteamSession(steamSessionID, std::string(kSteamStoppedReason), stoppedAt, storeURL);
  } catch (const std::exception& error) {
    core::KelmarLog::failure(kOperation, error);
    return;
  }
  if (changed) PlanStore::rederivePlans(plansURL, storeURL);
}

void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt) {
  closeWineMetalGLRecovery(steamSessionID, stoppedAt, core::AppPaths::compatibilityWineMetalGLRecoveryURL(),
                           core::AppPaths::compatibilityBackendPlansURL());
}

}  // namespace kelmar::app::compatibility
