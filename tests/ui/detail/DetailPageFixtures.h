/*
 * Builds the page's inputs from the bottom up: run() makes one session, runs() a history of them,
 * inputs() joins a history with a status, a plan and an optional folder, and fixtures() names four
 * finished states. Session times count back from kNoon, and dates() gives the page that same
 * moment as its clock, with a fixed time zone and locale. Texts that depend on the date therefore
 * come out the same on any day and machine.
 */
#pragma once
// The game page's fixtures, shared by its window tests and its text audit: no plan, a
// WebView2 game asking to install, 300 sessions with failures, a running game.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUrl>

#include "DetailFakes.h"
#include "support/TestSupport.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::testing::detailpage {

namespace fs = std::filesystem;
using namespace std::chrono;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using Plan = graphics::plans::GraphicsBackendPlan;
using Time = system_clock::time_point;
using Phase = webview2::WebView2InstallPhase;

inline const Time kNoon = Time{seconds{1773144000}};  // 2026-03-10 12:00 UTC

// Derives a session with a single record from n alone, so the same n gives the same row again. The
// length varies with n: n = 52 ends 3 + 52 % 50 = 5 minutes after its start, with durationSeconds
// 300 + 52 = 352.
inline LocalCompatibilityRunSession run(int n, Time startedAt, bool failed) {
  LocalCompatibilityRunRecord r;
  r.steamAppID = 620;
  r.processID = 100 + n;
  r.id = "r" + std::to_string(n);
  r.executableName = "portal2.exe";
  r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Portal 2\\portal2.exe";
  r.startedAt = startedAt;
  r.endedAt = startedAt + minutes(3 + n % 50);
  r.durationSeconds = 60.0 * (3 + n % 50) + n % 60;
  r.exitCode = failed ? -1073741819 : 0;
  if (failed) r.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  if (n % 3 == 0) r.highResolution = history::HighResolutionRunMode::on;
  if (n % 4 == 0) r.msync = history::HighResolutionRunMode::on;
  LocalCompatibilityRunSession s;
  s.id = "session-" + std::to_string(1000 + n);
  s.steamAppID = 620;
  s.startedAt = startedAt;
  s.endedAt = r.endedAt;
  s.durationSeconds = r.durationSeconds;
  s.records.push_back(r);
  return s;
}

inline std::vector<LocalCompatibilityRunSession> runs(int count, int failEvery) {
  std::vector<LocalCompatibilityRunSession> out;
  // Newest first: n = 0 starts at 11:00, n = 1 nine hours earlier. The longest run lasts 52
  // minutes, so sessions never overlap. With failEvery 4 the runs 1, 5, 9 and so on fail; 0 means
  // no failures, and testing it first keeps the modulo from dividing by zero.
  for (int n = 0; n < count; ++n) out.push_back(run(n, kNoon - hours(1) - hours(9 * n), failEvery > 0 && n % failEvery == 1));
  return out;
}

inline Plan plan() {
  Plan p;
  p.steamAppID = 620;
  p.gameName = "Portal 2";
  return p;
}

inline ui::GameDetailPageInputs inputs(std::vector<LocalCompatibilityRunSession> sessions, ui::CompatibilityStatus status,
                                std::optional<Plan> backendPlan, std::optional<fs::path> folder = std::nullopt) {
  std::optional<library::SteamInstalledGame> installed;
  if (folder) {
    library::SteamInstalledGame game;
    game.appID = 620;
    game.name = "Portal 2";
    // The folder must lie three levels below its library, as in lib/steamapps/common/Portal 2: the
    // library is then lib and installDir is "Portal 2".
    game.libraryURL = folder->parent_path().parent_path().parent_path();
    game.installDir = folder->filename().string();
    installed = game;
  }
  ui::GameDetailPageInputs in;
  in.game = ui::CompatibilityGameSummary(620, "Portal 2", status, "", "", installed, std::move(sessions), std::nullopt,
                                         std::nullopt, backendPlan);
  in.backendPlan = backendPlan;
  in.steamState = core::SteamGatewaySteamState::running;
  return in;
}

inline QUrl galleryFile() {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "GameDetailGallery.qml").string()));
}

inline ui::DetailDateEnvironment dates() { return {[] { return kNoon; }, std::string("UTC"), std::string("en_US")}; }

// The last three members are state that the inputs do not carry, in the types FakeWebView2 and
// FakePlay hold. Their defaults describe an idle game without an install, so a fixture names only
// what differs.
struct Fixture {
  const char* name;
  ui::GameDetailPageInputs in;
  std::optional<Phase> webView2Phase;
  webview2::WebView2Readiness readiness = webview2::WebView2Readiness::notRequired;
  ui::GamePlayPhase playPhase = ui::GamePlayPhase::idle();
};

inline std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  out.push_back({"no-plan", inputs(runs(3, 0), ui::CompatibilityStatus::tested, std::nullopt)});

  auto webView2 = inputs({}, ui::CompatibilityStatus::untested, plan());
  webView2.recipePresentation = ui::CompatibilityRecipePresentation{ui::CompatibilityRecipePresentation::State::pending, {}, false};
  webView2.runtimeProfilePresentation = ui::CompatibilityRuntimeProfilePresentation{
      ui::CompatibilityRuntimeProfilePresentation::State::blocked(ui::RuntimeProfileBlocker::noSteamAccounts), true, false,
      std::nullopt};
  // The phase and the readiness are set as a pair: a confirmation is awaited because the runtime
  // still needs its install.
  out.push_back({"webview2", webView2, Phase::AwaitingConfirmation{}, webview2::WebView2Readiness::needsInstall});

  auto many = inputs(runs(300, 4), ui::CompatibilityStatus::attention, plan());
  const auto& sessions = many.game->runs();
  // Sessions 5 and 9 both failed, as 5 % 4 and 9 % 4 are 1, so one failed run is already reported
  // and another is being prepared. Asking dedupeKey for the keys keeps them matching if their form
  // changes.
  many.reportDedupeKeys.uploaded.insert(ui::CompatibilityReportPresentation::dedupeKey(sessions[5], ui::LinkedLaunchSnapshots{}));
  many.preparingReportDedupeKey = ui::CompatibilityReportPresentation::dedupeKey(sessions[9], ui::LinkedLaunchSnapshots{});
  many.recipePresentation = ui::CompatibilityRecipePresentation{ui::CompatibilityRecipePresentation::State::active, {}, false};
  out.push_back({"history", many});

  auto running = inputs(runs(4, 0), ui::CompatibilityStatus::playable, plan());
  out.push_back({"running", running, std::nullopt, webview2::WebView2Readiness::notRequired, ui::GamePlayPhase::running()});
  return out;
}

}  // namespace kelmar::testing::detailpage
