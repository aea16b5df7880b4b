#pragma once
// The gateway model's share of the WineMetalGL recovery while Steam runs: deciding
// whether a game that just failed at startup gets its one retry, asking Steam to start
// it again, marking a retry that could not be asked for, and closing the Steam
// session's attempts when Steam stops. Free of the UI toolkit: the model hands in what
// it knows of the running session through plain closures.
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

namespace kelmar::app {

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

namespace RuntimeGatewayModel {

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
  // The launch wrapper answers requests for this Steam session.
  std::function<bool()> helperAnswers;
  // The session is still the model's, still active, and Steam is running.
  std::function<bool(const std::string& steamSessionID)> sessionIsCurrent;
  // Whether the running Steam accepts app requests.
  std::function<bool()> isSessionUsable;
  // Has the running Steam start the app; throws when that cannot be done.
  std::function<void(std::uint64_t appID)> startApp;
  Path storeURL;
  Path plansURL;
  UserRegistry userRegistry;
  std::function<Date()> now;

  // The recovery and plans files of the application's state folder, the Steam bottle's
  // registry and the system clock; the session closures must be given.
  static WineMetalGLRecoveryServices standard();
};

// One recovery pass (one at a time; a call during a pass returns at once): decides and,
// for a retry, asks Steam to start the game again; a retry that cannot be asked for is
// marked not sent. Never throws.
void runWineMetalGLRecovery(const RunRecords& records, const SteamSession& steamSession,
                            const std::string& recipeSessionID, const WineMetalGLRecoveryServices& services);

// Ends the Steam session's attempts with "Steam stopped" and re-derives the plans when
// the file changed. Never throws.
void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt, const Path& storeURL,
                              const Path& plansURL);
void closeWineMetalGLRecovery(const std::string& steamSessionID, Date stoppedAt);

}  // namespace RuntimeGatewayModel
}  // namespace kelmar::app
