// Artwork thumbnails for 200 real-size Steam headers (920 × 430 JPEG): the thumbnail
// decoder at the Library card's budget (a 250 × 104 pt tile: 500 pixels) against Qt
// decoding the same files whole, as a tile that scaled at draw time would. Goal: at most
// 0.5. KELMAR_BENCH_ARTWORK sets the number of files (200).
#include <benchmark/benchmark.h>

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
constexpr double kCardBudget = 500;

std::vector<fs::path> gFiles;

// A header with texture, so the encoder keeps real detail as Steam's artwork has.
QImage header(int seed) {
  QImage image(920, 430, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int noise = ((x * 7919 + y * 104729 + seed * 31) >> 3) & 63;
      line[x] = qRgb((x + seed * 13) % 256, (y * 2 + noise) % 256, (x ^ y) % 256);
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

void BM_Thumbnails(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& file : gFiles) {
      auto decoded = kelmar::ui::ArtworkThumbnailDecoder::thumbnail(file, kCardBudget);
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
  std::printf("artwork: %zu JPEG files of 920 x 430\n", gFiles.size());

  benchmark::RegisterBenchmark("artwork/thumbnails", BM_Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("artwork/full_decode", BM_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  kelmar::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.printRatio("thumbnails of " + std::to_string(count) + " headers", "artwork/thumbnails",
                                           "artwork/full_decode");
  std::printf("goal: at most %.1f (%s)\n", kGoal, ratio <= kGoal ? "met" : "missed");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
