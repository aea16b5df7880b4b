// The Library page: the full local-data refresh of the store over 2,000 installed
// games (app manifests in a stand-in bottle) with 20,000 saved run records, against
// `cat` reading the same files, judged on the median of rounds that alternate the two
// (goal: at most 3); and the first frame of the grid with 2,000 games against the same
// window with the 20 games one window shows, with the number of cards made (only those
// in sight should be). The refresh's run-history rebuild here reads the saved history,
// as the run history's refresh answers while Steam's log is unchanged.
// Then the changes a user makes in a window of 2,000 games, in the grid and in the list,
// each from the change to the next frame: a search keystroke (narrowing and clearing),
// a sort, a filter and a layout switch, each the median of rounds that alternate the two
// layouts, and the first switch to the list, which makes its view (goal: every change
// under 50 ms, the first switch included, and the list's at most 2 times the grid's).
// A missed goal ends the program with status 1.
// KELMAR_BENCH_GAMES sets the number of games (2,000; 10 records each);
// KELMAR_BENCH_ROUNDS the rounds of the refresh and of the changes (15 each). Every
// refresh must end with every game summarised with all its records (a refresh that does
// not is a failed check), and every switch show the layout it switched to.
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: history-cut KELMAR_BENCH_GAMES=40
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "BenchSupport.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "base/ChildProcess.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "ui/UiModule.h"
#include "ui/library/CompatibilityScreenModel.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace {

namespace fs = std::filesystem;
using kelmar::history::LocalCompatibilityRunRecord;
using Model = kelmar::ui::CompatibilityLibraryModel;

constexpr double kRefreshGoal = 3;
constexpr double kChangeBudgetMs = 50;
constexpr double kListToGridGoal = 2;
constexpr size_t kRecordsPerGame = 10;
constexpr const char* kFirstSwitch = "first layout switch, grid to list";

fs::path gHome;
Model::Environment::Locations gLocations;
std::vector<std::string> gFiles;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  gFiles.push_back(path.string());
}

void makeHome(size_t games) {
  char pattern[] = "/tmp/kelmar-library-bench-XXXXXX";
  gHome = ::mkdtemp(pattern);
  const fs::path bottle = gHome / "bottles/steam";
  const fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  std::vector<LocalCompatibilityRunRecord> records;
  const auto base = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  for (size_t i = 0; i < games; ++i) {
    const std::string id = std::to_string(1000 + i);
    const std::string name = "Game " + std::to_string(i);
    fs::create_directories(steam / "steamapps/common" / name);
    write(steam / "steamapps" / ("appmanifest_" + id + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + name +
              "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name + "\"\n}\n");
    for (size_t k = 0; k < kRecordsPerGame; ++k) {
      LocalCompatibilityRunRecord r;
      r.steamAppID = 1000 + i;
      r.processID = static_cast<int>(100 + k);
      r.startedAt = base + std::chrono::minutes(i * 60 + k * 5);
      r.id = id + "-" + std::to_string(r.processID) + "-" +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(r.startedAt.time_since_epoch()).count());
      r.gameName = name;
      r.executableName = "Game.exe";
      r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + name + "\\Game.exe";
      r.endedAt = r.startedAt + std::chrono::minutes(3);
      r.durationSeconds = 180;
      r.exitCode = 0;
      records.push_back(r);
    }
  }
  gLocations.steamBottle = bottle;
  gLocations.resultsURL = gHome / "compatibility/local-results.json";
  gLocations.plansURL = gHome / "compatibility/backend-plans.json";
  gLocations.observedBackendsURL = gHome / "compatibility/observed-backends.json";
  gLocations.launchSnapshotsURL = gHome / "compatibility/launch-snapshots.json";
  gLocations.artworkDir = gHome / "compatibility/artwork";
  kelmar::history::LocalCompatibilityStore::save(records, gLocations.resultsURL, base);
  gFiles.push_back(gLocations.resultsURL.string());
}

