// The main window against a bare Qt Quick window that draws one line of text, each in a
// process of its own started by this program, alternately, in the same run: each round
// starts one of each kind on each platform, every other round the main window first. The
// main window is the application's own start (ApplicationEntry::run: the keyring read,
// the link socket, the session bus registration, the composition root, the shell), its
// frame watch attached by the entry's hook once the window shows, over a session stored
// in a gnome-keyring on the run's own session bus, against a loopback component service
// that serves the stand-in runtime kit, in a home of its own. One unmeasured start first
// installs the components there, and a second one, once the installed files have settled,
// makes the first start after the install (which hashes every component afresh, printed
// for information), so each measured start finds them current and trusted and goes
// through the checking gate and the component bootstrap straight to Home. The bootstrap
// holds its "up to date" state for a fixed pause before it enters.
// Goals, judged on an X display (as a user sees the window): start to the main window's
// first frame at most 2.5 times the bare window's, judged on the median of the rounds'
// ratios (each round's main window's first frame over the same round's bare window's),
// which one slow start does not move as it moves a ratio of means; signed-in Home's first
// frame at most 50 ms after the pause ends; idle resident memory (Home idle for two
// seconds) at most 3 times the bare window's, and at most 150 MB. Home's line carries its
// floor, measured in each start once it is idle: the entry's work done again (a new
// gateway container and model from the application's factory, the gateway view made over
// it from the compiled components, its first frame) in a fresh window of the same process
// that has first drawn what the main window drew before the pause (the bootstrap's
// overlay). It is the same work in conditions at least as warm as the main window's (what
// is paid once per process, as the types' first making and the glyphs' first drawing, is
// paid already), less only what the way through the pause's end adds, so it is a floor:
// one above the figure is said to be no floor and the line makes no claim on it; where
// the floor alone is above the limit, a missed line says "at its floor". Without a display
// in the environment the program starts an Xvfb of its own. Each start is bounded (kStartLimit):
// one that does not end in time is stopped with what it started and fails the run, naming
// the start. Both windows pick their renderer by the application's one rule
// (ui::chooseRenderer: the software one where the system has no GPU render node, else
// Qt's default), and both count a frame the same way: the first frameSwapped (the frame
// handed to the window system) of a frame that holds what is waited for.
// The same starts on the offscreen platform with the software renderer are printed
// beside them, for information only: no goal reads them.
// KELMAR_BENCH_STARTS sets the rounds, the starts of each kind on each platform (9 by
// default, about two minutes on two processors, so that four slow starts leave the median
// where it was; CI runs 1). Beside the figures, the main window's steps on the way (its
// window shown, its first frame, the component check's start and end, the bootstrap's
// entry, the gateway's view made, the synchronisation of Home's first frame) show where a
// start went, and so do the main thread's times from the bootstrap's entry to Home's
// first frame: on a processor, and waiting for one while other threads had them.
// Every start must report its first frame.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: no-platform KELMAR_BENCH_STARTS=1
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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
#include "account/KelmarServiceConfiguration.h"
#include "app/ApplicationEntry.h"
#include "app/ApplicationShell.h"
#include "app/ShellViewModels.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "base/ChildProcess.h"
#include "support/BaselineRuntimeKit.h"
#include "ui/UiModule.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace {

using kelmar::ChildProcess;

constexpr double kWindowGoal = 2.5;
constexpr double kHomeAfterPauseGoalMs = 50.0;
constexpr double kMemoryGoal = 3.0;
constexpr double kMemoryCeilingMB = 150.0;
constexpr int kIdleMilliseconds = 2000;
// How long the floor's window draws the bootstrap's overlay before Home's view is made.
constexpr int kFloorWarmMilliseconds = 300;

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

// The main thread's time on a processor and its time waiting for one, in ns, from the
// scheduler's accounting (/proc/<pid>/task/<tid>/schedstat); zeros where it has none.
struct ThreadTimes {
  long long running = 0;
  long long waiting = 0;
};
ThreadTimes mainThreadTimes() {
  ThreadTimes times;
  const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/schedstat";
  std::ifstream in(path);
  if (!(in >> times.running >> times.waiting)) times = {};
  return times;
}

// A start's steps, on the child's clock (0 for one not seen).
struct Steps {
  long long windowAt = 0;
  std::atomic<long long> firstFrameAt{0};
  long long checkAt = 0;
  long long doneCleanAt = 0;
  long long enteredAt = 0;
  long long gatewayAt = 0;
  std::atomic<long long> homeSyncAt{0};
  // The main thread's times when the bootstrap entered.
  ThreadTimes atEntry;
};

