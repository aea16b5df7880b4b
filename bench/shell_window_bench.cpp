// The main window against a bare Qt Quick window with one rectangle, each in a process
// of its own started by this program, alternately, in the same run: the time from the
// start of the process to the first frame of signed-in Home (the bare window's first
// frame), and the resident memory once Home has been idle for two seconds. The main
// window is the application's own (the start-up services, the composition root, the
// shell) over a stored session, against a loopback component service that serves the
// stand-in runtime kit, in a home of its own. One unmeasured start first installs the
// components there, so each measured start finds them current and goes through the
// checking gate and the component bootstrap straight to Home.
// The bootstrap holds its "up to date" state for a fixed pause before it enters; the
// start is reported with that pause and without it (the time the program itself takes),
// and the goal judges the latter.
// Goals: start to first frame at most 1.5 times the bare window's; idle resident
// memory at most 3 times the bare window's, and at most 150 MB.
// KELMAR_BENCH_STARTS sets the starts of each kind (5 by default; CI runs 1). Without
// a display both run on the offscreen platform with the software renderer. On a display
// the main window picks its renderer as the application does (the software one where
// the system has no GPU), the bare window keeps Qt's default; the conditions say which.
// Beside the figures, the main window's steps on the way (its window made, its first
// frame, the component check's start and end, the bootstrap's entry) show where a start
// went.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <system_error>

#include <QGuiApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "BenchSupport.h"
#include "SignedInSession.h"
#include "account/AuthSession.h"
#include "account/AuthSessionStore.h"
#include "account/KelmarAuthCoordinator.h"
#include "account/KelmarAuthService.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthSessionRefresher.h"
#include "app/ApplicationServices.h"
#include "app/ApplicationShell.h"
#include "app/KelmarURLSchemeHandlerRegistrar.h"
#include "app/ShellViewModels.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "base/ChildProcess.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentStore.h"
#include "localization/L10n.h"
#include "net/URLSession.h"
#include "selfupdate/AppAutoUpdater.h"
#include "support/BaselineRuntimeKit.h"
#include "ui/UiModule.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"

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

// The item named `name` in the visual tree under `item`, or null.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findItem(child, name)) return found;
  return nullptr;
}

// The scene graph's backend that draws `window`.
const char* rendererName(QQuickWindow* window) {
  switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software: return "software";
    case QSGRendererInterface::OpenGL: return "opengl";
    case QSGRendererInterface::Vulkan: return "vulkan";
    default: return "other";
  }
}

// Home's card, shown and laid out in the window.
bool homeShown(QQuickWindow* window) {
  QQuickItem* card = findItem(window->contentItem(), QStringLiteral("gatewayCard"));
  return card && card->isVisible() && card->width() > 0 && card->height() > 0;
}