// The saved history as the timed parts start from it; empty, with the check failed, when
// it cannot be read.
std::vector<LocalCompatibilityRunRecord> savedRecords() {
  try {
    return kelmar::history::LocalCompatibilityStore::load(gLocations.resultsURL);
  } catch (const std::exception& error) {
    kelmar::bench::checkFails(std::string("the saved history could not be read: ") + error.what());
    return {};
  }
}

std::unique_ptr<Model> makeModel(kelmar::async::RunLoopMainThread& main) {
  auto url = gLocations.resultsURL;
  return std::make_unique<Model>(Model::Environment::files(
      main, gLocations, [url](const auto&) { return kelmar::history::LocalCompatibilityStore::load(url); }));
}

size_t gGames = 0;

// Each refresh's processor time, its workers' and its artwork job's included.
std::vector<double> gRefreshProcessorSeconds;

// One refresh of a fresh store, timed from its start to its end, or nothing (the check
// failed) when it did not summarise every game with all its records. The artwork job the
// publication starts runs on after it and is let end before the next round, and the
// store is dropped untimed: ending the store is no part of its refresh.
std::optional<double> timedRefresh(kelmar::async::RunLoopMainThread& main) {
  auto model = makeModel(main);
  bool done = false;
  const double processorBefore = kelmar::bench::processorSeconds(RUSAGE_SELF);
  const auto seconds = kelmar::bench::secondsOf([&] {
    model->refreshLocalData(std::nullopt, std::nullopt, {}, [&] { done = true; });
    main.runUntil([&] { return done; }, std::chrono::minutes(5));
    return done;
  });
  const size_t summaries = model->gameSummaries().size();
  size_t records = 0;
  for (const auto& game : model->gameSummaries())
    for (const auto& session : game.runs()) records += session.records.size();
  main.runUntil([] { return false; }, std::chrono::milliseconds(50));
  gRefreshProcessorSeconds.push_back(kelmar::bench::processorSeconds(RUSAGE_SELF) - processorBefore);
  model.reset();
  if (!kelmar::bench::expectHolds("the refresh summarised every game with all its records",
                                  seconds && summaries == gGames && records == gGames * kRecordsPerGame)) {
    return std::nullopt;
  }
  return seconds;
}

// `cat` of the same files, or nothing when it failed.
std::optional<double> timedCat() {
  return kelmar::bench::secondsOf([] {
    kelmar::ChildProcess::Options options;
    options.executable = "/bin/cat";
    options.arguments = gFiles;
    options.standardOutput = kelmar::ChildProcess::Stream::null();
    const auto exit = kelmar::ChildProcess::start(options).wait();
    return !exit.signalled && exit.code == 0;
  });
}

// Time from making the window to the first frame that shows its cards, and the cards made.
double gCardsMade = 0;
int gFrames = 0;
// `games` limits the library to its first games (the baseline: only what is in sight).
void firstFrame(benchmark::State& state, QQmlEngine& engine, std::size_t games, bool measured) {
  kelmar::async::RunLoopMainThread main;
  auto screen = std::make_unique<kelmar::ui::CompatibilityScreenModel>();
  auto model = makeModel(main);
  auto records = savedRecords();
  if (records.size() > games * kRecordsPerGame) records.resize(games * kRecordsPerGame);
  model->applyCompatibilityData(records, {}, {});
  screen->setLibraryModel(std::move(model));
  screen->appeared();
  const QByteArray qml = "import QtQuick\nimport Kelmar.UI\nWindow { width: 1040; height: 860; visible: true\n"
                         "  id: w; property var model\n  CompatibilityScreen { anchors.fill: parent; model: w.model } }\n";
  for (auto _ : state) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> window(component.createWithInitialProperties(
        QVariantMap{{"model", QVariant::fromValue(screen.get())}}));
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    if (!quick) {
      std::fprintf(stderr, "%s\n", component.errorString().toStdString().c_str());
      state.SkipWithError("the window could not be made");
      return;
    }
    // The first frame that shows the grid's cards (the bare window: its first frame).
    int cards = 0;
    int frames = 0;
    const auto countCards = [&] {
      int n = 0;
      std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameCard") && item->isVisible())
          ++n;
        for (auto* child : item->childItems()) visit(child);
      };
      visit(quick->contentItem());
      return n;
    };
    QEventLoop loop;
    QObject::connect(quick, &QQuickWindow::frameSwapped, &loop, [&] {
      ++frames;
      if ((cards = countCards()) > 0 || frames >= 60) loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (measured) {
      gCardsMade = cards;
      gFrames = frames;
    }
  }
}