// Watches `window`'s frames: once the first frame that holds what is waited for (the
// bare window's first, or the first with Home) is out, prints the time from `startedAt`
// (the parent's clock when it started the process) to it, the steps, how long the
// bootstrap paused before it entered, idles, prints its resident memory and hands over
// to `afterIdle`, which ends the event loop.
void watchFrames(QQuickWindow* window, bool waitForHome, long long startedAt, Steps& steps,
                 std::function<void()> afterIdle = [] { QCoreApplication::exit(0); }) {
  // Whether the frame being made holds what is waited for: read while the scene is
  // synchronised (the main thread stands still then), judged when that frame is out.
  // Both flags live as long as the window's connections.
  auto inFrame = std::make_shared<std::atomic<bool>>(false);
  auto reported = std::make_shared<std::atomic<bool>>(false);
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window,
      [window, waitForHome, inFrame, &steps] {
        if (inFrame->load()) return;
        inFrame->store(!waitForHome || homeShown(window));
        if (inFrame->load()) steps.homeSyncAt.store(monotonicNanoseconds());
      },
      Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [startedAt, window, inFrame, reported, &steps, afterIdle] {
        long long none = 0;
        steps.firstFrameAt.compare_exchange_strong(none, monotonicNanoseconds());
        if (!inFrame->load() || reported->exchange(true)) return;
        const long long at = monotonicNanoseconds();
        const ThreadTimes times = mainThreadTimes();
        QMetaObject::invokeMethod(window, [=, &steps] {
          std::printf("first-frame-ms %.3f\n", (at - startedAt) / 1e6);
          // Each step's time since the start of the process, 0 for one not seen.
          const auto since = [startedAt](long long step) { return step > 0 ? (step - startedAt) / 1e6 : 0.0; };
          std::printf("steps-ms %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", since(steps.windowAt),
                      since(steps.firstFrameAt.load()), since(steps.checkAt), since(steps.doneCleanAt),
                      since(steps.enteredAt), since(steps.gatewayAt), since(steps.homeSyncAt.load()));
          std::printf("renderer %s\n", rendererName(window));
          const double pause = steps.doneCleanAt > 0 && steps.enteredAt > steps.doneCleanAt
                                   ? (steps.enteredAt - steps.doneCleanAt) / 1e6
                                   : 0;
          std::printf("pause-ms %.3f\n", pause);
          // The main thread's share of the way from the entry to the frame.
          if (steps.enteredAt > 0 && steps.atEntry.running > 0 && times.running >= steps.atEntry.running)
            std::printf("main-thread-ms %.3f %.3f\n", (times.running - steps.atEntry.running) / 1e6,
                        (times.waiting - steps.atEntry.waiting) / 1e6);
          QTimer::singleShot(kIdleMilliseconds, window, [afterIdle] {
            std::printf("resident-kib %ld\n", residentKiB());
            std::fflush(stdout);
            afterIdle();
          });
        });
      },
      Qt::DirectConnection);
}

// The floor under Home's first frame after the pause: the same work, in conditions at
// least as warm, less what only the way through the pause's end adds. Once the start is
// measured and idle, a fresh window of this process is first made as warm as the main
// window was when the pause ended: it draws what the main window drew before the pause,
// the bootstrap's overlay over the same bootstrap, untimed, for a while of frames, so
// its render context and backing store exist and the overlay's glyphs and pictures are
// drawn (a window made and timed cold paid those and came out above the figure). Then,
// timed, the host's step at the entry is done again there: a new gateway container over
// a new gateway model from the application's own factory (so Home is in the state it
// first shows, as the start's own view was, not in the fuller one it reached since),
// the overlay hidden and the gateway's view made over the container from the components
// the start compiled, to the first frame handed to the window system that holds Home.
// What the process pays once (the types' first making, the glyphs' first drawing) the
// start has paid already, and what it leaves out is only what the start's way adds (the
// pause's end reaching the main thread, the overlay's hand-over, whatever else was due
// then), so it is at or below the figure: one above it measured something else, and is
// said to be no floor rather than stand as one. Ends the event loop; a view that cannot
// be made prints no floor.
void measureHomeFloor(QQuickWindow* main, kelmar::app::SignedInGatewayHostViewModel* host,
                      kelmar::app::SignedInGatewayHostViewModel::GatewayFactory makeGateway) {
  using kelmar::app::RuntimeGatewayContainerViewModel;
  QQmlEngine* engine = qmlEngine(main);
  QQuickItem* content = findItem(main->contentItem(), QStringLiteral("signedInContent"));
  if (!engine || !content || !host || !host->gateway() || !makeGateway) {
    std::fprintf(stderr, "the gateway's view for the floor was not found\n");
    QCoreApplication::exit(0);
    return;
  }
  const QUrl url = content->property("source").toUrl();
  auto* window = new QQuickWindow;
  window->setColor(main->color());
  window->resize(main->size());
  // Its frames are handed over on the render thread: the flags and times are shared with it.
  struct Floor {
    std::atomic<long long> madeAt{0};
    std::atomic<bool> warmed{false};
    std::atomic<bool> made{false};
    std::atomic<bool> requested{false};
    std::atomic<bool> inFrame{false};
    std::atomic<bool> reported{false};
    std::unique_ptr<QObject> overlay;
    std::unique_ptr<RuntimeGatewayContainerViewModel> container;
    std::unique_ptr<QObject> view;
  };
  auto floor = std::make_shared<Floor>();
  // Run on the main thread by calls queued in the application's context, never inside
  // one of the window's own signals, as it deletes the window. The view goes first (its
  // end tells the container it is hidden), the container and its model once that call
  // has returned, as the host lets go of its own.
  const auto finish = [window, floor] {
    floor->view.reset();
    floor->overlay.reset();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, floor] {
          floor->container.reset();
          delete window;
          QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
  };
  // Made over the same bootstrap, which shows the components up to date in its last phase
  // as it did through the pause.
  QQmlComponent overlayComponent(engine, url.resolved(QUrl(QStringLiteral("../shell/RuntimeComponentBootstrapOverlay.qml"))),
                                 QQmlComponent::PreferSynchronous);
  floor->overlay.reset(overlayComponent.createWithInitialProperties({{"model", QVariant::fromValue(host->bootstrap())}}));
  auto* overlay = qobject_cast<QQuickItem*>(floor->overlay.get());
  if (!overlay) {
    std::fprintf(stderr, "the bootstrap's overlay for the floor could not be made: %s\n",
                 qPrintable(overlayComponent.errorString()));
    floor->reported.store(true);
    finish();
    return;
  }
  overlay->setParentItem(window->contentItem());
  overlay->setSize(main->size());
  // Read while the scene is synchronised (the main thread stands still then).
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window,
      [window, floor] {
        if (floor->made.load() && !floor->inFrame.load()) floor->inFrame.store(homeShown(window));
      },
      Qt::DirectConnection);
  const auto make = [window, floor, engine, url, host, makeGateway, overlay, finish] {
    floor->madeAt.store(monotonicNanoseconds());
    // The host's step at the entry: the container made over a model of its own, the
    // overlay hidden, the view made over the container in the window.
    kelmar::app::SignedInGatewayHostViewModel::GatewayArguments arguments;
    arguments.initialAccountSnapshot = host->gateway()->state().accountSnapshot.get();
    arguments.routeAccountSnapshotSink = [](const kelmar::account::KelmarAccountSnapshot&) {};
    arguments.onRuntimeComponentsReset = [] {};
    floor->container = std::make_unique<RuntimeGatewayContainerViewModel>(
        [makeGateway, arguments = std::move(arguments)]() mutable { return makeGateway(std::move(arguments)); },
        RuntimeGatewayContainerViewModel::Seams{});
    overlay->setVisible(false);
    // Made in the window, as the host's loader makes it: completed once it is there.
    QQmlComponent component(engine, url, QQmlComponent::PreferSynchronous);
    QObject* object = component.beginCreate(engine->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
      delete object;
      std::fprintf(stderr, "the gateway's view for the floor could not be made: %s\n",
                   qPrintable(component.errorString()));
      floor->reported.store(true);
      finish();
      return;
    }
    component.setInitialProperties(item, {{"container", QVariant::fromValue<QObject*>(floor->container.get())}});
    item->setParentItem(window->contentItem());
    item->setSize(window->contentItem()->size());
    component.completeCreate();
    floor->view.reset(item);
    floor->made.store(true);
  };
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [window, floor, make, finish] {
        const long long at = monotonicNanoseconds();
        if (floor->inFrame.load()) {
          if (floor->reported.exchange(true)) return;
          const double ms = (at - floor->madeAt.load()) / 1e6;
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [ms, finish] {
                std::printf("home-floor-ms %.3f\n", ms);
                std::fflush(stdout);
                finish();
              },
              Qt::QueuedConnection);
          return;
        }
        // The overlay's first frame is out: it is left to draw its frames for a while
        // (the main window's drew through the pause), then the view is made on the main
        // thread, after this frame's signal (queued also where the frames are drawn on it).
        if (!floor->warmed.exchange(true))
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [window, floor, make] {
                QTimer::singleShot(kFloorWarmMilliseconds, window, [floor, make] {
                  if (!floor->requested.exchange(true)) make();
                });
              },
              Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  window->show();
}