// One child: shows its window, prints the time from `startedAt` (the parent's clock
// when it started the process) to the first frame of what it waits for (the bare
// window's first, or the first with Home), how long the bootstrap paused before it
// entered, idles, prints its resident memory.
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
  // The bootstrap's clean finish and its entry, on this process's clock.
  long long doneCleanAt = 0;
  long long enteredAt = 0;
  // The start's steps on the way, reported beside the figure.
  long long appAt = monotonicNanoseconds();
  long long windowAt = 0;
  std::atomic<long long> firstFrameAt{0};
  long long checkAt = 0;
  QMetaObject::Connection hostWatch;
  std::jthread schemeRegistration;
  if (kind == "bare") {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 1180; height: 760; visible: true\n"
                      "  Rectangle { anchors.fill: parent; color: \"#f9f7f2\" } }\n",
                      QUrl());
    bare.reset(component.create());
    window = qobject_cast<QQuickWindow*>(bare.get());
  } else {
    // As the application's entry starts it, with the session kept in memory rather
    // than in the keyring.
    QGuiApplication::setApplicationName(QStringLiteral("Kelmar"));
    kelmar::net::URLError::setTextLookup(&L10n::tr);
    kelmar::ui::chooseRenderer();
    kelmar::app::ApplicationServices::installAtStart();
    schemeRegistration = kelmar::app::KelmarURLSchemeHandlerRegistrar::registerAtLaunch();
    kelmar::selfupdate::AppAutoUpdater::shared().start();
    kelmar::ui::configureEngine(engine);
    auto advisoryPanel = std::make_shared<kelmar::ui::QuickAdvisoryPanelPresenter>(engine);
    auto store = std::make_shared<StoredSession>();
    kelmar::app::ShellCompositionRoot::Services services{
        store,
        std::make_shared<kelmar::account::KelmarAuthCoordinator>(std::make_shared<kelmar::account::KelmarAuthService>(),
                                                                 store),
        kelmar::app::ShellCompositionRoot::gatewayFactory(store, std::move(advisoryPanel))};
    // The bootstrap's component client takes its token from the same stored session.
    services.makeBootstrap = [store] {
      auto tokens = std::make_shared<kelmar::account::StoredAuthSessionTokenProvider>(
          store, std::make_shared<kelmar::account::SupabaseAuthSessionRefresher>());
      kelmar::components::RuntimeComponentClient client(
          kelmar::account::KelmarServiceConfiguration::current().apiBaseURL,
          std::make_shared<kelmar::account::ServiceHTTPTransport>(), std::move(tokens));
      return std::make_unique<kelmar::app::RuntimeComponentBootstrapModel>(
          std::make_shared<const kelmar::components::RuntimeComponentStore>(
              std::make_shared<kelmar::components::RuntimeComponentDownloader>(std::move(client))));
    };
    root = std::make_unique<kelmar::app::ShellCompositionRoot>(std::move(services));
    // The signed-in host's bootstrap, once the routing has made it.
    auto* routing = root->rootModel();
    const auto watchHost = [routing, &doneCleanAt, &enteredAt, &checkAt] {
      static QObject* watched = nullptr;
      auto* host = qobject_cast<kelmar::app::SignedInGatewayHostViewModel*>(routing->host());
      if (!host || host == watched) return;
      watched = host;
      auto* bootstrap = &host->bootstrapModel();
      QObject::connect(bootstrap, &kelmar::app::ComponentBootstrapViewModel::changed, bootstrap,
                       [bootstrap, &doneCleanAt, &enteredAt, &checkAt] {
                         const QString phase = bootstrap->phase();
                         if (phase == QLatin1String("working") && checkAt == 0) checkAt = monotonicNanoseconds();
                         if (phase == QLatin1String("doneClean") && doneCleanAt == 0) doneCleanAt = monotonicNanoseconds();
                         if (bootstrap->isReady() && enteredAt == 0) enteredAt = monotonicNanoseconds();
                       });
    };
    hostWatch = QObject::connect(routing, &kelmar::app::RootRoutingViewModel::changed, routing, watchHost);
    watchHost();
    shell = std::make_unique<kelmar::app::ApplicationShell>(engine, root.get());
    if (shell->showMainWindow()) window = shell->mainWindow();
  }
  windowAt = monotonicNanoseconds();
  if (!window) {
    std::fprintf(stderr, "the %s window could not be made\n", kind.c_str());
    return 1;
  }
  // Whether the frame being made holds what is waited for: read while the scene is
  // synchronised (the main thread stands still then), judged when that frame is out.
  std::atomic<bool> inFrame{false};
  std::atomic<bool> reported{false};
  const bool waitForHome = kind != "bare";
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window,
      [window, waitForHome, &inFrame] {
        if (!inFrame.load()) inFrame.store(!waitForHome || homeShown(window));
      },
      Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [startedAt, window, &inFrame, &reported, &doneCleanAt, &enteredAt, &appAt, &windowAt, &firstFrameAt, &checkAt] {
        long long none = 0;
        firstFrameAt.compare_exchange_strong(none, monotonicNanoseconds());
        if (!inFrame.load() || reported.exchange(true)) return;
        const long long at = monotonicNanoseconds();
        QMetaObject::invokeMethod(window, [=, &doneCleanAt, &enteredAt, &appAt, &windowAt, &firstFrameAt, &checkAt] {
          std::printf("first-frame-ms %.3f\n", (at - startedAt) / 1e6);
          // Each step's time since the start of the process, 0 for one not seen.
          const auto since = [startedAt](long long step) { return step > 0 ? (step - startedAt) / 1e6 : 0.0; };
          std::printf("steps-ms %.3f %.3f %.3f %.3f %.3f %.3f\n", since(appAt), since(windowAt),
                      since(firstFrameAt.load()), since(checkAt), since(doneCleanAt), since(enteredAt));
          std::printf("renderer %s\n", rendererName(window));
          const double pause = doneCleanAt > 0 && enteredAt > doneCleanAt ? (enteredAt - doneCleanAt) / 1e6 : 0;
          std::printf("pause-ms %.3f\n", pause);
          QTimer::singleShot(kIdleMilliseconds, window, [] {
            std::printf("resident-kib %ld\n", residentKiB());
            std::fflush(stdout);
            QCoreApplication::exit(0);
          });
        });
      },
      Qt::DirectConnection);
  const int status = QGuiApplication::exec();
  QObject::disconnect(hostWatch);
  kelmar::async::setMainThread(nullptr);
  return status;
}

