// Artwork thumbnails for 200 real-size Steam headers (920 × 430 JPEG): the thumbnail
// decoder at the list row's budget (a 96 × 45 pt tile: 192 pixels) and at a grid card's
// (250 × 104 pt: 500 pixels), each against Qt decoding the same files whole, as a tile
// that scaled at draw time would. Goal: at most 0.5. JPEG's decoder scales by halves
// only, so a budget above half the file's size decodes the whole file and then scales
// it: the card's figure is printed beside the goal's, not held to it.
// KELMAR_BENCH_ARTWORK sets the number of files (200).
#include <benchmark/benchmark.h>

#include <algorithm>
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

void BM_Thumbnails(benchmark::State& state, double budget) {
  for (auto _ : state) {
    for (const auto& file : gFiles) {
      auto decoded = kelmar::ui::ArtworkThumbnailDecoder::thumbnail(file, budget);
      benchmark::DoNotOptimize(decoded.image);
    }
  }
}

void BM_FullDecode(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& file : gFiles) {
      QImageReader reader(QString::fromStdString(file.string()));
      QImage image = reader.read();
      benchmark::DoNotOptimize(image);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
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

  benchmark::RegisterBenchmark("artwork/row_thumbnails", BM_Thumbnails, kRowBudget)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("artwork/card_thumbnails", BM_Thumbnails, kCardBudget)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("artwork/full_decode", BM_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string headers = std::to_string(count) + " headers";
  const double row = reporter.printRatio("row thumbnails (192 px) of " + headers, "artwork/row_thumbnails",
                                         "artwork/full_decode");
  reporter.printRatio("card thumbnails (500 px) of " + headers, "artwork/card_thumbnails", "artwork/full_decode");
  std::printf("goal: row thumbnails at most %.1f (%s)\n", kGoal, row <= kGoal ? "met" : "missed");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
