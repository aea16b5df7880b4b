#pragma once
// The WineMetalGL recovery while Steam runs: deciding whether a game that just failed at
// startup gets its one retry, asking Steam to start it again, marking a retry that
// could not be asked for, and closing the Steam session's attempts when Steam stops.
// The gateway model hands in what it knows of the running session through plain
// closures, each of which it answers on the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::app::compatibility {

// The decision of the in-session recovery step: retry the candidate, or nothing.
struct WineMetalGLRecoveryStep {
  enum class Kind { none, retry };
  Kind kind = Kind::none;
  std::optional<graphics::installers::WineMetalGLRecovery::Candidate> candidate;

  static WineMetalGLRecoveryStep none() { return {}; }
  static WineMetalGLRecoveryStep retry(graphics::installers::WineMetalGLRecovery::Candidate candidate) {
    return {Kind::retry, std::move(candidate)};
  }
  bool operator==(const WineMetalGLRecoveryStep&) const = default;
};

using Path = std::filesystem::path;
using Date = std::chrono::system_clock::time_point;
using RunRecords = std::vector<history::LocalCompatibilityRunRecord>;
// The Steam bottle's user.reg text, read only when a route has to be checked.
using UserRegistry = std::function<std::string()>;

inline constexpr std::string_view kLeftOverReason = "left over from another Steam session";
inline constexpr std::string_view kPlanWouldNotSelectReason = "plan would not select WineMetalGL";
inline constexpr std::string_view kSessionEndedReason = "Steam session ended before the request";
inline constexpr std::string_view kRequestFailedReason = "request failed";
inline constexpr std::string_view kSteamStoppedReason = "Steam stopped";

UserRegistry standardUserRegistry();

// Whether a retry of the plan's game would run on WineMetalGL: the launch wrapper
// answers, the backend is the system's choice, and with the recovery pending the plan
// routes executables that carry no foreign OpenGL override.
bool routeWouldApplyWineMetalGL(const graphics::plans::GraphicsBackendPlan& plan, bool helperAnswers,
                                const UserRegistry& userRegistry, Date now);

// In one read-modify-write guarded by the Steam session: closes the open attempts of
// other Steam sessions, picks a candidate and, when its retry would run on WineMetalGL,
// records the attempt. Then re-derives the plans; answers retry only when the re-derived
// plan still routes the game to WineMetalGL, and otherwise marks the attempt not sent.
WineMetalGLRecoveryStep wineMetalGLRecoveryStep(const RunRecords& sessionRecords, const std::string& steamSessionID,
                                                Date steamSessionStartedAt, Date now, bool helperAnswers,
                                                const Path& storeURL, const Path& plansURL,
                                                const UserRegistry& userRegistry = standardUserRegistry());

// The newest attempt of the app and Steam session not yet marked gets notSent and the
// reason; a change is logged and the plans re-derived. Never throws.
void markNotSent(std::uint64_t appID, const std::string& steamSessionID, const std::string& reason, const Path& storeURL,
                 const Path& plansURL);

// What the model knows of the running Steam session.
struct SteamSession {
  std::string id;  // UUID
  Date startedAt{};
};

struct WineMetalGLRecoveryServices {
  using Candidate = graphics::installers::WineMetalGLRecovery::Candidate;
  // Main thread: marks the model's pass as running; false when one already runs.
  std::function<bool()> begin;
  // Main thread: the pass has ended.
  std::function<void()> end;
  // The launch wrapper answers requests for this Steam session.
  std::function<bool()> helperAnswers;
  // Main thread: the session is still the model's, still active, and Steam is running.
  std::function<bool(const std::string& steamSessionID)> sessionIsCurrent;
  // Why the game should not be started again now, if anything. Default: retryBlocker.
  std::function<std::optional<std::string>(const Candidate&)> retryBlocker;
  // Has the running Steam start the app through the model's one app request (its gate,
  // its slot, its log entry), whose usability check must also ask `notStartedAgain`;
  // throws when the request fails. Absent: every request fails.
  std::function<void(std::uint64_t appID, std::function<bool()> notStartedAgain)> requestApp;
  // Main thread: the request went out; queues the recovery advisory of the recipe session.
  std::function<void(const Candidate&, const std::string& recipeSessionID)> requested;
  Path storeURL;
  Path plansURL;
  UserRegistry userRegistry;
  std::function<Date()> now;

  // The recovery and plans files of the application's state folder, the Steam bottle's
  // registry, the retry blocker and the system clock; the session closures must be given.
  static WineMetalGLRecoveryServices standard();
};

// One recovery pass, blocking (call it on a worker; one at a time through `begin`):
// decides and, for a retry without a blocker, asks Steam to start the game again and
// queues the advisory; a retry that cannot be asked for is marked not sent and queues
// nothing. Never throws.
void runWineMetalGLRecovery(const RunRecords& records, const SteamSession& steamSession,
                            const std::string& recipeSessionID, const WineMetalGLRecoveryServices& services);

// Ends the Steam session's attempts with "Steam stopped" and re-derives the plans when
// the file changed. Never throws.
void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt, const Path& storeURL,
                              const Path& plansURL);
void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt);

}  // namespace kelmar::app::compatibility
