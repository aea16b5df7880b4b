// Artwork thumbnails for 200 real-size Steam headers (920 × 430 JPEG): the thumbnail
// decoder at the list row's budget (a 96 × 45 pt tile: 192 pixels) and at a grid card's
// (250 × 104 pt: 500 pixels), each against Qt decoding the same files whole, as a tile
// that scaled at draw time would. Goal: at most 0.5. The decoder scales by eighths
// while it decodes, so a card (5/8 of the file, then scaled to its budget) costs about
// a whole decode: its figure is printed beside the goal's, not held to it.
// The three passes alternate, round after round, and the figures are the rounds'
// medians: on a shared machine one long measurement of each can meet a busy neighbour
// that the other does not.
// KELMAR_BENCH_ARTWORK sets the number of files (200), KELMAR_BENCH_ARTWORK_ROUNDS the
// rounds (7, after one to warm up).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "BenchSupport.h"
#include "ui/library/ArtworkThumbnailDecoder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 0.5;
constexpr double kRowBudget = 192;
constexpr double kCardBudget = 500;

std::vector<fs::path> gFiles;

// A header like Steam's: broad gradients and shapes with fine grain, about as large on
// disk as real headers (some 60 to 120 KB).
QImage header(int seed) {
  QImage image(920, 430, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = ((x * 7919 + y * 104729 + seed * 31) >> 4) & 15;
      const bool shape = ((x - 300 - seed % 200) * (x - 300 - seed % 200) + (y - 200) * (y - 200)) < 120 * 120;
      const int r = (x * 255 / 920 + seed * 13) % 256, g = y * 255 / 430, b = shape ? 230 : (x + y) * 255 / 1350;
      line[x] = qRgb(std::min(255, r + grain), std::min(255, g + grain), std::min(255, b + grain));
    }
  }
  return image;
}

void makeFiles(const fs::path& folder, size_t count) {
  fs::create_directories(folder);
  for (size_t i = 0; i < count; ++i) {
    const fs::path file = folder / ("header_" + std::to_string(i) + ".jpg");
    header(int(i)).save(QString::fromStdString(file.string()), "jpeg", 90);
    gFiles.push_back(file);
  }
}

using Clock = std::chrono::steady_clock;

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double thumbnailsTimed(double budget) {
  const auto started = Clock::now();
  for (const auto& file : gFiles) {
    auto decoded = kelmar::ui::ArtworkThumbnailDecoder::thumbnail(file, budget);
    benchmark::DoNotOptimize(decoded.image);
  }
  return secondsOf(Clock::now() - started);
}

double fullDecodesTimed() {
  const auto started = Clock::now();
  for (const auto& file : gFiles) {
    QImageReader reader(QString::fromStdString(file.string()));
    QImage image = reader.read();
    benchmark::DoNotOptimize(image);
  }
  return secondsOf(Clock::now() - started);
}

// One pass of each kind over every file, one right after the other, so a neighbour
// that slows the machine for a few seconds slows a round's three passes alike. Each
// pass runs alone over all the files, as a screen of tiles decodes them.
struct Round {
  double row = 0, card = 0, full = 0;
};

Round measuredRound() {
  Round round;
  round.row = thumbnailsTimed(kRowBudget);
  round.full = fullDecodesTimed();
  round.card = thumbnailsTimed(kCardBudget);
  return round;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "artwork_thumbnail_bench";
  char* qtArgv[] = {name, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  const char* configured = std::getenv("KELMAR_BENCH_ARTWORK");
  const size_t count = configured && *configured ? std::strtoul(configured, nullptr, 10) : 200;
  const fs::path folder = fs::temp_directory_path() / ("kelmar-artwork-bench-" + std::to_string(::getpid()));
  makeFiles(folder, count);
  std::uintmax_t bytes = 0;
  for (const auto& file : gFiles) bytes += fs::file_size(file);
  std::printf("artwork: %zu JPEG files of 920 x 430, %ju KB on average\n", gFiles.size(),
              gFiles.empty() ? std::uintmax_t(0) : bytes / gFiles.size() / 1024);

  const char* configuredRounds = std::getenv("KELMAR_BENCH_ARTWORK_ROUNDS");
  const size_t rounds =
      std::max<size_t>(1, configuredRounds && *configuredRounds ? std::strtoul(configuredRounds, nullptr, 10) : 7);
  measuredRound();  // warm-up: the files in the page cache, Qt's plugins loaded
  std::vector<double> rowRatios, cardRatios, rowSeconds, cardSeconds, fullSeconds;
  for (size_t i = 0; i < rounds; ++i) {
    const Round round = measuredRound();
    rowSeconds.push_back(round.row);
    cardSeconds.push_back(round.card);
    fullSeconds.push_back(round.full);
    rowRatios.push_back(round.row / round.full);
    cardRatios.push_back(round.card / round.full);
  }
  kelmar::bench::printConditionsOnce();
  const std::string headers = std::to_string(count) + " headers, median of " + std::to_string(rounds) + " rounds";
  const double row = median(rowRatios);
  std::printf("row thumbnails (192 px) of %s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", headers.c_str(),
              median(rowSeconds), median(fullSeconds), row);
  std::printf("card thumbnails (500 px) of %s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", headers.c_str(),
              median(cardSeconds), median(fullSeconds), median(cardRatios));
  kelmar::bench::goal("row thumbnails (192 px) against Qt's whole decode", row, kGoal);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return kelmar::bench::goalsStatus();
}
