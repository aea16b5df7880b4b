#pragma once
// The game detail page's own decisions: the status sentence, the latest-run line and
// the day labels, the header summary, whether the game runs, which rows and fact cards
// show, and the run rows' labels and colours. Colours are KelmarDesign member names.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/SteamGatewaySteamState.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "ui/detail/CompatibilityReportPresentation.h"
#include "ui/detail/GameGraphicsBackendRow.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui {

// The calendar the day labels read: now, the zone, and the system locale (the day
// labels follow the system's locale, not the chosen language).
struct DetailDateEnvironment {
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
  std::optional<std::string> timeZoneID;                       // absent: the system's zone
  std::optional<std::string> systemLocale;                     // absent: ICU's default locale
};

namespace GameDetailPageRules {

using Session = history::LocalCompatibilityRunSession;
using Time = std::chrono::system_clock::time_point;

// The key of the sentence under the banner; the protection test reads the plan inside
// the summary.
std::string statusSummary(const CompatibilityGameSummary& game);
// "Today", "Yesterday" (translated) or the month and day in the system locale.
std::string relativeDayLabel(Time date, const DetailDateEnvironment& environment = {});
// "No local runs yet", or "Latest run " and the lower-cased day label, translated.
std::string lastTestSummary(const CompatibilityGameSummary& game, const DetailDateEnvironment& environment = {});
std::optional<std::string> headerSummary(bool hasBackendPlan, const GameLaunchPresentation& launch,
                                         webview2::WebView2Readiness readiness);
bool isGameRunning(const GamePlayPhase& phase, core::SteamGatewaySteamState steamState, const CompatibilityGameSummary& game);

// Which settings rows show, and whether a divider stands before each shown one.
struct SettingsRows {
  bool backend = false, metalFX = false, recipe = false, runtimeProfile = false;
  // The shown rows in order, each with whether a divider stands before it.
  std::vector<std::pair<std::string, bool>> shown() const;
};

// The "Graphics on last run" card is left out for a WebView2 game.
bool showsGraphicsFact(bool hasBackendPlan, const std::optional<GameGraphicsBackendRow::Control>& control);

}  // namespace GameDetailPageRules

namespace CompatibilityRunRowRules {

using Session = history::LocalCompatibilityRunSession;

// Day (as relativeDayLabel, with the system locale), " · " and the 24-hour time.
std::string dateLabel(const Session& session, const DetailDateEnvironment& environment = {});
// "-" without a duration, else the summarizer's label.
std::string durationLabel(const Session& session);
std::string statusDotColor(const Session& session, core::SteamGatewaySteamState steamState);
std::string statusTextColor(const Session& session);
bool hasFailureTint(const Session& session, CompatibilityRunReportState state);
// The modes recorded on the session's diagnostics record.
bool highResolution(const Session& session);
bool msync(const Session& session);

}  // namespace CompatibilityRunRowRules

namespace LaunchBannerRules {

// One button of the group, in display order: the secondary actions, Cancel, the primary.
struct Button {
  std::optional<GameLaunchAction> action;  // none: the Cancel button
  std::string variant;                     // NightButton variant: "light" or "glass"
  bool isEnabled = true;
  bool showsProgress = false;
  bool operator==(const Button&) const = default;
};

bool isEmpty(const GameLaunchPresentation& presentation);
std::vector<Button> buttons(const GameLaunchPresentation& presentation);

struct PillColors {
  std::string fill, border, text;
  bool operator==(const PillColors&) const = default;
};
PillColors pillColors(GameLaunchPresentation::Tone tone);

}  // namespace LaunchBannerRules

}  // namespace kelmar::ui
