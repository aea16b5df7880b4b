#pragma once
// The rules and maths of the Home page's components: the Apple graphics status line and
// update strip, the tolm stage track with its thread sweep and engraving (functions of
// the frame time, so any clock can drive them), the setup stepper's labels and steps,
// the guide's badge and the session statistics. Free of Qt.
#include <optional>
#include <string>
#include <vector>

#include "host/AppleGraphicsSupport.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "ui/design/KelmarTolms.h"
#include "ui/home/HomePresentation.h"

namespace kelmar::ui {

// ---- Apple graphics status line and update strip ------------------------------------

namespace AppleGraphicsSetupStatus {
enum class Kind { waiting, installing, tooOld };
Kind kind(const host::AppleGraphicsSupportState& state, bool isUpdating);
std::optional<std::string> foundVersion(const host::AppleGraphicsSupportState& state);
std::string title(const host::AppleGraphicsSupportState& state, bool isUpdating);
std::string detail(const host::AppleGraphicsSupportState& state, bool isUpdating);
std::string_view name(Kind kind);
// Whether a change of kind from `previous` is announced (never the first appearance).
bool announces(std::optional<Kind> previous, Kind next);
}  // namespace AppleGraphicsSetupStatus

namespace AppleGraphicsUpdateStrip {
std::string detail(const host::AppleGraphicsPendingUpdate& update, bool isUpdating);
}  // namespace AppleGraphicsUpdateStrip

// ---- Tolm stage track ----------------------------------------------------------------

// Seconds since 2001-01-01 00:00:00 UTC, the clock every frame-driven drawing reads.
double referenceSeconds(std::chrono::system_clock::time_point at);

namespace TolmStageTrack {
enum class StageState { done, current, upcoming };
StageState state(int index, int current);
KelmarTolm glyph(int index);
struct Thread {
  double segment = 0;
  double railWidth = 0;
  double filled = 0;
  bool sweeps = false;
};
Thread thread(double width, int count, int current, bool reduceMotion);
// The stage whose title is the track's spoken label.
int labelIndex(int count, int current);
}  // namespace TolmStageTrack

namespace ThreadSweep {
// The 34-point highlight's offset from the fill's start (its leading edge).
double offset(double length, double t);
}  // namespace ThreadSweep

namespace TolmEngraving {
inline constexpr double kCycle = 2.1;
inline constexpr double kSparkLife = 0.42;
inline constexpr double kCanvas = 40;
double noise(double x);
struct Frame {
  double drawn = 0;  // fraction of the glyph traced
  double fade = 1;
  double flash = 0;
};
Frame frame(double t);
struct Spark {
  double x = 0;
  double y = 0;
  double radius = 0;
  double opacity = 0;
};
// The sparks of one frame in a canvas of cw by ch points for a glyph of `size` points.
std::vector<Spark> sparks(KelmarTolm tolm, double size, double cw, double ch, double t);
}  // namespace TolmEngraving

// ---- Setup stepper and guide ---------------------------------------------------------

struct HomeSetupStep {
  int id = 0;
  std::string title;  // key
  HomeSetupStepState state = HomeSetupStepState::waiting;
  KelmarTolm tolm = KelmarTolm::yoke;
  bool operator==(const HomeSetupStep&) const = default;
};

namespace HomeSetupStepper {
// "Step 1"; the view shows it in capitals.
std::string numberLine(const HomeSetupStep& step);
std::string accessibilityLabel(const HomeSetupStep& step);
std::string_view stateName(HomeSetupStepState state);
// The page's steps: Rosetta (on its step only), Apple graphics support, Windows Steam.
std::vector<HomeSetupStep> setupSteps(const HomeScreenInputs& in);
// The stepper's widest width: 620 with three or more steps, else 520.
double maximumWidth(std::size_t stepCount);
}  // namespace HomeSetupStepper

namespace HomeGuideSteps {
std::string badge(int id);  // "%02d"
}  // namespace HomeGuideSteps

// ---- Session statistics -----------------------------------------------------------------

namespace HomeSessionStats {
std::string running(const std::optional<steam::SteamProcessSnapshot>& snapshot);
// Absent without a snapshot or below one byte.
std::optional<std::string> memory(const std::optional<steam::SteamProcessSnapshot>& snapshot);
}  // namespace HomeSessionStats

}  // namespace kelmar::ui

namespace kelmar::ui::NightWidgets {

enum class NightButtonVariant { light, glass, quiet, paper };
std::optional<NightButtonVariant> nightButtonVariant(std::string_view name);

struct NightButtonColors {
  Tone foreground;
  Tone background;
  Tone border;
  double borderWidth = 0;
  Tone shadow;
  double opacity = 1;
};
// Fill and border follow the pointer only on an enabled button; the quiet title follows
// it always.
NightButtonColors nightButtonColors(NightButtonVariant variant, bool isDisabled, bool isHovered);

enum class NightNoticeTone { info, warning };
Tone accent(NightNoticeTone tone);

}  // namespace kelmar::ui::NightWidgets

namespace kelmar::ui::HomeSteamInstallNotice {

// The notice's one inline link, "[label](address)", read from the formatted text; the
// text before and after it stay plain. Absent when the text holds no such link (a
// translation that broke it), so the notice shows the text as it is.
struct LinkedText {
  std::string before;
  std::string label;
  std::string address;
  std::string after;
  bool operator==(const LinkedText&) const = default;
};
std::optional<LinkedText> parse(std::string_view text);
// The notice for Qt's styled text: the plain parts escaped, the link as an anchor; or
// the whole text escaped when it holds no link.
std::string styledText(std::string_view text);

}  // namespace kelmar::ui::HomeSteamInstallNotice
