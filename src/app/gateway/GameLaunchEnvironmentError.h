#pragma once
// The two errors of the game-launch road: why a Steam launch was refused
// (SteamLaunchRequestError) and why a game launch or an app request failed
// (GameLaunchEnvironmentError). Neither carries a text of its own: the Play flow turns
// them into its failures. The code of each is the case's position. Header-only, so
// the WineMetalGL recovery beside the gateway raises the same type.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Error.h"

namespace kelmar::app::gateway {

class GameLaunchEnvironmentError : public Error {
 public:
  enum class Case { appIDRequestFailed, steamDidNotStart, runtimeMutationInProgress, runtimeUnavailable, steamNotUsable };
  static constexpr const char* kDomain = "Kelmar.GameLaunchEnvironmentError";

  // The hand-off to Steam exited with a non-zero status.
  static GameLaunchEnvironmentError appIDRequestFailed(int32_t status);
  static GameLaunchEnvironmentError steamDidNotStart();
  static GameLaunchEnvironmentError runtimeMutationInProgress();
  static GameLaunchEnvironmentError runtimeUnavailable();
  static GameLaunchEnvironmentError steamNotUsable();

  Case kase() const { return case_; }
  // The hand-off's exit status, for appIDRequestFailed only.
  std::optional<int32_t> status() const { return status_; }
  bool operator==(const GameLaunchEnvironmentError& other) const {
    return case_ == other.case_ && status_ == other.status_;
  }

 private:
  GameLaunchEnvironmentError(Case kase, std::optional<int32_t> status);
  Case case_;
  std::optional<int32_t> status_;
};

class SteamLaunchRequestError : public Error {
 public:
  enum class Case { steamSessionBusy, runtimeMutationInProgress, operationBusy, runtimeNotReady };
  static constexpr const char* kDomain = "Kelmar.SteamLaunchRequestError";

  explicit SteamLaunchRequestError(Case kase);
  Case kase() const { return case_; }
  bool operator==(const SteamLaunchRequestError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

inline std::string rawValue(GameLaunchEnvironmentError::Case kase) {
  using C = GameLaunchEnvironmentError::Case;
  switch (kase) {
    case C::appIDRequestFailed: return "appIDRequestFailed";
    case C::steamDidNotStart: return "steamDidNotStart";
    case C::runtimeMutationInProgress: return "runtimeMutationInProgress";
    case C::runtimeUnavailable: return "runtimeUnavailable";
    case C::steamNotUsable: return "steamNotUsable";
  }
  return {};
}

inline std::string rawValue(SteamLaunchRequestError::Case kase) {
  using C = SteamLaunchRequestError::Case;
  switch (kase) {
    case C::steamSessionBusy: return "steamSessionBusy";
    case C::runtimeMutationInProgress: return "runtimeMutationInProgress";
    case C::operationBusy: return "operationBusy";
    case C::runtimeNotReady: return "runtimeNotReady";
  }
  return {};
}

inline GameLaunchEnvironmentError::GameLaunchEnvironmentError(Case kase, std::optional<int32_t> status)
    : Error(kDomain, static_cast<long>(kase),
            status ? rawValue(kase) + "(" + std::to_string(*status) + ")" : rawValue(kase)),
      case_(kase),
      status_(status) {}

inline GameLaunchEnvironmentError GameLaunchEnvironmentError::appIDRequestFailed(int32_t status) {
  return {Case::appIDRequestFailed, status};
}
inline GameLaunchEnvironmentError GameLaunchEnvironmentError::steamDidNotStart() { return {Case::steamDidNotStart, {}}; }
inline GameLaunchEnvironmentError GameLaunchEnvironmentError::runtimeMutationInProgress() {
  return {Case::runtimeMutationInProgress, {}};
}
inline GameLaunchEnvironmentError GameLaunchEnvironmentError::runtimeUnavailable() { return {Case::runtimeUnavailable, {}}; }
inline GameLaunchEnvironmentError GameLaunchEnvironmentError::steamNotUsable() { return {Case::steamNotUsable, {}}; }

inline SteamLaunchRequestError::SteamLaunchRequestError(Case kase)
    : Error(kDomain, static_cast<long>(kase), rawValue(kase)), case_(kase) {}

}  // namespace kelmar::app::gateway
