// The Updates page's cards over a hostile release feed: 10 releases whose notes are each
// one 16 KiB paragraph of inline marks (about 162 KB), the shape that once held the
// window for seconds. Timed on the main thread: making the cards from a new feed (every
// release's notes parsed, over as many turns of the main thread as the model takes: the
// longest turn counts), and a rebuild that changed nothing (the language's, or the same
// feed again), each against the same cards over a feed of the same size in plain words.
// Goal: no turn stalls the main thread over 100 ms in the release build.
// A missed goal ends the program with status 2. KELMAR_BENCH_ROUNDS sets the rounds (9).
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>

#include "BenchSupport.h"
#include "GoalLines.h"
#include "ui/settings/UpdatesScreenModel.h"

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

kelmar::ui::ReleaseNotesSnapshot feedOf(const std::string& unit, int generation) {
  kelmar::ui::ReleaseNotesSnapshot snapshot;
  for (int i = 0; i < kReleases; ++i) {
    kelmar::ui::ReleaseCardSource release;
    release.id = "r" + std::to_string(generation) + "-" + std::to_string(i);
    release.title = "Kelmar 1." + std::to_string(i);
    release.standing = kelmar::ui::ReleaseStanding::newer;
    while (release.notesMarkdown.size() < kParagraphBytes) release.notesMarkdown += unit;
    snapshot.releases.push_back(std::move(release));
  }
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
    if (model.notesParsed() < kReleases * static_cast<int>(round + 1)) std::printf("notes left unparsed\n");
    times.made.push_back(longest);
    times.unchanged.push_back(milliseconds([&] { model.reload(); }));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  // The model reads the stored interface language: a home of the program's own.
  char pattern[] = "/tmp/kelmar-release-notes-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  char name[] = "release_notes_bench";
  char* qtArgv[] = {name, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);

  const size_t rounds = kelmar::bench::rounds(9);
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
  kelmar::bench::goal("main-thread stall making the cards of a feed of marks", made, kStallBudgetMs, "ms");
  kelmar::bench::goal("main-thread stall of a rebuild that changed nothing", unchanged, kStallBudgetMs, "ms");
  std::error_code ec;
  fs::remove_all(home, ec);
  return kelmar::bench::goalsStatus();
}
