// Rebuilding a seed tar from its cached xz archive and a zstd patch delta (the
// component store's delta path, digest checks included) against
// `xz -dc base | zstd -d --patch-from` on the same inputs in the same run; also prints
// the peak anonymous memory of this process during our rebuilds. Resident size would
// mostly count the mapped base, patch and output files, which the kernel can drop at
// will; anonymous memory is what the rebuild itself holds. The two sides alternate,
// round after round, and the figures are the rounds' medians: on a shared machine one
// rebuild of each can meet a busy neighbour that the other does not.
// KELMAR_BENCH_MIB sets the tar's size (512 by default), KELMAR_BENCH_ROUNDS the rounds
// (5, after one of each side to warm up). Every rebuild must come out at the new tar's
// size, ours through the delta with the new tar's digest.
// Time limit in scripts/bench: 900 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: wrong-digest KELMAR_BENCH_MIB=2 KELMAR_BENCH_ROUNDS=1
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "components/RuntimeComponentSeedDelta.h"
#include "components/RuntimeComponentStore.h"
#include "base/Sha256.h"

namespace fs = std::filesystem;
using namespace kelmar::components;

namespace {

fs::path gFolder;
RuntimeComponentCachePlanItem gItem;
RuntimeComponentLockEntry gPrevious;
fs::path gDelta;
std::string gExpected;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

void writeTar(const fs::path& path, long mib, uint64_t seed, bool changed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (long i = 0; i < mib; ++i) {
    // Half random, half text-like, so xz and zstd both have work to do.
    std::mt19937_64 rng(seed + static_cast<uint64_t>(i));
    for (size_t j = 0; j < block.size(); ++j)
      block[j] = j < block.size() / 2 ? static_cast<char>(rng()) : static_cast<char>('a' + (j * 31 + i) % 23);
    if (changed && i % 16 == 5) {
      std::mt19937_64 other(seed * 7 + static_cast<uint64_t>(i));
      for (size_t j = 0; j < 4096; ++j) block[j] = static_cast<char>(other());
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (changed) out.write("appended at the end of the new seed", 35);
}

// This process's anonymous resident memory in KiB ("RssAnon" of status, else
// "Anonymous" of smaps_rollup); -1 when neither can be read. Status reads the kernel's
// counters; smaps_rollup walks every page table of the mapped files, which sampled every
// few milliseconds took processor time from the rebuild it measured.
long anonymousKiB() {
  for (const auto& [file, key] : {std::pair{"/proc/self/status", "RssAnon:"},
                                  std::pair{"/proc/self/smaps_rollup", "Anonymous:"}}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Samples anonymous memory every few milliseconds while it lives; keeps the peak.
class AnonymousPeak {
 public:
  AnonymousPeak() : thread_([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), anonymousKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~AnonymousPeak() {
    stop_ = true;
    thread_.join();
  }
  long peakKiB() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{-1};
  std::thread thread_;
};

using Clock = std::chrono::steady_clock;

struct Side {
  double wall = 0;
  double processor = 0;
};

// One rebuild through the store's delta path, its digest checks included; false when
// the delta was not used or the result is not the new tar.
bool ourRebuild(Side& side) {
  auto download = [](const RuntimeComponentCachePlanItem& deltaItem) {
    fs::copy_file(gDelta, deltaItem.targetURL, fs::copy_options::overwrite_existing);
    return deltaItem.targetURL;
  };
  const double processor = kelmar::bench::processorSeconds(RUSAGE_SELF);
  const auto started = Clock::now();
  decltype(rebuildSeedFromDelta(gItem, gPrevious, download, {})) rebuilt;
  try {
    rebuilt = rebuildSeedFromDelta(gItem, gPrevious, download, {});
  } catch (const std::exception& error) {
    kelmar::bench::checkFails(std::string("the rebuild through the delta failed: ") + error.what());
  }
  side.wall = std::chrono::duration<double>(Clock::now() - started).count();
  side.processor = kelmar::bench::processorSeconds(RUSAGE_SELF) - processor;
  if (!kelmar::bench::expectHolds("the rebuild through the delta gave a file", rebuilt.has_value())) return false;
  const bool whole = kelmar::bench::expectAnswer("the rebuilt tar's size", static_cast<int64_t>(fs::file_size(*rebuilt)),
                                                 *gItem.release.contentSizeBytes);
  fs::remove(*rebuilt);
  return whole;
}

bool baselineRebuild(Side& side) {
  const fs::path base = gFolder / "baseline.base.tar", out = gFolder / "baseline.out.tar";
  // xz decodes a multi-block archive on every usable processor, as ours does.
  const std::string command = "xz -T0 -dc '" + gPrevious.localPath.string() + "' > '" + base.string() +
                              "' && zstd -q -d -f --long=31 --patch-from='" + base.string() + "' '" +
                              gDelta.string() + "' -o '" + out.string() + "'";
  const double processor = kelmar::bench::processorSeconds(RUSAGE_CHILDREN);
  const auto started = Clock::now();
  run(command);
  side.wall = std::chrono::duration<double>(Clock::now() - started).count();
  side.processor = kelmar::bench::processorSeconds(RUSAGE_CHILDREN) - processor;
  const bool whole = static_cast<int64_t>(fs::file_size(out)) == *gItem.release.contentSizeBytes;
  fs::remove(base);
  fs::remove(out);
  return whole;
}

}  // namespace

int main() {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 512);
  gFolder = fs::temp_directory_path() / ("kelmar-seed-delta-bench-" + std::to_string(::getpid()));
  const fs::path sources = gFolder / "sources";
  fs::create_directories(sources);
  const fs::path oldTar = sources / "old.tar", newTar = sources / "new.tar";
  writeTar(oldTar, mib, 11, false);
  writeTar(newTar, mib, 11, true);
  const fs::path oldArchive = gFolder / "cache" / "steam-baseline-seed" / "1.0" / "seed-1.0.tar.xz";
  fs::create_directories(oldArchive.parent_path());
  run("xz -T0 -0 -c '" + oldTar.string() + "' > '" + oldArchive.string() + "'");
  gDelta = sources / "seed-1.0-2.0.zst";
  run("zstd -q -f --long=31 --patch-from='" + oldTar.string() + "' '" + newTar.string() + "' -o '" + gDelta.string() +
      "'");

  const std::string oldArchiveDigest = kelmar::Sha256::hexOfFile(oldArchive);
  gExpected = kelmar::Sha256::hexOfFile(newTar);
  RuntimeComponentSeedDelta delta;
  delta.fromChecksumSHA256 = oldArchiveDigest;
  delta.fromContentSHA256 = kelmar::Sha256::hexOfFile(oldTar);
  delta.artifactKey = "seed-1.0-2.0.zst";
  delta.sizeBytes = static_cast<int64_t>(fs::file_size(gDelta));
  delta.checksumSHA256 = kelmar::Sha256::hexOfFile(gDelta);

  RuntimeComponentRelease release;
  release.componentID = RuntimeComponentID::steamBaselineSeed;
  release.version = "2.0";
  release.artifactKey = "seed-2.0.tar.xz";
  release.downloadURL = "https://cdn.example.test/seed-2.0.tar.xz";
  release.sizeBytes = 1;
  release.checksumSHA256 = std::string(64, 'b');
  // A release that names another content than the delta rebuilds: ours must refuse it.
  release.contentSHA256 = kelmar::bench::spoiled("wrong-digest") ? std::string(64, gExpected[0] == '0' ? '1' : '0') : gExpected;
  release.contentSizeBytes = static_cast<int64_t>(fs::file_size(newTar));
  release.deltas = {delta};
  gItem.release = release;
  gItem.targetURL = gFolder / "cache" / "steam-baseline-seed" / "2.0" / "seed-2.0.tar.xz";

  gPrevious.componentID = RuntimeComponentID::steamBaselineSeed;
  gPrevious.version = "1.0";
  gPrevious.localPath = oldArchive;
  gPrevious.checksumSHA256 = oldArchiveDigest;
  fs::remove(oldTar);
  fs::remove(newTar);

  const size_t rounds = kelmar::bench::rounds(5);
  bool whole = true;
  Side ours, baseline;
  std::vector<double> ourSeconds, baselineSeconds, ratios, ourProcessor, baselineProcessor;
  const long anonymousBeforeKiB = anonymousKiB();
  long anonymousPeakKiB = -1;
  // Warm-up: the cached archive and the patch in the page cache, the programs loaded.
  {
    AnonymousPeak sampler;
    whole = ourRebuild(ours) && whole;
    anonymousPeakKiB = std::max(anonymousPeakKiB, sampler.peakKiB());
  }
  whole = baselineRebuild(baseline) && whole;
  for (size_t i = 0; i < rounds; ++i) {
    auto oursMeasured = [&] {
      AnonymousPeak sampler;
      whole = ourRebuild(ours) && whole;
      anonymousPeakKiB = std::max(anonymousPeakKiB, sampler.peakKiB());
    };
    // Each round starts with the other side, so neither always follows the other's writes.
    if (i % 2 == 0) {
      oursMeasured();
      whole = baselineRebuild(baseline) && whole;
    } else {
      whole = baselineRebuild(baseline) && whole;
      oursMeasured();
    }
    ourSeconds.push_back(ours.wall);
    baselineSeconds.push_back(baseline.wall);
    ourProcessor.push_back(ours.processor);
    baselineProcessor.push_back(baseline.processor);
    ratios.push_back(baseline.wall > 0 ? ours.wall / baseline.wall : 0);
  }
  kelmar::bench::printConditionsOnce();
  const std::string what = "Seed rebuild of " + std::to_string(mib) + " MiB";
  const double ratio = whole ? kelmar::bench::median(ratios) : 0;
  std::printf("%s, median of %zu rounds: %.3f s vs %.3f s, ratio %.3f (ours / baseline)\n", what.c_str(), rounds,
              kelmar::bench::median(ourSeconds), kelmar::bench::median(baselineSeconds), ratio);
  std::printf("processor time per rebuild, median: ours %.3f s, xz and zstd %.3f s\n", kelmar::bench::median(ourProcessor),
              kelmar::bench::median(baselineProcessor));
  if (!whole) kelmar::bench::checkFails("a rebuild did not use the delta or came out the wrong size");
  kelmar::bench::goal(what, ratio, 1.0);
  std::printf("Anonymous memory of this process during our rebuilds: peak %.1f MiB (%.1f MiB before)\n",
              anonymousPeakKiB / 1024.0, anonymousBeforeKiB / 1024.0);
  fs::remove_all(gFolder);
  return kelmar::bench::goalsStatus();
}