// The start's steps a main window's child reports, in its order.
constexpr const char* kStepNames[] = {"application made", "window made", "first frame", "component check started",
                                      "component check done", "bootstrap entered"};
constexpr int kSteps = static_cast<int>(std::size(kStepNames));

struct Figures {
  std::string renderer;
  double stepsMs[kSteps] = {};
  double frameMs = 0;
  double pauseMs = 0;
  double residentKiB = 0;
  int runs = 0;
};
Figures gFigures[2];  // bare, shell
bool gFailed = false;

std::string gSelf;
// The loopback component service and the main window's home, both made in main.
std::string gServiceURL;
std::filesystem::path gHome;

struct Start {
  std::string renderer;
  double stepsMs[kSteps] = {};
  double frameMs = 0;
  double pauseMs = 0;
  long residentKiB = 0;
  bool ok = false;
};

Start startChild(int kind) {
  ChildProcess::Options options;
  options.executable = gSelf;
  options.environment = ChildProcess::currentEnvironment();
  auto& environment = *options.environment;
  // The component service serves the feed; the sign-in service and the update check
  // get no answer, so the stored session stands and the check gives up at once.
  environment["KELMAR_API_BASE_URL"] = gServiceURL;
  environment["KELMAR_SUPABASE_URL"] = "http://127.0.0.1:9/";
  environment["XDG_DATA_HOME"] = (gHome / "data").string();
  environment["XDG_CONFIG_HOME"] = (gHome / "config").string();
  environment["XDG_CACHE_HOME"] = (gHome / "cache").string();
  environment["XDG_STATE_HOME"] = (gHome / "state").string();
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_QUICK_BACKEND"] = "software";
  }
  options.standardInput = ChildProcess::Stream::null();
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::null();
  options.arguments = {"--child", kind == 0 ? "bare" : "shell", std::to_string(monotonicNanoseconds())};
  auto child = ChildProcess::start(options);
  const auto exit = child.waitFor(std::chrono::seconds(300));
  Start result;
  const std::string& out = child.standardOutput();
  if (const auto at = out.find("first-frame-ms "); at != std::string::npos) result.frameMs = std::atof(out.c_str() + at + 15);
  if (const auto at = out.find("pause-ms "); at != std::string::npos) result.pauseMs = std::atof(out.c_str() + at + 9);
  if (const auto at = out.find("steps-ms "); at != std::string::npos) {
    const char* cursor = out.c_str() + at + 9;
    for (double& step : result.stepsMs) {
      char* end = nullptr;
      step = std::strtod(cursor, &end);
      cursor = end;
    }
  }
  if (const auto at = out.find("renderer "); at != std::string::npos)
    result.renderer = out.substr(at + 9, out.find('\n', at) - at - 9);
  if (const auto at = out.find("resident-kib "); at != std::string::npos)
    result.residentKiB = std::atol(out.c_str() + at + 13);
  result.ok = exit && exit->code == 0 && result.frameMs > 0 && result.residentKiB > 0;
  return result;
}

void BM_Start(benchmark::State& state, int kind) {
  for (auto _ : state) {
    const Start start = startChild(kind);
    if (!start.ok) {
      gFailed = true;
      state.SkipWithError("the child did not report its first frame");
      return;
    }
    state.SetIterationTime(start.frameMs / 1e3);
    gFigures[kind].renderer = start.renderer;
    gFigures[kind].frameMs += start.frameMs;
    for (int step = 0; step < kSteps; ++step) gFigures[kind].stepsMs[step] += start.stepsMs[step];
    gFigures[kind].pauseMs += start.pauseMs;
    gFigures[kind].residentKiB += static_cast<double>(start.residentKiB);
    ++gFigures[kind].runs;
  }
}

