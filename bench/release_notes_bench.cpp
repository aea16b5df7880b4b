// The Updates page over a hostile release feed, timed on the main thread. The page as
// drawn: the real QML page, made by a loader that sizes it once made as the window's
// section does, in a window over 10 releases, each one of three feeds (one
// 16 KiB paragraph of inline marks and links, about 162 KB in all, the shape that once
// held the window for seconds; one bullet of 10,000 letters without a space; plain
// words of the same size, the baseline), from making the window through every card's
// notes parsed and drawn to a scroll through every card, with the longest stall of the
// main thread (the widest gap between the ticks of a 5 ms timer). And the model alone:
// making the cards from a new feed (the longest turn it takes), and a rebuild that
// changed nothing. Goal: no stall of the main thread over 100 ms in the release build.
// Its check: every release's notes are parsed and their cards drawn; a failed check
// misses every goal.
// A missed goal ends the program with status 2. KELMAR_BENCH_ROUNDS sets the rounds (9;
// the page's, a third of them, at least one). KELMAR_BENCH_SPOIL=notes-withheld makes
// the feed hold back one release's notes, which the check must find.
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: notes-withheld KELMAR_BENCH_ROUNDS=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "BenchSupport.h"
#include "GoalLines.h"
#include "QuickBenchApplication.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "ui/UiModule.h"
#include "ui/settings/UpdatesScreenModel.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace {

namespace fs = std::filesystem;

constexpr double kStallBudgetMs = 100;
constexpr int kReleases = 10;
constexpr size_t kParagraphBytes = 16 * 1024;

class FixedFeed final : public kelmar::ui::ReleaseNotesFeed {
 public:
  kelmar::ui::ReleaseNotesSnapshot published;
  kelmar::ui::ReleaseNotesSnapshot snapshot() const override { return published; }
  void loadIfNeeded(const std::string&, double) override {}
  void refresh() override {}
  void markReleaseNotesSeen() override {}
};

kelmar::ui::ReleaseNotesSnapshot feedOf(const std::string& unit, int generation, size_t bytes = kParagraphBytes) {
  kelmar::ui::ReleaseNotesSnapshot snapshot;
  for (int i = 0; i < kReleases; ++i) {
    kelmar::ui::ReleaseCardSource release;
    release.id = "r" + std::to_string(generation) + "-" + std::to_string(i);
    release.title = "Kelmar 1." + std::to_string(i);
    release.standing = kelmar::ui::ReleaseStanding::newer;
    while (release.notesMarkdown.size() < bytes) release.notesMarkdown += unit;
    snapshot.releases.push_back(std::move(release));
  }
  if (kelmar::bench::spoiled("notes-withheld")) snapshot.releases.back().notesMarkdown.clear();
  return snapshot;
}

double milliseconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Times {
  std::vector<double> made;
  std::vector<double> unchanged;
};

// Each round a feed of new release ids, so every card is made afresh, then the same
// feed again.
Times measure(const std::string& unit, size_t rounds) {
  Times times;
  FixedFeed feed;
  kelmar::ui::UpdatesScreenModel model(&feed, nullptr);
  for (size_t round = 0; round < rounds; ++round) {
    feed.published = feedOf(unit, static_cast<int>(round));
    double longest = milliseconds([&] { model.reload(); });
    while (model.isParsingNotes()) {
      longest = std::max(longest, milliseconds([] { QCoreApplication::processEvents(); }));
    }
    kelmar::bench::expectHolds("every release's notes parsed", model.notesParsed() >= kReleases * static_cast<int>(round + 1));
    times.made.push_back(longest);
    times.unchanged.push_back(milliseconds([&] { model.reload(); }));
  }
  return times;
}

// Every card's notes were parsed into blocks.
bool everyCardHasNotes(const kelmar::ui::UpdatesScreenModel& model) {
  const QVariantList cards = model.cards();
  if (cards.size() != kReleases) return false;
  return std::all_of(cards.begin(), cards.end(), [](const QVariant& card) {
    return !card.toMap().value(QStringLiteral("blocks")).toList().isEmpty();
  });
}

