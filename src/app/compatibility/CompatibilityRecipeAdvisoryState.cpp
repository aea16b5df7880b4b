/*
 * Runs a first-in, first-out queue of advisories with a single slot for the one on screen. The
 * presenting methods check the session, then hand their candidates to one common method that drops
 * what was already handled, queues the rest and fills the slot if it is free. Acknowledging or
 * reconciling frees the slot and pulls the next one in. A session must be begun or continued
 * first, and the library registered at least twice, before install or protected-game advisories
 * can pass for newly installed games.
 */
#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace kelmar::app::compatibility {
namespace {

using Kind = CompatibilityRecipeAdvisory::Kind;
using Candidates = std::vector<CompatibilityRecipeAdvisoryCandidate>;

// Ids are made through a throwaway advisory, so the ids compared here and those of queued
// advisories come from the same id() and cannot drift apart.
std::string advisoryID(Kind kind, uint64_t appID) {
  CompatibilityRecipeAdvisory advisory;
  advisory.kind = kind;
  advisory.appID = appID;
  return advisory.id();
}

// The kinds whose advisories concern one Steam session only.
constexpr std::array<Kind, 5> kSessionNoticeKinds{Kind::graphicsBackendChanged, Kind::inputSourceRetry,
                                                  Kind::runtimeLaunchFailed, Kind::wineMetalGLRecoveryRetry,
                                                  Kind::rosettaCpuFidelityLost};

}  // namespace

// An install advisory that was on screen is dropped but stays handled, because its id was recorded
// when it was shown. One that only waited has no recorded id and may be offered again in the new
// session.
std::string CompatibilityRecipeAdvisoryState::beginSteamSession(std::string id) {
  steamSessionID_ = id;
  libraryBaseline_.reset();
  sessionInstalledAppIDs_.clear();
  pending_.clear();
  current_.reset();
  std::erase_if(presentedIDs_, [](const std::string& presented) { return isSteamSessionNoticeID(presented); });
  return id;
}

// The installed-during-session set is kept, so games found before the change of id still qualify
// for install advisories. Only the baseline is taken anew.
std::string CompatibilityRecipeAdvisoryState::continueSteamSession(std::string id) {
  steamSessionID_ = id;
  libraryBaseline_.reset();
  return id;
}

// The presented ids are left alone here; the session notices among them are forgotten by the next
// beginSteamSession. Until a session id is set again, the methods that take a session id change
// nothing.
void CompatibilityRecipeAdvisoryState::resetSteamSession() {
  steamSessionID_.reset();
  libraryBaseline_.reset();
  sessionInstalledAppIDs_.clear();
  pending_.clear();
  current_.reset();
}

bool CompatibilityRecipeAdvisoryState::isActive(const std::string& sessionID) const {
  return steamSessionID_ && *steamSessionID_ == sessionID;
}

void CompatibilityRecipeAdvisoryState::registerLibrary(const std::set<uint64_t>& appIDs,
                                                       const std::string& sessionID) {
  if (!isActive(sessionID)) return;
  // With a baseline of {10, 20}, a later snapshot {10, 20, 30} adds 30 to the session's installs.
  // The baseline itself does not grow, and inserting 30 again with the next snapshot has no
  // effect. An empty first snapshot counts as a baseline too.
  if (!libraryBaseline_) {
    libraryBaseline_ = appIDs;
    return;
  }
  for (uint64_t appID : appIDs) {
    if (!libraryBaseline_->contains(appID)) sessionInstalledAppIDs_.insert(appID);
  }
}

// Returns nothing until a registration after the baseline has found a new id. The order of the
// candidates is kept, and with it the order in which they are queued.
Candidates CompatibilityRecipeAdvisoryState::installedDuringSession(const Candidates& candidates) const {
  Candidates kept;
  for (const auto& candidate : candidates) {
    if (sessionInstalledAppIDs_.contains(candidate.appID)) kept.push_back(candidate);
  }
  return kept;
}

void CompatibilityRecipeAdvisoryState::presentInstallAdvisory(const Candidates& candidates,
                                                              const std::string& sessionID) {
  if (!isActive(sessionID)) return;
  present(Kind::installDetected, installedDuringSession(candidates));
}

void CompatibilityRecipeAdvisoryState::presentProtectedGameAdvisory(const Candidates& candidates,
                                                                    const std::string& sessionID) {
  if (!isActive(sessionID)) return;
  present(Kind::protectedGameDetected, installedDuringSession(candidates));
}

// Failures and the session notices below are not limited to games installed during the session,
// since a game installed long ago can fail as well.
void CompatibilityRecipeAdvisoryState::presentLaunchFailureAdvisory(const Candidates& candidates,
                                                                    const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::launchFailed, candidates);
}

void CompatibilityRecipeAdvisoryState::presentInputSourceRetryAdvisory(const Candidates& candidates,
                                                                       const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::inputSourceRetry, candidates);
}

void CompatibilityRecipeAdvisoryState::presentRuntimeLaunchFailureAdvisory(const Candidates& candidates,
                                                                           const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::runtimeLaunchFailed, candidates);
}

void CompatibilityRecipeAdvisoryState::presentGraphicsBackendChangedAdvisory(const Candidates& candidates,
                                                                             const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::graphicsBackendChanged, candidates);
}

void CompatibilityRecipeAdvisoryState::presentRosettaCpuFidelityLostAdvisory(const Candidates& candidates,
                                                                             const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::rosettaCpuFidelityLost, candidates);
}