// The measured starts, alternating, and the goals.
int measure() {
  const long starts = std::max(1L, kelmar::bench::sizeMiB("KELMAR_BENCH_STARTS", 5));
  for (int round = 0; round < starts; ++round) {
    // Alternating, one start of each kind per round, so both see the same machine.
    benchmark::RegisterBenchmark("BM_BareQuickWindow", [](benchmark::State& s) { BM_Start(s, 0); })
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_MainWindowHome", [](benchmark::State& s) { BM_Start(s, 1); })
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  }
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (gFailed || gFigures[0].runs == 0 || gFigures[1].runs == 0) return 1;

  const auto mean = [](double sum, int runs) { return sum / runs; };
  const double bareFrame = mean(gFigures[0].frameMs, gFigures[0].runs);
  const double homeFrame = mean(gFigures[1].frameMs, gFigures[1].runs);
  const double pause = mean(gFigures[1].pauseMs, gFigures[1].runs);
  const double ownFrame = homeFrame - pause;
  const double bareMB = mean(gFigures[0].residentKiB, gFigures[0].runs) / 1024;
  const double homeMB = mean(gFigures[1].residentKiB, gFigures[1].runs) / 1024;
  reporter.printConditionsOnce();
  std::printf("platform: %s; renderer: main window %s, bare window %s\n",
              std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ? "the display's" : "offscreen",
              gFigures[1].renderer.c_str(), gFigures[0].renderer.c_str());
  std::printf("start to first frame of signed-in Home, with the bootstrap's pause: %.1f ms vs %.1f ms, ratio %.3f\n",
              homeFrame, bareFrame, bareFrame > 0 ? homeFrame / bareFrame : 0);
  std::printf("the bootstrap's fixed pause before it enters: %.1f ms\n", pause);
  std::printf("the main window's steps, ms since the start of the process:");
  for (int step = 0; step < kSteps; ++step)
    std::printf(" %s %.1f;", kStepNames[step], mean(gFigures[1].stepsMs[step], gFigures[1].runs));
  std::printf(" Home's first frame %.1f\n", homeFrame);
  std::printf("start to first frame of signed-in Home, without the pause: %.1f ms vs %.1f ms, ratio %.3f (goal at most %.1f)\n",
              ownFrame, bareFrame, bareFrame > 0 ? ownFrame / bareFrame : 0, kStartGoal);
  std::printf("idle resident memory, signed-in Home vs bare window: %.1f MB vs %.1f MB, ratio %.3f (goal at most %.1f, "
              "and at most %.0f MB)\n",
              homeMB, bareMB, bareMB > 0 ? homeMB / bareMB : 0, kMemoryGoal, kMemoryCeilingMB);
  // A pause that was not seen measured nothing of it: the goal is judged only on a
  // start whose pause was taken out.
  kelmar::bench::goal("start to first frame of signed-in Home without the bootstrap's pause, against a bare Qt Quick window",
                      bareFrame > 0 && pause > 0 ? ownFrame / bareFrame : 0, kStartGoal);
  kelmar::bench::goal("idle resident memory of signed-in Home against a bare window", bareMB > 0 ? homeMB / bareMB : 0,
                      kMemoryGoal);
  kelmar::bench::goal("idle resident memory of signed-in Home", homeMB, kMemoryCeilingMB, "MB");
  return kelmar::bench::goalsStatus();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return runChild(argv[2], std::atoll(argv[3]));
  std::error_code error;
  gSelf = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return 1;

  benchmark::Initialize(&argc, argv);
  // The component service and the main window's home live as long as the run.
  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("kelmar-shell-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(work, error);
  gHome = work / "home";
  std::filesystem::create_directories(gHome);
  int status = 1;
  {
    kelmar::testing::BaselineRuntimeKit::ComponentFeed feed(work / "feed");
    feed.publishInstallable("2.8");
    gServiceURL = feed.service().baseURL();
    // Unmeasured: installs the components, so every measured start finds them current.
    if (!startChild(1).ok) {
      std::fprintf(stderr, "the main window's first start did not reach Home\n");
    } else {
      status = measure();
    }
  }
  std::filesystem::remove_all(work, error);
  return status;
}