void collectCards(QQuickItem* item, QSet<QString>& seen) {
  if (item->objectName().startsWith(QLatin1String("releaseCard-")) && item->isVisible()) seen.insert(item->objectName());
  for (QQuickItem* child : item->childItems()) collectCards(child, seen);
}

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// The Updates page in a window over `notes`: the widest gap, in ms, between the ticks of
// a 5 ms timer on the main thread from making the window, through every card's notes
// parsed and shown, to the end of a scroll through every card (a step of one window
// height per frame). Checks that each card was parsed and drawn.
double pageStall(QQmlEngine& engine, const kelmar::ui::ReleaseNotesSnapshot& notes, const std::string& what) {
  FixedFeed feed;
  feed.published = notes;
  std::unique_ptr<kelmar::ui::UpdatesScreenModel> model;
  std::unique_ptr<QObject> window;
  QQuickWindow* quick = nullptr;
  QQuickItem* timeline = nullptr;
  QSet<QString> drawn;
  QEventLoop loop;
  double widest = 0;
  QElapsedTimer sinceTick;
  QTimer ticks;
  ticks.setInterval(5);
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    widest = std::max(widest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  // The steps, each started by the frame after the one before.
  enum class Phase { making, parsing, scrolling, settling } phase = Phase::making;
  int framesInPhase = 0;
  const auto step = [&] {
    ++framesInPhase;
    collectCards(quick->contentItem(), drawn);
    if (phase == Phase::parsing && !model->isParsingNotes() && framesInPhase >= 2) {
      phase = Phase::scrolling;
      framesInPhase = 0;
    }
    if (phase == Phase::scrolling) {
      if (!timeline || timeline->property("atYEnd").toBool()) {
        phase = Phase::settling;
        framesInPhase = 0;
      } else {
        timeline->setProperty("contentY", timeline->property("contentY").toDouble() + quick->height());
      }
    }
    if (phase == Phase::settling && framesInPhase >= 2) loop.quit();
    quick->update();
  };
  QTimer::singleShot(0, &loop, [&] {
    model = std::make_unique<kelmar::ui::UpdatesScreenModel>(&feed, nullptr);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kelmar.UI\nWindow { id: w; width: 1180; height: 760; visible: true\n"
                      "  property var model\n"
                      "  Loader { anchors.fill: parent; sourceComponent: Component { UpdatesScreen { model: w.model } } } }\n",
                      QUrl());
    window.reset(component.createWithInitialProperties(QVariantMap{{"model", QVariant::fromValue(model.get())}}));
    quick = qobject_cast<QQuickWindow*>(window.get());
    if (!quick) {
      std::fprintf(stderr, "%s\n", component.errorString().toStdString().c_str());
      loop.quit();
      return;
    }
    timeline = findNamed(quick->contentItem(), QStringLiteral("updatesTimeline"));
    phase = Phase::parsing;
    QObject::connect(quick, &QQuickWindow::frameSwapped, &loop, step, Qt::QueuedConnection);
  });
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  sinceTick.start();
  ticks.start();
  loop.exec();
  ticks.stop();
  if (!quick) {
    kelmar::bench::checkFails("the Updates page could not be made over " + what);
  } else if (phase != Phase::settling) {
    kelmar::bench::checkFails("the Updates page over " + what + " did not finish within two minutes");
  } else if (kelmar::bench::expectHolds("every card over " + what + " shows notes", everyCardHasNotes(*model))) {
    kelmar::bench::expectAnswer("cards the scroll over " + what + " drew", drawn.size(), std::size_t(kReleases));
  }
  window.reset();
  return widest;
}

}  // namespace

int main(int argc, char** argv) {
  const kelmar::bench::QuickBenchApplication application("release_notes_bench");
  benchmark::Initialize(&argc, argv);

  const size_t rounds = kelmar::bench::rounds(9);
  // The page as drawn.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"one 16 KiB paragraph of marks and links", "**b** *i* `c` [l](https://example.com/x) "},
      {"one bullet of 10,000 letters without a space", ""},
      {"plain words", "plain words of the same length in a line "},
  };
  std::map<std::string, double> stalls;
  {
    QQmlEngine engine;
    kelmar::ui::configureEngine(engine);
    const size_t pageRounds = std::max<size_t>(1, rounds / 3);
    // The page's types are made once, over ordinary notes, before anything is timed:
    // what is timed is what the notes cost.
    std::printf("first Updates page over short notes (its types made): longest main-thread stall %.2f ms\n",
                pageStall(engine, feedOf("Fixed a crash in the **launcher**. ", 99, 400), "short notes"));
    for (const auto& [what, unit] : pages) {
      std::vector<double> widest;
      for (size_t round = 0; round < pageRounds; ++round) {
        const auto notes = unit.empty() ? feedOf("- " + std::string(10000, 'w'), 100 + static_cast<int>(round), 1)
                                        : feedOf(unit, 100 + static_cast<int>(round));
        widest.push_back(pageStall(engine, notes, what));
      }
      stalls[what] = kelmar::bench::median(widest);
    }
  }

  const Times marks = measure("**b** *i* `c` [l](https://example.com/x) ", rounds);
  const Times plain = measure("plain words of the same length in a line ", rounds);
  kelmar::bench::printConditionsOnce();
  const double made = kelmar::bench::median(marks.made);
  const double unchanged = kelmar::bench::median(marks.unchanged);
  const double plainMade = kelmar::bench::median(plain.made);
  const double plainUnchanged = kelmar::bench::median(plain.unchanged);
  std::printf("longest turn making the cards of %d releases of one 16 KiB paragraph of marks: %.2f ms vs plain words "
              "%.2f ms, ratio %.3f\n",
              kReleases, made, plainMade, plainMade > 0 ? made / plainMade : 0);
  std::printf("rebuild that changed nothing: %.2f ms vs plain words %.2f ms\n", unchanged, plainUnchanged);
  for (const auto& [what, unit] : pages) {
    std::printf("Updates page over %d releases of %s: longest main-thread stall %.2f ms\n", kReleases, what.c_str(),
                stalls[what]);
  }
  for (const auto& [what, unit] : pages) {
    if (what == "plain words") continue;
    kelmar::bench::goal("main-thread stall of the Updates page over " + what, stalls[what], kStallBudgetMs, "ms");
  }
  kelmar::bench::goal("main-thread stall making the cards of a feed of marks", made, kStallBudgetMs, "ms");
  kelmar::bench::goal("main-thread stall of a rebuild that changed nothing", unchanged, kStallBudgetMs, "ms");
  std::error_code ec;
  fs::remove_all(application.home(), ec);
  kelmar::async::setMainThread(nullptr);
  return kelmar::bench::goalsStatus();
}
