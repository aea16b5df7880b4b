// Artwork thumbnails for 200 real-size Steam headers (920 × 430 JPEG): the thumbnail
// decoder at the list row's budget (a 96 × 45 pt tile: 192 pixels) and at a grid card's
// (250 × 104 pt: 500 pixels), each against Qt decoding the same files whole, as a tile
// that scaled at draw time would. Goal: at most 0.5, or at the entropy-decoding floor:
// at most 1.1 of libjpeg's Huffman decoding alone of the same files (the file read and
// jpeg_read_coefficients, no inverse DCT, colour conversion or scaling), which no
// decoder of the whole file can go below, measured beside it. The decoder scales by eighths
// while it decodes, so a card (5/8 of the file, then scaled to its budget) costs about
// a whole decode: its figure is printed beside the goal's, not held to it.
// The three passes alternate, round after round, and the figures are the rounds'
// medians: on a shared machine one long measurement of each can meet a busy neighbour
// that the other does not.
// KELMAR_BENCH_ARTWORK sets the number of files (200), KELMAR_BENCH_ARTWORK_ROUNDS the
// rounds (8, after one to warm up: each order of the baselines four times). Every
// decode must give the header's picture: Qt's whole at 920 × 430, each thumbnail in
// the header's proportions, libjpeg's coefficients read.
// Time limit in scripts/bench: 600 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: emptied-files KELMAR_BENCH_ARTWORK=4 KELMAR_BENCH_ARTWORK_ROUNDS=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "BenchSupport.h"
#include "ui/library/ArtworkThumbnailDecoder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 0.5;
constexpr double kFloorGoal = 1.1;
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
    // Emptied, as an artwork download that failed midway leaves a file.
    if (kelmar::bench::spoiled("emptied-files")) fs::resize_file(file, 0);
    gFiles.push_back(file);
  }
}

using Clock = std::chrono::steady_clock;

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A decode that gave no picture of the header fails the run's check, once per kind.
void checkPicture(bool holds, const char* kind) {
  static std::set<std::string> failed;
  if (!holds && !failed.insert(kind).second) return;
  kelmar::bench::expectHolds(std::string(kind) + " gave a picture of a header", holds);
}

// In the header's proportions (920 × 430), within a pixel of rounding.
bool headerShaped(const QImage& image) {
  return !image.isNull() && std::abs(image.height() - image.width() * 430.0 / 920) <= 1.5;
}

double thumbnailsTimed(double budget) {
  const auto started = Clock::now();
  for (const auto& file : gFiles) {
    auto decoded = kelmar::ui::ArtworkThumbnailDecoder::thumbnail(file, budget);
    benchmark::DoNotOptimize(decoded.image);
    checkPicture(headerShaped(decoded.image), "the thumbnail decoder");
  }
  return secondsOf(Clock::now() - started);
}

double fullDecodesTimed() {
  const auto started = Clock::now();
  for (const auto& file : gFiles) {
    QImageReader reader(QString::fromStdString(file.string()));
    QImage image = reader.read();
    benchmark::DoNotOptimize(image);
    checkPicture(image.width() == 920 && image.height() == 430, "Qt's whole decode");
  }
  return secondsOf(Clock::now() - started);
}

// The entropy decoding every decode of a baseline JPEG does: each file read, then its
// DCT coefficients taken from the Huffman-coded data, nothing more.
double huffmanOnlyTimed() {
  const auto started = Clock::now();
  for (const auto& file : gFiles) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // libjpeg's errors end the process by default; an empty file is refused before.
    if (bytes.empty()) {
      checkPicture(false, "libjpeg's Huffman decoding");
      continue;
    }
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (read) {
      jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&info);
      benchmark::DoNotOptimize(coefficients);
      jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    checkPicture(read, "libjpeg's Huffman decoding");
  }
  return secondsOf(Clock::now() - started);
}

// One pass of each kind over every file, one right after the other, so a neighbour
// that slows the machine for a few seconds slows a round's passes alike. Each pass runs
// alone over all the files, as a screen of tiles decodes them. The row pass runs between
// its two baselines, which change places from round to round, so a load that rises or
// falls through a round weighs on neither side of a ratio more than on the other.
struct Round {
  double row = 0, card = 0, full = 0, huffman = 0;
};

Round measuredRound(bool huffmanFirst) {
  Round round;
  if (huffmanFirst) round.huffman = huffmanOnlyTimed();
  else round.full = fullDecodesTimed();
  round.row = thumbnailsTimed(kRowBudget);
  if (huffmanFirst) round.full = fullDecodesTimed();
  else round.huffman = huffmanOnlyTimed();
  round.card = thumbnailsTimed(kCardBudget);
  return round;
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
      std::max<size_t>(1, configuredRounds && *configuredRounds ? std::strtoul(configuredRounds, nullptr, 10) : 8);
  measuredRound(true);  // warm-up: the files in the page cache, Qt's plugins loaded
  std::vector<double> rowRatios, cardRatios, floorRatios, rowSeconds, cardSeconds, fullSeconds, huffmanSeconds;
  for (size_t i = 0; i < rounds; ++i) {
    const Round round = measuredRound(i % 2 == 0);
    rowSeconds.push_back(round.row);
    cardSeconds.push_back(round.card);
    fullSeconds.push_back(round.full);
    huffmanSeconds.push_back(round.huffman);
    rowRatios.push_back(round.row / round.full);
    floorRatios.push_back(round.row / round.huffman);
    cardRatios.push_back(round.card / round.full);
  }
  kelmar::bench::printConditionsOnce();
  const std::string headers = std::to_string(count) + " headers, median of " + std::to_string(rounds) + " rounds";
  const double row = kelmar::bench::median(rowRatios);
  std::printf("row thumbnails (192 px) of %s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", headers.c_str(),
              kelmar::bench::median(rowSeconds), kelmar::bench::median(fullSeconds), row);
  std::printf("card thumbnails (500 px) of %s: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", headers.c_str(),
              kelmar::bench::median(cardSeconds), kelmar::bench::median(fullSeconds), kelmar::bench::median(cardRatios));
  const double atFloor = kelmar::bench::median(floorRatios);
  std::printf("row thumbnails (192 px) of %s against libjpeg's Huffman decoding alone: %.3f s vs %.3f s, ratio %.3f\n",
              headers.c_str(), kelmar::bench::median(rowSeconds), kelmar::bench::median(huffmanSeconds), atFloor);
  // The rounds' spread, to tell a neighbour's load from a change in the decoder.
  const auto [fewest, most] = std::minmax_element(floorRatios.begin(), floorRatios.end());
  std::printf("row thumbnails against Huffman decoding alone, round by round: %.3f to %.3f\n", *fewest, *most);
  // Met below half a whole decode, or where the entropy decoding is the floor.
  char what[160];
  std::snprintf(what, sizeof what,
                "row thumbnails (192 px): %.3f of Qt's whole decode (at most %.1f) or %.3f of Huffman decoding alone",
                row, kGoal, atFloor);
  kelmar::bench::goalHolds(std::string(what) + " (at most " + std::to_string(kFloorGoal).substr(0, 3) + ")",
                           row > 0 && atFloor > 0 && (row <= kGoal || atFloor <= kFloorGoal));
  std::error_code ec;
  fs::remove_all(folder, ec);
  return kelmar::bench::goalsStatus();
}