void CompatibilityRecipeAdvisoryState::presentWineMetalGLRecoveryAdvisory(
    const CompatibilityRecipeAdvisoryCandidate& candidate, const std::string& sessionID) {
  if (isActive(sessionID)) present(Kind::wineMetalGLRecoveryRetry, {candidate});
}

// The acknowledged id is already among the presented ones, so clearing the slot does not let the
// same advisory be queued again.
void CompatibilityRecipeAdvisoryState::acknowledgeCurrent() {
  if (!current_) return;
  current_.reset();
  presentNextIfNeeded();
}

void CompatibilityRecipeAdvisoryState::reconcilePendingCandidates(const Candidates& candidates,
                                                                  const std::string& sessionID,
                                                                  const std::set<Kind>& kinds) {
  if (!isActive(sessionID)) return;
  std::set<uint64_t> valid;
  for (const auto& candidate : candidates) valid.insert(candidate.appID);
  // For kinds {launchFailed} and candidates {10}, a launchFailed advisory for 20 is dropped while
  // an installDetected one for 20 stays. Empty candidates drop everything of the given kinds.
  auto stale = [&](const CompatibilityRecipeAdvisory& advisory) {
    return kinds.contains(advisory.kind) && !valid.contains(advisory.appID);
  };
  // The waiting ones are filtered before the slot is refilled; otherwise a stale advisory could
  // move up onto the screen.
  std::erase_if(pending_, stale);
  if (current_ && stale(*current_)) current_.reset();
  presentNextIfNeeded();
}

bool CompatibilityRecipeAdvisoryState::hasHandled(Kind kind, uint64_t appID) const {
  const std::string id = advisoryID(kind, appID);
  if (presentedIDs_.contains(id)) return true;
  if (current_ && current_->id() == id) return true;
  // Waiting advisories have no recorded id yet, so without this search a repeated scan would queue
  // the same game twice.
  return std::ranges::any_of(pending_, [&](const CompatibilityRecipeAdvisory& waiting) { return waiting.id() == id; });
}

void CompatibilityRecipeAdvisoryState::present(Kind kind, const Candidates& candidates) {
  for (const auto& candidate : candidates) {
    CompatibilityRecipeAdvisory advisory;
    advisory.kind = kind;
    advisory.appID = candidate.appID;
    advisory.gameName = candidate.gameName;
    advisory.protectionLabel = candidate.protectionLabel;
    advisory.takesEffectAtNextStart = candidate.takesEffectAtNextStart;
    // The check runs after the earlier candidates were queued, so an app id that occurs twice in
    // one list is queued once.
    if (!hasHandled(kind, candidate.appID)) pending_.push_back(std::move(advisory));
  }
  presentNextIfNeeded();
}

// Keeps the rule that nothing waits while the slot is free; every method that adds advisories or
// frees the slot on its own must end here. The id is recorded at the moment of showing, not of
// queueing.
void CompatibilityRecipeAdvisoryState::presentNextIfNeeded() {
  if (current_ || pending_.empty()) return;
  current_ = std::move(pending_.front());
  pending_.erase(pending_.begin());
  presentedIDs_.insert(current_->id());
}

bool CompatibilityRecipeAdvisoryState::isSteamSessionNoticeID(const std::string& id) {
  // The last non-empty piece between hyphens is the app id.
  const std::string_view text(id);
  // For "a-42" end is 3, hyphen is 1 and begin is 2, which leaves "42". The piece cannot be empty,
  // because end points at a character that is not a hyphen.
  const size_t end = text.find_last_not_of('-');
  if (end == std::string_view::npos) return false;
  const size_t hyphen = text.find_last_of('-', end);
  const size_t begin = hyphen == std::string_view::npos ? 0 : hyphen + 1;
  const std::string_view last = text.substr(begin, end + 1 - begin);
  uint64_t appID = 0;
  const auto [rest, error] = std::from_chars(last.data(), last.data() + last.size(), appID);
  // Parsing stops at the first character that is no digit, so "42x" leaves a rest and is refused,
  // as is a number too large for 64 bits. The whole id must then equal a rebuilt one, so a
  // matching number alone is not enough.
  if (error != std::errc() || rest != last.data() + last.size()) return false;
  return std::ranges::any_of(kSessionNoticeKinds, [&](Kind kind) { return advisoryID(kind, appID) == id; });
}

bool CompatibilityRecipeFailureScanIdentity::matchesDiagnosticsSession(
    const std::optional<std::string>& currentDiagnosticsSessionID, core::SteamGatewaySteamState steamState,
    bool isCancelled) const {
  if (isCancelled || steamState != core::SteamGatewaySteamState::running) return false;
  // An absent current session matches no scan, so results that arrive after the session ended are
  // not used.
  return currentDiagnosticsSessionID && *currentDiagnosticsSessionID == diagnosticsSessionID;
}

bool CompatibilityRecipeFailureScanIdentity::matchesRecipeSession(
    const std::optional<std::string>& currentDiagnosticsSessionID,
    const std::optional<std::string>& currentRecipeSessionID, core::SteamGatewaySteamState steamState,
    bool isCancelled) const {
  // A scan started without a recipe session never matches, even when there is no current recipe
  // session either.
  if (!recipeSessionID) return false;
  if (!matchesDiagnosticsSession(currentDiagnosticsSessionID, steamState, isCancelled)) return false;
  return currentRecipeSessionID && *currentRecipeSessionID == *recipeSessionID;
}

}  // namespace kelmar::app::compatibility
