#pragma once
// The phase of one game's Play flow, as the Play flow's coordinator publishes it and
// the game page's launch area reads it.
namespace kelmar::ui {

struct GamePlayPhase {
  // Why a Play attempt did not start the game.
  enum class Failure {
    runtimeNotReady,        // the runtime is not ready or is being changed
    steamFailed,            // Steam had to be started and did not come up
    requestFailed,          // the launch request did not reach Steam
    inputSourceFailed,      // the ABC input source the game needs was not selected
    gameNotInstalled,       // Steam has no installed record of the game
    gameFilesMissing,       // the game's installation folder is missing
    gameNotFullyInstalled,  // Steam reports the game not fully installed or changing on disk
  };
  enum class Kind { failed, idle, startingSteam, sending, requested, running };

  Kind kind = Kind::idle;
  Failure failure = Failure::runtimeNotReady;  // failed only

  static GamePlayPhase failed(Failure why) { return {Kind::failed, why}; }
  static GamePlayPhase of(Kind kind) { return {kind, Failure::runtimeNotReady}; }

  bool operator==(const GamePlayPhase& other) const {
    return kind == other.kind && (kind != Kind::failed || failure == other.failure);
  }
};

}  // namespace kelmar::ui