// From a change of the page's controls to the next frame, in ms.
double untilNextFrame(QQuickWindow& window, const std::function<void()>& change) {
  QEventLoop loop;
  bool swapped = false;
  const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QElapsedTimer timer;
  timer.start();
  change();
  window.update();
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  if (!swapped) loop.exec();
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  QObject::disconnect(connection);
  return ms;
}

// Each change's median time in each layout, by "<layout> <change>".
std::map<std::string, double> measureChanges(QQmlEngine& engine, std::size_t rounds) {
  kelmar::async::RunLoopMainThread main;
  auto screen = std::make_unique<kelmar::ui::CompatibilityScreenModel>();
  auto model = makeModel(main);
  model->applyCompatibilityData(savedRecords(), {}, {});
  screen->setLibraryModel(std::move(model));
  screen->appeared();
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Kelmar.UI\nWindow { width: 1040; height: 860; visible: true\n"
                    "  id: w; property var model\n  CompatibilityScreen { anchors.fill: parent; model: w.model } }\n",
                    QUrl());
  std::unique_ptr<QObject> window(
      component.createWithInitialProperties(QVariantMap{{"model", QVariant::fromValue(screen.get())}}));
  auto* quick = qobject_cast<QQuickWindow*>(window.get());
  if (!quick) {
    std::fprintf(stderr, "%s\n", component.errorString().toStdString().c_str());
    return {};
  }
  untilNextFrame(*quick, [] {});
  auto& s = *screen;
  // Each change and the one that undoes it, both timed.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"keystroke narrowing", [&] { s.setSearchText("Game 1"); }},
      {"keystroke clearing", [&] { s.setSearchText(""); }},
      {"sort by name", [&] { s.setSortOrder("nameAscending"); }},
      {"sort by last run", [&] { s.setSortOrder("recentFirst"); }},
      {"filter untested", [&] { s.setFilter("untested"); }},
      {"filter all", [&] { s.setFilter("all"); }},
  };
  std::map<std::string, std::vector<double>> times;
  // Each layout's switch is timed from the other one: every round starts in the list,
  // switches to the grid and later back to the list, so no timed switch is to the layout
  // already shown (a check that fails the run if one is).
  const auto shown = [&s] { return s.property("view").toMap().value("layout").toString().toStdString(); };
  // The first switch makes the list's view for the first time, the one a user waits
  // longest for: timed once, outside the rounds' medians, and judged with them.
  if (shown() != "grid") kelmar::bench::checkFails("the window opened in the " + shown() + ", not the grid");
  const double first = untilNextFrame(*quick, [&] { s.setLayout("list"); });
  if (shown() != "list") kelmar::bench::checkFails("the first switch to the list did not show it");
  for (std::size_t round = 0; round < rounds; ++round) {
    for (const std::string layout : {"grid", "list"}) {
      if (shown() == layout) kelmar::bench::checkFails("the timed switch to the " + layout + " found it shown");
      const QString name = QString::fromStdString(layout);
      times[layout + " layout switch"].push_back(untilNextFrame(*quick, [&] { s.setLayout(name); }));
      kelmar::bench::expectAnswer("the layout shown after the switch to the " + layout, shown(), layout);
      for (const auto& [change, apply] : changes) times[layout + " " + change].push_back(untilNextFrame(*quick, apply));
    }
  }
  std::map<std::string, double> medians;
  for (auto& [name, list] : times) {
    std::sort(list.begin(), list.end());
    medians[name] = list[list.size() / 2];
  }
  medians[kFirstSwitch] = first;
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELMAR_BENCH_GAMES");
  const size_t games = configured && *configured ? std::strtoul(configured, nullptr, 10) : 2000;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  char name[] = "library_screen_bench";
  char* qtArgv[] = {name, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  kelmar::async::QtMainThread mainThread(&app);
  kelmar::async::setMainThread(&mainThread);
  // The script engine compiles as the application's does.
  kelmar::ui::chooseScriptCompileThreshold();
  QQmlEngine engine;
  kelmar::ui::configureEngine(engine);
  gGames = games;
  makeHome(games);
  // The saved history cut short, as a full disk leaves a file.
  if (kelmar::bench::spoiled("history-cut"))
    fs::resize_file(gLocations.resultsURL, fs::file_size(gLocations.resultsURL) / 2);
  std::printf("library: %zu games, %zu run records, %zu files read by cat\n", games, games * kRecordsPerGame,
              gFiles.size());

  benchmark::RegisterBenchmark("frame/grid", [&](benchmark::State& s) { firstFrame(s, engine, games, true); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // The cards of one window: four columns, five rows.
  benchmark::RegisterBenchmark("frame/in_sight", [&](benchmark::State& s) { firstFrame(s, engine, 20, false); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string size = std::to_string(games) + " games";
  // The refresh and cat alternate, each round starting with the other, and the goal is
  // the median of the rounds' ratios: cat's few tens of milliseconds swing with the
  // machine's load, and one busy moment weighed on one side only. A warm round of each
  // first, so both read from the page cache.
  double refresh = 0;
  {
    kelmar::async::RunLoopMainThread main;
    const bool warmed = timedRefresh(main) && timedCat();
    const auto measured = kelmar::bench::alternatingRounds(
        warmed ? kelmar::bench::rounds(15) : 0, [&] { return timedRefresh(main); }, [] { return timedCat(); });
    refresh = warmed ? measured.ratio() : 0;
    reporter.printConditionsOnce();
    std::printf("local data refresh on %s, median of %zu rounds: %.4f s vs %.4f s, ratio %.3f (ours / baseline)\n",
                size.c_str(), measured.ratios.size(), kelmar::bench::median(measured.ours),
                kelmar::bench::median(measured.baseline), refresh);
    std::printf("  processor time per refresh, median: %.4f s (its workers and its artwork job included)\n",
                kelmar::bench::median(gRefreshProcessorSeconds));
  }
  reporter.printRatio("grid first frame on " + size + " against 20 games", "frame/grid", "frame/in_sight");
  std::printf("grid cards made when they first show: %.0f of %zu, at frame %d\n", gCardsMade, games, gFrames);
  const auto changes = measureChanges(engine, kelmar::bench::rounds(15));
  reporter.printConditionsOnce();
  double worstMs = 0, worstRatio = 0;
  for (const auto& [name, ms] : changes) {
    if (name.rfind("list ", 0) != 0) continue;
    const std::string change = name.substr(5);
    const double grid = changes.at("grid " + change);
    const double ratio = grid > 0 ? ms / grid : 0;
    std::printf("%s on %s: list %.2f ms vs grid %.2f ms, ratio %.3f (list / grid)\n", change.c_str(), size.c_str(), ms,
                grid, ratio);
    worstMs = std::max({worstMs, ms, grid});
    worstRatio = std::max(worstRatio, ratio);
  }
  if (const auto first = changes.find(kFirstSwitch); first != changes.end()) {
    std::printf("%s on %s: %.2f ms\n", kFirstSwitch, size.c_str(), first->second);
    worstMs = std::max(worstMs, first->second);
  }
  kelmar::bench::goal("local data refresh on " + size + " against cat", refresh, kRefreshGoal);
  kelmar::bench::goalHolds("grid on " + size + " makes only the cards in sight", gCardsMade > 0 && gCardsMade < 60);
  kelmar::bench::goal("slowest change to the next frame on " + size + ", grid and list", changes.empty() ? 0 : worstMs,
                      kChangeBudgetMs, "ms");
  kelmar::bench::goal("list against the grid for the same change on " + size, changes.empty() ? 0 : worstRatio,
                      kListToGridGoal);
  std::error_code ec;
  fs::remove_all(gHome, ec);
  kelmar::async::setMainThread(nullptr);
  return kelmar::bench::goalsStatus();
}
