#pragma once
// Where one game's Play flow stands: the value the game screens show. A plain value,
// free of services, so the presentation rules can read it without the flow.
#include <optional>
#include <string_view>

namespace kelmar::ui {

struct GamePlayPhase {
  // Why a flow ended without the game (no payloads; the Play button words them).
  enum class Failure {
    runtimeNotReady,
    steamFailed,
    requestFailed,
    inputSourceFailed,
    gameNotInstalled,
    gameFilesMissing,
    gameNotFullyInstalled,
  };
  enum class Case { idle, startingSteam, sending, requested, running, failed };

  Case kase = Case::idle;
  std::optional<Failure> failure;  // set exactly when kase is failed

  static GamePlayPhase idle() { return {}; }
  static GamePlayPhase startingSteam() { return {Case::startingSteam, std::nullopt}; }
  static GamePlayPhase sending() { return {Case::sending, std::nullopt}; }
  static GamePlayPhase requested() { return {Case::requested, std::nullopt}; }
  static GamePlayPhase running() { return {Case::running, std::nullopt}; }
  static GamePlayPhase failed(Failure failure) { return {Case::failed, failure}; }
  // A phase without a failure; `failed` is made only with its failure.
  static GamePlayPhase of(Case kase) { return kase == Case::failed ? failed(Failure::runtimeNotReady) : GamePlayPhase{kase, std::nullopt}; }

  bool isBusy() const {
    return kase == Case::startingSteam || kase == Case::sending || kase == Case::requested || kase == Case::running;
  }
  bool isFailed() const { return kase == Case::failed; }
  bool operator==(const GamePlayPhase&) const = default;
};

// The case name ("gameFilesMissing"), as the flow logs it.
constexpr std::string_view rawValue(GamePlayPhase::Failure failure) {
  using F = GamePlayPhase::Failure;
  switch (failure) {
    case F::runtimeNotReady: return "runtimeNotReady";
    case F::steamFailed: return "steamFailed";
    case F::requestFailed: return "requestFailed";
    case F::inputSourceFailed: return "inputSourceFailed";
    case F::gameNotInstalled: return "gameNotInstalled";
    case F::gameFilesMissing: return "gameFilesMissing";
    case F::gameNotFullyInstalled: return "gameNotFullyInstalled";
  }
  return "";
}

constexpr std::string_view rawValue(GamePlayPhase::Case kase) {
  using C = GamePlayPhase::Case;
  switch (kase) {
    case C::idle: return "idle";
    case C::startingSteam: return "startingSteam";
    case C::sending: return "sending";
    case C::requested: return "requested";
    case C::running: return "running";
    case C::failed: return "failed";
  }
  return "";
}

}  // namespace kelmar::ui
