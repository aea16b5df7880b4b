// The main window against a bare Qt Quick window with one rectangle, each in a process
// of its own started by this program, alternately, in the same run: the time from the
// start of the process to the window's first frame, and the resident memory once the
// window has been idle for two seconds. The main window is the application's own (the
// start-up services, the composition root, the shell) over a stored session, so it
// opens on the checking gate and goes on to the signed-in host; no service answers, so
// the host stays on the component bootstrap's overlay.
// Goals: start to first frame at most 1.5 times the bare window's; idle resident
// memory at most 3 times the bare window's, and at most 150 MB.
// KELMAR_BENCH_STARTS sets the starts of each kind (5 by default; CI runs 1). Without
// a display both run on the offscreen platform with the software renderer.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "BenchSupport.h"
#include "SignedInSession.h"
#include "account/AuthSession.h"
#include "account/AuthSessionStore.h"
#include "account/KelmarAuthCoordinator.h"
#include "account/KelmarAuthService.h"
#include "app/ApplicationServices.h"
#include "app/ApplicationShell.h"
#include "app/ShellViewModels.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "base/ChildProcess.h"
#include "localization/L10n.h"
#include "net/URLSession.h"
#include "ui/UiModule.h"

namespace L10n = kelmar::localization::L10n;

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace {

using kelmar::ChildProcess;

constexpr double kStartGoal = 1.5;
constexpr double kMemoryGoal = 3.0;
constexpr double kMemoryCeilingMB = 150.0;
constexpr int kIdleMilliseconds = 2000;

long long monotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A session the store reads as signed in (a refresh token), kept in memory.
class StoredSession : public kelmar::account::AuthSessionStoring {
 public:
  std::optional<kelmar::account::AuthSession> load() override {
    return kelmar::testing::signedInSession("u-bench", "bench@example.com");
  }
  void save(const kelmar::account::AuthSession&) override {}
  void clear() override {}
};

// One child: shows its window, prints the time from `startedAt` (the parent's clock
// when it started the process) to the first frame, idles, prints its resident memory.
int runChild(const std::string& kind, long long startedAt) {
  int argc = 1;
  char name[] = "shell_window_bench";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  kelmar::async::QtMainThread mainThread(&app);
  kelmar::async::setMainThread(&mainThread);
  QQmlEngine engine;
  std::unique_ptr<QObject> bare;
  std::unique_ptr<kelmar::app::ShellCompositionRoot> root;
  std::unique_ptr<kelmar::app::ApplicationShell> shell;
  QQuickWindow* window = nullptr;
  if (kind == "bare") {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 1180; height: 760; visible: true\n"
                      "  Rectangle { anchors.fill: parent; color: \"#f9f7f2\" } }\n",
                      QUrl());
    bare.reset(component.create());
    window = qobject_cast<QQuickWindow*>(bare.get());
  } else {
    // As main starts the application.
    kelmar::net::URLError::setTextLookup(&L10n::tr);
    kelmar::app::ApplicationServices::installAtStart();
    kelmar::ui::configureEngine(engine);
    auto store = std::make_shared<StoredSession>();
    kelmar::app::ShellCompositionRoot::Services services{
        store,
        std::make_shared<kelmar::account::KelmarAuthCoordinator>(std::make_shared<kelmar::account::KelmarAuthService>(),
                                                                 store),
        kelmar::app::ShellCompositionRoot::gatewayFactory(store)};
    root = std::make_unique<kelmar::app::ShellCompositionRoot>(std::move(services));
    shell = std::make_unique<kelmar::app::ApplicationShell>(engine, root.get());
    if (shell->showMainWindow()) window = shell->mainWindow();
  }
  if (!window) {
    std::fprintf(stderr, "the %s window could not be made\n", kind.c_str());
    return 1;
  }
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [startedAt, window] {
    static bool first = true;
    if (!first) return;
    first = false;
    std::printf("first-frame-ms %.3f\n", (monotonicNanoseconds() - startedAt) / 1e6);
    QTimer::singleShot(kIdleMilliseconds, window, [] {
      std::printf("resident-kib %ld\n", residentKiB());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    });
  });
  const int status = QGuiApplication::exec();
  kelmar::async::setMainThread(nullptr);
  return status;
}