// The bare window's child: a Qt Quick window that draws one line of text.
int runBareChild(long long startedAt) {
  int argc = 1;
  char name[] = "shell_window_bench";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // The renderer by the same rule as the main window's, so neither draws with a backend
  // the other could not have.
  kelmar::ui::chooseRenderer();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nWindow { width: 1180; height: 760; visible: true; color: \"#f9f7f2\"\n"
                    "  Text { anchors.centerIn: parent; font.pixelSize: 15; text: \"Signed in to Kelmar\" } }\n",
                    QUrl());
  std::unique_ptr<QObject> bare(component.create());
  auto* window = qobject_cast<QQuickWindow*>(bare.get());
  Steps steps;
  steps.windowAt = monotonicNanoseconds();
  if (!window) {
    std::fprintf(stderr, "the bare window could not be made: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  watchFrames(window, false, startedAt, steps);
  return QGuiApplication::exec();
}

// The main window's child: the application's own entry (keyring read, link socket, bus
// registration, composition root, shell), with the frame watch attached once its window
// is shown.
int runShellChild(long long startedAt) {
  static char name[] = "kelmar";
  static char* argv[] = {name, nullptr};
  Steps steps;
  QMetaObject::Connection hostWatch;
  bool watched = false;
  const int status = kelmar::app::ApplicationEntry::run(
      1, argv, [&](kelmar::app::ApplicationShell& shell, kelmar::app::ShellCompositionRoot& root) {
        watched = true;
        steps.windowAt = monotonicNanoseconds();
        // The signed-in host's bootstrap, once the routing has made it.
        auto* routing = root.rootModel();
        const auto watchHost = [routing, &steps] {
          static QObject* seen = nullptr;
          auto* host = qobject_cast<kelmar::app::SignedInGatewayHostViewModel*>(routing->host());
          if (!host || host == seen) return;
          seen = host;
          // QML's bindings hear the signal before any connection: by then the view that
          // shows the gateway has been made.
          QObject::connect(host, &kelmar::app::SignedInGatewayHostViewModel::gatewayChanged, host, [host, &steps] {
            if (host->hasGateway() && steps.gatewayAt == 0) steps.gatewayAt = monotonicNanoseconds();
          });
          auto* bootstrap = &host->bootstrapModel();
          const auto phaseSeen = [bootstrap, &steps] {
            const QString phase = bootstrap->phase();
            if (phase == QLatin1String("working") && steps.checkAt == 0) steps.checkAt = monotonicNanoseconds();
            if (phase == QLatin1String("doneClean") && steps.doneCleanAt == 0)
              steps.doneCleanAt = monotonicNanoseconds();
            if (bootstrap->isReady() && steps.enteredAt == 0) {
              steps.enteredAt = monotonicNanoseconds();
              steps.atEntry = mainThreadTimes();
            }
          };
          QObject::connect(bootstrap, &kelmar::app::ComponentBootstrapViewModel::changed, bootstrap, phaseSeen);
          // A check already under way when the window showed counts from here.
          phaseSeen();
        };
        hostWatch = QObject::connect(routing, &kelmar::app::RootRoutingViewModel::changed, routing, watchHost);
        watchHost();
        QQuickWindow* main = shell.mainWindow();
        watchFrames(main, true, startedAt, steps, [main, routing, makeGateway = root.services().makeGateway] {
          measureHomeFloor(main, qobject_cast<kelmar::app::SignedInGatewayHostViewModel*>(routing->host()),
                           makeGateway);
        });
      });
  QObject::disconnect(hostWatch);
  if (!watched) std::fprintf(stderr, "the main window did not show\n");
  return status;
}

// Run in a child with the run's environment before the starts: stores the signed-in
// session in the keyring stand-in, where the entry's store reads it.
int storeSession() {
  const auto configuration = kelmar::account::KelmarServiceConfiguration::current();
  kelmar::account::AuthSessionStore store(std::make_shared<kelmar::account::KeychainAuthSessionSecureStorage>(
      kelmar::account::KeychainAuthSessionSecureStorage::defaultService(configuration),
      kelmar::account::KeychainAuthSessionSecureStorage::defaultAccount));
  try {
    store.save(kelmar::testing::signedInSession("u-bench", "bench@example.com"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the session could not be stored: %s\n", e.what());
    return 1;
  }
  const auto loaded = store.load();
  if (!loaded || loaded->refreshToken.empty()) {
    std::fprintf(stderr, "the stored session does not read back\n");
    return 1;
  }
  return 0;
}

// The start's steps a main window's child reports, in its order.
constexpr const char* kStepNames[] = {"window shown",       "first frame",       "component check started",
                                      "component check done", "bootstrap entered", "gateway view made",
                                      "Home's frame begun"};
// Where kStepNames holds the steps the goals read.
constexpr int kFirstFrameStep = 1;
constexpr int kCheckStartedStep = 2;
constexpr int kCheckDoneStep = 3;
constexpr int kEnteredStep = 4;
constexpr int kSteps = static_cast<int>(std::size(kStepNames));

// Where the children draw: the display the goals judge, and offscreen for information.
enum Platform { kDisplay = 0, kOffscreen = 1 };

struct Figures {
  std::string renderer;
  double stepsMs[kSteps] = {};
  double frameMs = 0;
  double pauseMs = 0;
  double residentKiB = 0;
  int runs = 0;
  // Each start's Home's first frame after the pause ended (of those that saw the pause),
  // and the floor under it (of those that printed one).
  std::vector<double> afterPauseMs;
  std::vector<double> floorMs;
  // Over the same way, the main thread's time on a processor and waiting for one.
  std::vector<double> mainRunningMs;
  std::vector<double> mainWaitingMs;
  // Each start's window's first frame, in the order of the rounds: the bare window's,
  // or the main window's (its first frame step, whatever it holds).
  std::vector<double> windowFrameMs;
};
Figures gFigures[2][2];  // [platform][bare, shell]
bool gFailed = false;

std::string gSelf;
// The loopback component service and the main window's home, both made in main.
std::string gServiceURL;
std::filesystem::path gHome;
// The runtime folder every child of the run shares (the link socket, the keyring's).
std::filesystem::path gRuntime;
// The X display the display starts use when the environment names none: an Xvfb of
// this run's own (":N"), or empty to keep the environment's.
std::string gOwnDisplay;
// The session bus every child uses: the address of the run's own bus. Without one, the first
// connection to the session bus on an X display makes libdbus autolaunch a bus: it
// forks the child, and the fork, still the instrumented program, can stop for good
// before it runs dbus-launch (AddressSanitizer's allocator locked by another thread at
// the fork), leaving the child's start waiting on that bus forever.
std::string gOwnBus;
// The longest one child's start may take, from its start to its report after the idle
// pause: a start takes seconds even on a loaded machine, and a child past it is stopped
// and the run fails, well inside CTest's time-out.
constexpr auto kStartLimit = std::chrono::seconds(120);
// The longest a server of the run's own may take to report that it takes clients.
constexpr auto kServerLimit = std::chrono::seconds(30);
// How long the installed components' files are left alone before the start that
// records their digests: longer than the component store's settling time (whole
// seconds on some file systems) plus one tick.
constexpr auto kComponentSettle = std::chrono::milliseconds(3200);

struct Start {
  std::string renderer;
  double stepsMs[kSteps] = {};
  double frameMs = 0;
  double pauseMs = 0;
  long residentKiB = 0;
  // 0 where the start printed no floor.
  double floorMs = 0;
  // Negative where the start printed no main thread's times.
  double mainRunningMs = -1;
  double mainWaitingMs = -1;
  bool ok = false;
};
// The first start after the install, before the measured ones.
Start gFirstAfterInstall;

// The last `count` bytes of `text`, for a message about a child.
std::string lastBytes(const std::string& text, std::size_t count) {
  return text.size() > count ? "..." + text.substr(text.size() - count) : text;
}

// The environment every child of the run starts with: the run's own session bus (with
// its keyring stand-in), runtime folder and home, the loopback component service, and
// the platform's display.
ChildProcess::Environment childEnvironment(Platform platform) {
  ChildProcess::Environment environment = ChildProcess::currentEnvironment();
  // The component service serves the feed; the sign-in service and the update check
  // get no answer, so the stored session stands and the check gives up at once.
  environment["KELMAR_API_BASE_URL"] = gServiceURL;
  environment["DBUS_SESSION_BUS_ADDRESS"] = gOwnBus;
  environment["KELMAR_SUPABASE_URL"] = "http://127.0.0.1:9/";
  // The link socket, beside no running Kelmar of the user's.
  environment["XDG_RUNTIME_DIR"] = gRuntime.string();
  environment["XDG_DATA_HOME"] = (gHome / "data").string();
  environment["XDG_CONFIG_HOME"] = (gHome / "config").string();
  environment["XDG_CACHE_HOME"] = (gHome / "cache").string();
  environment["XDG_STATE_HOME"] = (gHome / "state").string();
  if (platform == kOffscreen) {
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["QT_QUICK_BACKEND"] = "software";
  } else {
    if (!gOwnDisplay.empty()) {
      environment["DISPLAY"] = gOwnDisplay;
      environment["QT_QPA_PLATFORM"] = "xcb";
      environment.erase("WAYLAND_DISPLAY");
    } else if (const auto qpa = environment.find("QT_QPA_PLATFORM");
               qpa != environment.end() && qpa->second == "offscreen") {
      environment.erase(qpa);
    }
  }
  // A window system the host does not have: no start can show a frame.
  if (kelmar::bench::spoiled("no-platform")) environment["QT_QPA_PLATFORM"] = "kelmar-no-such-platform";
  return environment;
}

Start startChild(int kind, Platform platform) {
  ChildProcess::Options options;
  options.executable = gSelf;
  options.environment = childEnvironment(platform);
  // Whatever the child starts ends with it, when it is stopped.
  options.ownProcessGroup = true;
  options.standardInput = ChildProcess::Stream::null();
  options.standardOutput = ChildProcess::Stream::capture();
  // Kept for the message when the start fails.
  options.standardError = ChildProcess::Stream::capture(256 * 1024);
  options.arguments = {"--child", kind == 0 ? "bare" : "shell", std::to_string(monotonicNanoseconds())};
  auto child = ChildProcess::start(options);
  std::optional<ChildProcess::Exit> exit = child.waitFor(kStartLimit);
  const std::string what = std::string(kind == 0 ? "the bare window's" : "the main window's") + " start " +
                           (platform == kOffscreen ? "offscreen" : "on the display");
  if (!exit) {
    child.terminate(std::chrono::seconds(2));
    std::fprintf(stderr, "%s did not report its first frame and idle memory and end within %lld s; stopped\n",
                 what.c_str(), static_cast<long long>(kStartLimit.count()));
  } else if (exit->signalled || exit->code != 0) {
    std::fprintf(stderr, "%s ended with %s %d\n", what.c_str(), exit->signalled ? "signal" : "status", exit->code);
  }
  Start result;
  const std::string& out = child.standardOutput();
  if (const auto at = out.find("first-frame-ms "); at != std::string::npos) result.frameMs = std::atof(out.c_str() + at + 15);
  if (const auto at = out.find("pause-ms "); at != std::string::npos) result.pauseMs = std::atof(out.c_str() + at + 9);
  if (const auto at = out.find("home-floor-ms "); at != std::string::npos)
    result.floorMs = std::atof(out.c_str() + at + 14);
  if (const auto at = out.find("main-thread-ms "); at != std::string::npos)
    std::sscanf(out.c_str() + at + 15, "%lf %lf", &result.mainRunningMs, &result.mainWaitingMs);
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
  result.ok = exit && !exit->signalled && exit->code == 0 && result.frameMs > 0 && result.residentKiB > 0;
  if (!result.ok) {
    std::fprintf(stderr, "%s: its output: %s\n", what.c_str(),
                 child.standardOutput().empty() ? "none" : lastBytes(child.standardOutput(), 4096).c_str());
    if (!child.standardError().empty())
      std::fprintf(stderr, "%s: its standard error ended:\n%s\n", what.c_str(),
                   lastBytes(child.standardError(), 8192).c_str());
  }
  return result;
}

void BM_Start(benchmark::State& state, int kind, Platform platform) {
  for (auto _ : state) {
    const Start start = startChild(kind, platform);
    if (!kelmar::bench::expectHolds("the child reported its first frame, its steps and its resident size", start.ok)) {
      gFailed = true;
      state.SkipWithError("the child did not report its first frame");
      return;
    }
    state.SetIterationTime(start.frameMs / 1e3);
    Figures& figures = gFigures[platform][kind];
    figures.renderer = start.renderer;
    figures.frameMs += start.frameMs;
    for (int step = 0; step < kSteps; ++step) figures.stepsMs[step] += start.stepsMs[step];
    figures.pauseMs += start.pauseMs;
    figures.windowFrameMs.push_back(kind == 0 ? start.frameMs : start.stepsMs[kFirstFrameStep]);
    figures.residentKiB += static_cast<double>(start.residentKiB);
    ++figures.runs;
    if (start.pauseMs > 0 && start.stepsMs[kEnteredStep] > 0)
      figures.afterPauseMs.push_back(start.frameMs - start.stepsMs[kEnteredStep]);
    if (start.floorMs > 0) figures.floorMs.push_back(start.floorMs);
    if (start.mainRunningMs >= 0) {
      figures.mainRunningMs.push_back(start.mainRunningMs);
      figures.mainWaitingMs.push_back(start.mainWaitingMs);
    }
  }
}

// One line that `fd` delivers before `deadline`, without its line end; absent, with the
// reason in `why`, when the stream ends or the deadline passes first.
std::optional<std::string> readLineBefore(int fd, std::chrono::steady_clock::time_point deadline, std::string& why) {
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      why = "nothing within the limit";
      return std::nullopt;
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      why = std::string("poll: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (polled == 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "it ended its output without a line";
      return std::nullopt;
    }
    if (c == '\n') return line;
    line += c;
  }
}

// A server of this run's own that the children reach (an X display, a session bus). It
// writes one line to its standard output once it takes clients (the display's number,
// the bus's address) and is ended with the run.
class OwnServer {
 public:
  // Starts `executable`; null, with the reason in `why`, when it cannot be started or
  // reports no line within kServerLimit.
  static std::unique_ptr<OwnServer> start(const std::string& executable, const std::vector<std::string>& arguments,
                                          std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    ChildProcess::Options options;
    options.executable = executable;
    options.searchPath = true;
    options.arguments = arguments;
    options.standardInput = ChildProcess::Stream::null();
    options.standardOutput = ChildProcess::Stream::descriptor(fds[1]);
    options.standardError = ChildProcess::Stream::null();
    std::optional<ChildProcess> server;
    try {
      server.emplace(ChildProcess::start(options));
    } catch (const std::exception& e) {
      why = executable + " could not be started: " + e.what();
    }
    ::close(fds[1]);
    if (!server) {
      ::close(fds[0]);
      return nullptr;
    }
    std::optional<std::string> line = readLineBefore(fds[0], std::chrono::steady_clock::now() + kServerLimit, why);
    ::close(fds[0]);
    if (!line || line->empty()) {
      if (line) why = "it reported an empty line";
      server->terminate(std::chrono::seconds(5));
      why = executable + " did not report that it takes clients within " + std::to_string(kServerLimit.count()) +
            " s: " + why;
      return nullptr;
    }
    return std::unique_ptr<OwnServer>(new OwnServer(std::move(*server), std::move(*line)));
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer() { server_.terminate(std::chrono::seconds(5)); }
  // What it reported.
  const std::string& line() const { return line_; }

 private:
  OwnServer(ChildProcess server, std::string line) : server_(std::move(server)), line_(std::move(line)) {}
  ChildProcess server_;
  std::string line_;
};

// Runs this program (or `executable`) with the children's environment to its end
// within kServerLimit; false, with the reason in `why`, when it fails.
bool runToEnd(const std::vector<std::string>& arguments, const std::string& what, std::string& why,
              const std::string& executable = {}, std::string* output = nullptr) {
  ChildProcess::Options options;
  options.executable = executable.empty() ? gSelf : executable;
  options.searchPath = !executable.empty();
  options.arguments = arguments;
  options.environment = childEnvironment(kOffscreen);
  options.ownProcessGroup = true;
  options.standardInput = ChildProcess::Stream::null();
  options.standardOutput = ChildProcess::Stream::capture(64 * 1024);
  options.standardError = ChildProcess::Stream::capture(64 * 1024);
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::start(options));
  } catch (const std::exception& e) {
    why = what + ": could not start: " + e.what();
    return false;
  }
  const std::optional<ChildProcess::Exit> exit = child->waitFor(kServerLimit);
  if (!exit) child->terminate(std::chrono::seconds(2));
  if (output) *output = child->standardOutput();
  if (exit && !exit->signalled && exit->code == 0) return true;
  why = what + ": " + (exit ? "it failed" : "it did not end in time") + "; " +
        lastBytes(child->standardOutput() + child->standardError(), 4096);
  return false;
}

// A gnome-keyring-daemon on the run's session bus with a login keyring of its own
// (unlocked, the default collection) in `folder`: the Secret Service the entry reads
// the session from.
class KeyringStandIn {
 public:
  static std::unique_ptr<KeyringStandIn> start(const std::filesystem::path& folder, std::string& why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    ChildProcess::Options options;
    options.executable = "gnome-keyring-daemon";
    options.searchPath = true;
    options.arguments = {"--foreground", "--unlock", "--components=secrets"};
    options.environment = childEnvironment(kOffscreen);
    (*options.environment)["HOME"] = folder.string();
    (*options.environment)["XDG_DATA_HOME"] = (folder / "data").string();
    options.standardInput = ChildProcess::Stream::descriptor(fds[0]);
    options.standardOutput = ChildProcess::Stream::null();
    options.standardError = ChildProcess::Stream::null();
    std::optional<ChildProcess> daemon;
    try {
      std::filesystem::create_directories(folder / "data");
      daemon.emplace(ChildProcess::start(options));
    } catch (const std::exception& e) {
      why = std::string("gnome-keyring-daemon could not be started: ") + e.what();
    }
    ::close(fds[0]);
    // --unlock reads the new login keyring's password from its input, to its end.
    const bool handed = daemon && ::write(fds[1], "pw", 2) == 2;
    ::close(fds[1]);
    if (!daemon) return nullptr;
    std::unique_ptr<KeyringStandIn> keyring(new KeyringStandIn(std::move(*daemon)));
    if (!handed) {
      why = "gnome-keyring-daemon did not take its password";
      return nullptr;
    }
    // Ready once the Secret Service is on the bus with a default collection.
    std::string alias;
    if (!runToEnd({"wait", "--session", "--timeout", "30", "org.freedesktop.secrets"},
                  "waiting for the Secret Service on the bus", why, "gdbus") ||
        !runToEnd({"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                   "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias", "default"},
                  "reading the keyring's default collection", why, "gdbus", &alias))
      return nullptr;
    if (alias.find("/org/freedesktop/secrets/collection/") == std::string::npos) {
      why = "the keyring has no default collection (" + alias + ")";
      return nullptr;
    }
    return keyring;
  }
  KeyringStandIn(const KeyringStandIn&) = delete;
  KeyringStandIn& operator=(const KeyringStandIn&) = delete;
  ~KeyringStandIn() { daemon_.terminate(std::chrono::seconds(5)); }

 private:
  explicit KeyringStandIn(ChildProcess daemon) : daemon_(std::move(daemon)) {}
  ChildProcess daemon_;
};

double mean(double sum, int runs) { return runs > 0 ? sum / runs : 0; }

// One platform's start figures: each window's first frame, Home's, the pause, and how
// long after the pause's end Home's first frame came.
struct StartFigures {
  // The rounds' first frames, main window (ours) against bare window (baseline), each
  // round's ratio of the two, and the medians of each.
  kelmar::bench::AlternatingRounds windows;
  double bareFrame = 0;
  double windowFrame = 0;
  double homeFrame = 0;
  double pause = 0;
  double entered = 0;
  // The median over the starts of Home's first frame after the pause ended; 0 where no
  // start saw the pause, which measured nothing and misses the goal.
  double homeAfterPause = 0;
  // The median floor under it, the cost of making and drawing Home's view alone (absent
  // when no start measured it).
  std::optional<double> homeFloor;
  // The median of the rounds' ratios: one slow start moves its own round's ratio only,
  // where it would move a ratio of means by its whole delay. 0 where a round lacks a side
  // or a frame.
  double windowRatio() const { return windows.ratio(); }
};

// Round i holds each kind's i-th start on the platform: the starts run round by round,
// and a start that fails ends the run before any goal is judged.
kelmar::bench::AlternatingRounds windowRounds(const Figures& bare, const Figures& home) {
  kelmar::bench::AlternatingRounds rounds;
  const std::size_t count = std::max(bare.windowFrameMs.size(), home.windowFrameMs.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double ours = i < home.windowFrameMs.size() ? home.windowFrameMs[i] : 0;
    const double baseline = i < bare.windowFrameMs.size() ? bare.windowFrameMs[i] : 0;
    if (ours <= 0 || baseline <= 0) {
      rounds.whole = false;
      break;
    }
    rounds.ours.push_back(ours);
    rounds.baseline.push_back(baseline);
    rounds.ratios.push_back(ours / baseline);
  }
  return rounds;
}

StartFigures startFigures(Platform platform) {
  const Figures& bare = gFigures[platform][0];
  const Figures& home = gFigures[platform][1];
  kelmar::bench::AlternatingRounds windows = windowRounds(bare, home);
  const double bareFrame = kelmar::bench::median(windows.baseline);
  const double windowFrame = kelmar::bench::median(windows.ours);
  return {std::move(windows), bareFrame, windowFrame, mean(home.frameMs, home.runs), mean(home.pauseMs, home.runs),
          mean(home.stepsMs[kEnteredStep], home.runs), kelmar::bench::median(home.afterPauseMs),
          home.floorMs.empty() ? std::nullopt : std::optional<double>(kelmar::bench::median(home.floorMs))};
}

// Each figure, in the order of the starts or rounds, with `decimals` places ("none" for
// none): the starts' milliseconds with one, the rounds' ratios with three.
std::string listed(const std::vector<double>& values, int decimals = 1) {
  std::string text;
  for (const double value : values) {
    char figure[32];
    std::snprintf(figure, sizeof figure, "%s%.*f", text.empty() ? "" : " ", decimals, value);
    text += figure;
  }
  return text.empty() ? "none" : text;
}

void printSteps(Platform platform) {
  const Figures& home = gFigures[platform][1];
  for (int step = 0; step < kSteps; ++step) std::printf(" %s %.1f;", kStepNames[step], mean(home.stepsMs[step], home.runs));
  std::printf(" Home's first frame %.1f\n", mean(home.frameMs, home.runs));
}

// The measured starts, alternating, and the goals.
int measure(const std::string& displayName, const std::string& busName) {
  const long starts = std::max(1L, kelmar::bench::sizeMiB("KELMAR_BENCH_STARTS", 9));
  for (int round = 0; round < starts; ++round) {
    // Alternating, one start of each kind on each platform per round, so all see the
    // same machine; every other round starts with the main window, so neither kind
    // always follows the other's work.
    for (const Platform platform : {kDisplay, kOffscreen})
      for (const int kind : round % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
        const std::string name = std::string(kind == 0 ? "BM_BareQuickWindow/" : "BM_MainWindowHome/") +
                                 (platform == kDisplay ? "display" : "offscreen");
        benchmark::RegisterBenchmark(name.c_str(), [kind, platform](benchmark::State& s) { BM_Start(s, kind, platform); })
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
      }
  }
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& platform : gFigures)
    for (const Figures& figures : platform)
      if (figures.runs == 0) gFailed = true;
  if (gFailed) return 1;

  StartFigures shown = startFigures(kDisplay);
  const StartFigures offscreen = startFigures(kOffscreen);
  const double bareMB = mean(gFigures[kDisplay][0].residentKiB, gFigures[kDisplay][0].runs) / 1024;
  const double homeMB = mean(gFigures[kDisplay][1].residentKiB, gFigures[kDisplay][1].runs) / 1024;
  reporter.printConditionsOnce();
  std::printf("platform: X display %s (xcb); renderer by the application's rule for both windows (software where "
              "/dev/dri has no render node, else Qt's default): main window %s, bare window %s; first frame: the "
              "first frame handed to the window system (frameSwapped) that holds Home, or the bare window's first; "
              "session bus: %s\n",
              displayName.c_str(), gFigures[kDisplay][1].renderer.c_str(), gFigures[kDisplay][0].renderer.c_str(),
              busName.c_str());
  std::printf("on the display: start to first frame, main window vs bare window, median of %zu rounds: %.1f ms vs "
              "%.1f ms, ratio %.3f, the median of the rounds' ratios (goal at most %.1f; main window: %s; bare "
              "window: %s; ratios: %s)\n",
              shown.windows.ratios.size(), shown.windowFrame, shown.bareFrame, shown.windowRatio(), kWindowGoal,
              listed(shown.windows.ours).c_str(), listed(shown.windows.baseline).c_str(),
              listed(shown.windows.ratios, 3).c_str());
  std::printf("on the display: start to first frame of signed-in Home: %.1f ms, of which the bootstrap's fixed "
              "pause before it enters %.1f ms (means); Home's first frame %.1f ms after the pause ended (median of "
              "the starts: %s; goal at most %.0f ms)\n",
              shown.homeFrame, shown.pause, shown.homeAfterPause, listed(gFigures[kDisplay][1].afterPauseMs).c_str(),
              kHomeAfterPauseGoalMs);
  std::printf("on the display: the floor under Home's first frame after the pause, the entry's work done again (a "
              "new gateway container and model, the gateway view made over it from the compiled components) in a "
              "fresh window of the same process that drew the bootstrap's overlay first: %.1f ms (median of the "
              "starts: %s)\n",
              shown.homeFloor.value_or(0), listed(gFigures[kDisplay][1].floorMs).c_str());
  // A floor above the figure it is under measured other work or other conditions: the
  // line says so and builds no verdict on it. It fails no run, as one start's figures (a
  // small run's) can pass each other by noise.
  if (shown.homeFloor && shown.homeAfterPause > 0 && *shown.homeFloor > shown.homeAfterPause) {
    std::printf("on the display: the floor under Home's first frame after the pause, %.1f ms, is above that frame, "
                "%.1f ms: it is no floor, and the goal's line makes no claim on it\n",
                *shown.homeFloor, shown.homeAfterPause);
    shown.homeFloor.reset();
  }
  if (!gFigures[kDisplay][1].mainRunningMs.empty())
    std::printf("on the display: from the bootstrap's entry to Home's first frame, the main thread ran %.1f ms and "
                "waited %.1f ms for a processor (medians; ran: %s; waited: %s); the rest it slept, waiting on "
                "pictures, the X server or its own timers\n",
                kelmar::bench::median(gFigures[kDisplay][1].mainRunningMs),
                kelmar::bench::median(gFigures[kDisplay][1].mainWaitingMs),
                listed(gFigures[kDisplay][1].mainRunningMs).c_str(),
                listed(gFigures[kDisplay][1].mainWaitingMs).c_str());
  std::printf("on the display: the main window's steps, ms since the start of the process (means):");
  printSteps(kDisplay);
  std::printf("on the display, for information only (no goal): the first start after the install, which checks "
              "every component's digest afresh: start to first frame of signed-in Home without the pause %.1f ms; "
              "component check %.1f ms\n",
              gFirstAfterInstall.frameMs - gFirstAfterInstall.pauseMs,
              gFirstAfterInstall.stepsMs[kCheckDoneStep] - gFirstAfterInstall.stepsMs[kCheckStartedStep]);
  std::printf("on the display: idle resident memory, signed-in Home vs bare window: %.1f MB vs %.1f MB, ratio %.3f "
              "(goal at most %.1f, and at most %.0f MB)\n",
              homeMB, bareMB, bareMB > 0 ? homeMB / bareMB : 0, kMemoryGoal, kMemoryCeilingMB);
  std::printf("offscreen, for information only (no goal; renderer: main window %s, bare window %s): start to first "
              "frame %.1f ms vs %.1f ms, ratio %.3f (medians of the rounds); Home's first frame %.1f ms after the pause ended; steps:",
              gFigures[kOffscreen][1].renderer.c_str(), gFigures[kOffscreen][0].renderer.c_str(),
              offscreen.windowFrame, offscreen.bareFrame, offscreen.windowRatio(), offscreen.homeAfterPause);
  printSteps(kOffscreen);
  kelmar::bench::goal("start to the main window's first frame against a bare Qt Quick window's, on a display",
                      shown.windowRatio(), kWindowGoal);
  // A difference of two steps of the same starts, judged on its parts, with its floor.
  kelmar::bench::differenceGoal("signed-in Home's first frame after the component check's pause ends, on a display",
                                shown.homeAfterPause, kHomeAfterPauseGoalMs,
                                {shown.homeFrame, shown.entered, shown.pause},
                                static_cast<long>(gFigures[kDisplay][1].afterPauseMs.size()), starts,
                                "ms", shown.homeFloor);
  kelmar::bench::goal("idle resident memory of signed-in Home against a bare window", bareMB > 0 ? homeMB / bareMB : 0,
                      kMemoryGoal);
  kelmar::bench::goal("idle resident memory of signed-in Home", homeMB, kMemoryCeilingMB, "MB");
  return kelmar::bench::goalsStatus();
}

// The servers the children need that the environment does not name, the component
// service, and the starts; every child and server has ended when it returns.
int run(const std::filesystem::path& work) {
  // The display the goals are judged on: the environment's, or an Xvfb of the run's own.
  std::unique_ptr<OwnServer> ownDisplay;
  std::string displayName;
  std::string why;
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    displayName = std::string(display) + " (the environment's)";
  } else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    displayName = std::string(wayland) + " (the environment's Wayland display)";
  } else {
    // Xvfb picks a free display itself and writes its number once it accepts clients.
    ownDisplay = OwnServer::start(
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, why);
    if (!ownDisplay || ownDisplay->line().find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "no display in the environment, and no Xvfb of this run's own: %s\n",
                   ownDisplay ? ("it reported \"" + ownDisplay->line() + "\" for its display").c_str() : why.c_str());
      return 1;
    }
    gOwnDisplay = ":" + ownDisplay->line();
    displayName = gOwnDisplay + " (an Xvfb started by this run, 1280x1024x24)";
  }
  // The children's session bus is always the run's own, with no service folders, so that
  // nothing a start wakes on it (an accessibility bus) outlives the run and the session
  // is stored in the keyring stand-in on it, never in the user's keyring.
  gRuntime = work / "runtime";
  std::filesystem::create_directories(gRuntime);
  std::filesystem::permissions(gRuntime, std::filesystem::perms::owner_all);
  const std::filesystem::path config = work / "session-bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << work.string()
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const std::unique_ptr<OwnServer> ownBus =
      OwnServer::start("dbus-daemon", {"--config-file=" + config.string(), "--nofork", "--print-address=1"}, why);
  if (!ownBus) {
    std::fprintf(stderr, "no session bus of this run's own: %s\n", why.c_str());
    return 1;
  }
  gOwnBus = ownBus->line();
  const std::string busName = "this run's own, with no service started on demand, and a gnome-keyring on it";
  const std::unique_ptr<KeyringStandIn> keyring = KeyringStandIn::start(work / "keyring", why);
  if (!keyring) {
    std::fprintf(stderr, "no keyring on the run's session bus: %s\n", why.c_str());
    return 1;
  }
  // The component service lives as long as the run.
  kelmar::testing::BaselineRuntimeKit::ComponentFeed feed(work / "feed");
  feed.publishInstallable("2.8");
  gServiceURL = feed.service().baseURL();
  if (!runToEnd({"--store-session"}, "storing the signed-in session in the keyring", why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  // Unmeasured: installs the components, so every measured start finds them current.
  if (!startChild(1, kDisplay).ok) {
    kelmar::bench::checkFails("the main window's first start did not reach Home");
    return kelmar::bench::goalsStatus();
  }
  // Unmeasured too: the digests of files written moments ago are not trusted (their file
  // times could hide a second write), so the first start after the install hashes every
  // component once more. Waited past that and taken apart, so that each measured start is
  // the start a user makes on any later day; its figure is printed for information.
  std::this_thread::sleep_for(kComponentSettle);
  gFirstAfterInstall = startChild(1, kDisplay);
  if (!gFirstAfterInstall.ok) {
    kelmar::bench::checkFails("the main window's first start after the install did not reach Home");
    return kelmar::bench::goalsStatus();
  }
  return measure(displayName, busName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child")
    return std::string(argv[2]) == "bare" ? runBareChild(std::atoll(argv[3])) : runShellChild(std::atoll(argv[3]));
  if (argc == 2 && std::string(argv[1]) == "--store-session") return storeSession();
  std::error_code error;
  gSelf = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return 1;

  benchmark::Initialize(&argc, argv);
  // The main window's home, the component service's files and the session bus's socket.
  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("kelmar-shell-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(work, error);
  gHome = work / "home";
  std::filesystem::create_directories(gHome);
  const int status = run(work);
  std::filesystem::remove_all(work, error);
  return status;
}
