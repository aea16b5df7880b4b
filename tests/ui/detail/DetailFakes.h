/*
 * Lets a test set by hand what the detail page reads from its Play flow and its WebView2
 * installer. The getters hand back public fields or fixed answers, so a test changes the state by
 * writing a field. Only play() and runRecorded() change anything; the installer's commands do
 * nothing.
 */
#pragma once
// Stand-ins for the two objects a game's detail page observes: a Play flow that counts
// its plays and a WebView2 installer in a chosen phase and readiness.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/detail/GameDetailLaunchActions.h"

namespace kelmar::testing {

class FakePlay final : public ui::DetailPlayFlow {
 public:
  ui::GamePlayPhase phaseValue = ui::GamePlayPhase::idle();
  int plays = 0;
  ui::GamePlayPhase phase() const override { return phaseValue; }
  std::optional<std::string> notice() const override { return std::nullopt; }
  core::SteamGatewaySteamState steamState() const override { return core::SteamGatewaySteamState::running; }
  // Accepts the plan but leaves phaseValue alone, so a test that needs a requested or running game
  // sets that phase itself.
  bool play(const graphics::plans::GraphicsBackendPlan&) override { ++plays; return true; }
  void cancel() override {}
  void dismissFailure() override {}
  std::optional<std::chrono::system_clock::time_point> requestedAtValue;
  int recorded = 0;
  std::optional<std::chrono::system_clock::time_point> requestedAt() const override { return requestedAtValue; }
  // Phase and request time are cleared together. A second call finds the phase idle, returns false
  // and does not count, so recorded stays at 1.
  bool runRecorded() override {
    if (phaseValue.kase != ui::GamePlayPhase::Case::requested) return false;
    ++recorded;
    phaseValue = ui::GamePlayPhase::idle();
    requestedAtValue.reset();
    return true;
  }
};

class FakeWebView2 final : public ui::DetailWebView2Installer {
 public:
  // Empty means no transaction: phase() is then empty and hasTransaction() false. The app ID is
  // ignored, so a phase set here holds for whichever game asks.
  std::optional<Phase> phaseValue;
  webview2::WebView2Readiness readinessValue = webview2::WebView2Readiness::notRequired;
  std::optional<Phase> phase(std::uint64_t) const override { return phaseValue; }
  std::vector<Action> actions(std::uint64_t) const override { return {}; }
  bool launchCancelled(std::uint64_t) const override { return false; }
  bool holdsSteam() const override { return false; }
  bool hasTransaction() const override { return phaseValue.has_value(); }
  webview2::WebView2Readiness readiness(const graphics::plans::GraphicsBackendPlan&) const override { return readinessValue; }
  bool rendersThroughWebView2(const graphics::plans::GraphicsBackendPlan&) const override { return false; }
  std::optional<Presentation> presentation() const override { return std::nullopt; }
  void request(std::uint64_t, bool) override {}
  void presentationHandled(const std::string&) override {}
  void retry() override {}
  void notNow() override {}
  void cancel() override {}
  void cancelLaunch() override {}
};

}  // namespace kelmar::testing
