#pragma once
// The game detail page's view of one game's Play flow: the page asks through
// ui::DetailPlayFlow, this forwards to the game's GamePlayCoordinator.
#include <memory>
#include <optional>
#include <string>

#include "app/gateway/GamePlayCoordinator.h"
#include "ui/detail/GameDetailLaunchActions.h"

namespace kelmar::app::gateway {

class GameDetailPlayFlow final : public ui::DetailPlayFlow {
 public:
  // The coordinator outlives this forwarder.
  explicit GameDetailPlayFlow(GamePlayCoordinator& coordinator) : coordinator_(coordinator) {}
  // Shares the coordinator, so a page kept past the gateway model still reads a live one.
  explicit GameDetailPlayFlow(std::shared_ptr<GamePlayCoordinator> coordinator)
      : held_(std::move(coordinator)), coordinator_(*held_) {}

  ui::GamePlayPhase phase() const override;
  std::optional<std::string> notice() const override;
  core::SteamGatewaySteamState steamState() const override;
  bool play(const graphics::plans::GraphicsBackendPlan& plan) override;
  void cancel() override;
  void dismissFailure() override;
  std::optional<std::chrono::system_clock::time_point> requestedAt() const override;
  bool runRecorded() override;

 private:
  std::shared_ptr<GamePlayCoordinator> held_;
  GamePlayCoordinator& coordinator_;
};

}  // namespace kelmar::app::gateway
