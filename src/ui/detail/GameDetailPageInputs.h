#pragma once
// Everything the Library screen hands the game detail page on every update, and the
// callbacks through which each user decision leaves the page. Plain values; the page
// changes none of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/SteamGatewaySteamState.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/ObservedBackendRecord.h"
#include "ui/detail/CompatibilityRecipePresentation.h"
#include "ui/detail/CompatibilityReportPresentation.h"
#include "ui/detail/CompatibilityRuntimeProfilePresentation.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

struct GameDetailPageInputs {
  std::optional<CompatibilityGameSummary> game;  // the page shows nothing without one
  std::optional<library::ObservedBackendRecord> observedBackend;
  std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;
  std::optional<CompatibilityRecipePresentation> recipePresentation;
  std::optional<bool> recipeEnabledTarget;
  std::optional<CompatibilityRuntimeProfilePresentation> runtimeProfilePresentation;
  bool isApplyingBackend = false;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  ReportDedupeKeys reportDedupeKeys;  // pending, uploaded, ignored, unavailable
  std::optional<std::string> preparingReportDedupeKey;
  LinkedLaunchSnapshots linkedLaunchSnapshots;
  bool autoLaunchRequested = false;
};

struct GameDetailPageCallbacks {
  std::function<void(const CompatibilityRuntimeProfilePresentation::Action&)> onRuntimeProfileAction;
  std::function<void(bool useDXMT)> onUseDXMT;
  std::function<void(bool enabled)> onSetMetalFX;
  std::function<void(bool enabled)> onRecipeEnabledChange;
  std::function<void(std::uint64_t appID)> onRequestWebView2Confirmation;
  std::function<void(GameLaunchAction::Kind)> onLaunchAction;
  std::function<void()> onRunFinished;
  // Asks for a run-history import while Play waits for the game (every 2 s); the
  // import's runs come back through the page's inputs.
  std::function<void()> onImportRuns;
  std::function<void(const history::LocalCompatibilityRunSession&)> onReportRun;
  std::function<void()> onClose;
  std::function<void()> onOpenSettings;
  std::function<void()> onConsumeAutoLaunch;
  // Whether the floating advisory panel shows the WebView2 install advisory now.
  std::function<bool()> advisoryPanelShowsWebView2Install;
};

}  // namespace kelmar::ui
