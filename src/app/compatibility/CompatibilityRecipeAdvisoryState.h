#pragma once
// The advisory queue of one run of the application: which advisory the floating panel
// shows, which wait, and which are never offered again. A plain value that the gateway
// model keeps in one published property on the main thread and changes by copy, modify
// and write back. Every entry point that adds advisories names the recipe Steam
// session it belongs to; a call for another session changes nothing, which is how late
// results of an earlier session's background scans are dropped.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/SteamGatewaySteamState.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::app::compatibility {

using ui::CompatibilityRecipeAdvisory;
using ui::CompatibilityRecipeAdvisoryCandidate;

class CompatibilityRecipeAdvisoryState {
 public:
  using Kind = CompatibilityRecipeAdvisory::Kind;

  const std::optional<CompatibilityRecipeAdvisory>& current() const { return current_; }
  // The recipe Steam session the queue belongs to; none while Steam is not running.
  const std::optional<std::string>& steamSessionID() const { return steamSessionID_; }
  // The installed app ids first registered in this session.
  const std::optional<std::set<uint64_t>>& libraryBaseline() const { return libraryBaseline_; }
  bool isLibraryBaselineReady() const { return libraryBaseline_.has_value(); }

  // A new session drops the waiting advisories and forgets the session notices already
  // shown; install, launch-failure and protected-game advisories stay handled.
  std::string beginSteamSession(std::string id);
  // The same Steam session taken on under a new id by a model made anew (the window
  // rebuilt for another language): every advisory the user answered stays answered,
  // session notices too; the one that was on screen, not answered yet, stays current, to
  // be shown again, and what waited still waits. The next registration is the session's
  // new baseline.
  std::string continueSteamSession(std::string id);
  void resetSteamSession();
  bool isActive(const std::string& sessionID) const;

  // The first snapshot of a session is its baseline; later ones add the ids that are
  // not in it to the games installed during the session (never removed again).
  void registerLibrary(const std::set<uint64_t>& appIDs, const std::string& sessionID);

  // Only candidates installed during this session qualify.
  void presentInstallAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                              const std::string& sessionID);
  void presentProtectedGameAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                    const std::string& sessionID);
  void presentLaunchFailureAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                    const std::string& sessionID);
  void presentInputSourceRetryAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                       const std::string& sessionID);
  void presentRuntimeLaunchFailureAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                           const std::string& sessionID);
  void presentGraphicsBackendChangedAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                             const std::string& sessionID);
  void presentRosettaCpuFidelityLostAdvisory(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                             const std::string& sessionID);
  void presentWineMetalGLRecoveryAdvisory(const CompatibilityRecipeAdvisoryCandidate& candidate,
                                          const std::string& sessionID);

  // The user dismissed or confirmed the advisory on screen; the next one is shown.
  void acknowledgeCurrent();
  // Drops the advisories of `kinds` whose game is not among the candidates; one on
  // screen stays handled.
  void reconcilePendingCandidates(const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates,
                                  const std::string& sessionID, const std::set<Kind>& kinds);
  // Shown, on screen or waiting.
  bool hasHandled(Kind kind, uint64_t appID) const;

  // Whether an advisory id belongs to a kind that may be shown again in a new session:
  // the id of a session-notice kind and the decimal app id after its last hyphen.
  static bool isSteamSessionNoticeID(const std::string& id);

  bool operator==(const CompatibilityRecipeAdvisoryState&) const = default;

 private:
  void present(Kind kind, const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates);
  void presentNextIfNeeded();
  std::vector<CompatibilityRecipeAdvisoryCandidate> installedDuringSession(
      const std::vector<CompatibilityRecipeAdvisoryCandidate>& candidates) const;
  std::optional<CompatibilityRecipeAdvisory> current_;
  std::optional<std::string> steamSessionID_;
  std::set<std::string> presentedIDs_;
  std::optional<std::set<uint64_t>> libraryBaseline_;
  std::set<uint64_t> sessionInstalledAppIDs_;
  std::vector<CompatibilityRecipeAdvisory> pending_;
};

// The sessions a failure scan started in, so that its results are used only while both
// are still the live ones.
struct CompatibilityRecipeFailureScanIdentity {
  std::string diagnosticsSessionID;
  std::optional<std::string> recipeSessionID;

  bool matchesDiagnosticsSession(const std::optional<std::string>& currentDiagnosticsSessionID,
                                 core::SteamGatewaySteamState steamState, bool isCancelled) const;
  bool matchesRecipeSession(const std::optional<std::string>& currentDiagnosticsSessionID,
                            const std::optional<std::string>& currentRecipeSessionID,
                            core::SteamGatewaySteamState steamState, bool isCancelled) const;
  bool operator==(const CompatibilityRecipeFailureScanIdentity&) const = default;
};

}  // namespace kelmar::app::compatibility