struct Figures {
  double frameMs = 0;
  double residentKiB = 0;
  int runs = 0;
};
Figures gFigures[2];  // bare, shell
bool gFailed = false;

std::string gSelf;

void BM_Start(benchmark::State& state, int kind) {
  for (auto _ : state) {
    ChildProcess::Options options;
    options.executable = gSelf;
    options.environment = ChildProcess::currentEnvironment();
    // No service answers: the forced-update check gives up at once.
    (*options.environment)["KELMAR_API_BASE_URL"] = "http://127.0.0.1:9/";
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      (*options.environment)["QT_QPA_PLATFORM"] = "offscreen";
      (*options.environment)["QT_QUICK_BACKEND"] = "software";
    }
    options.standardInput = ChildProcess::Stream::null();
    options.standardOutput = ChildProcess::Stream::capture();
    options.standardError = ChildProcess::Stream::null();
    options.arguments = {"--child", kind == 0 ? "bare" : "shell", std::to_string(monotonicNanoseconds())};
    auto child = ChildProcess::start(options);
    const auto exit = child.waitFor(std::chrono::seconds(120));
    double frame = 0;
    long resident = 0;
    const std::string& out = child.standardOutput();
    if (const auto at = out.find("first-frame-ms "); at != std::string::npos) frame = std::atof(out.c_str() + at + 15);
    if (const auto at = out.find("resident-kib "); at != std::string::npos) resident = std::atol(out.c_str() + at + 13);
    if (!exit || exit->code != 0 || frame <= 0 || resident <= 0) {
      gFailed = true;
      state.SkipWithError("the child did not report its first frame");
      return;
    }
    state.SetIterationTime(frame / 1e3);
    gFigures[kind].frameMs += frame;
    gFigures[kind].residentKiB += static_cast<double>(resident);
    ++gFigures[kind].runs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return runChild(argv[2], std::atoll(argv[3]));
  std::error_code error;
  gSelf = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return 1;

  benchmark::Initialize(&argc, argv);
  const long starts = std::max(1L, kelmar::bench::sizeMiB("KELMAR_BENCH_STARTS", 5));
  for (int round = 0; round < starts; ++round) {
    // Alternating, one start of each kind per round, so both see the same machine.
    benchmark::RegisterBenchmark("BM_BareQuickWindow", [](benchmark::State& s) { BM_Start(s, 0); })
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_MainWindow", [](benchmark::State& s) { BM_Start(s, 1); })
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  }
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (gFailed || gFigures[0].runs == 0 || gFigures[1].runs == 0) return 1;

  const auto mean = [](double sum, int runs) { return sum / runs; };
  const double bareFrame = mean(gFigures[0].frameMs, gFigures[0].runs);
  const double shellFrame = mean(gFigures[1].frameMs, gFigures[1].runs);
  const double bareMB = mean(gFigures[0].residentKiB, gFigures[0].runs) / 1024;
  const double shellMB = mean(gFigures[1].residentKiB, gFigures[1].runs) / 1024;
  reporter.printConditionsOnce();
  std::printf("platform: %s\n", std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ? "the display's" : "offscreen, software renderer");
  std::printf("start to first frame, main window vs bare Qt Quick window: %.1f ms vs %.1f ms, ratio %.3f (goal at most %.1f)\n",
              shellFrame, bareFrame, bareFrame > 0 ? shellFrame / bareFrame : 0, kStartGoal);
  std::printf("idle resident memory, signed-in main window vs bare window: %.1f MB vs %.1f MB, ratio %.3f (goal at most %.1f, "
              "and at most %.0f MB)\n",
              shellMB, bareMB, bareMB > 0 ? shellMB / bareMB : 0, kMemoryGoal, kMemoryCeilingMB);
  kelmar::bench::goal("start to first frame against a bare Qt Quick window", bareFrame > 0 ? shellFrame / bareFrame : 0,
                      kStartGoal);
  kelmar::bench::goal("idle resident memory against a bare window", bareMB > 0 ? shellMB / bareMB : 0, kMemoryGoal);
  kelmar::bench::goal("idle resident memory of the main window", shellMB, kMemoryCeilingMB, "MB");
  return kelmar::bench::goalsStatus();
}
