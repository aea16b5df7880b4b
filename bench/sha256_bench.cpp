// Hashing a large file with the project's streaming SHA-256 against `openssl dgst
// -sha256` (the strongest standard tool: it uses the processor's SHA instructions) over
// the same file in the same run. The two sides alternate round after round and the goal
// judges the median of the rounds' ratios: each side is one read of the file, and one
// such read at the same moment as a neighbour's work moved a single measurement of each
// past the limit. KELMAR_BENCH_MIB sets the size (512 by default), KELMAR_BENCH_ROUNDS
// the rounds (7, after one of each side to warm up).
// Time limit in scripts/bench: 300 s (stopped there, it counts as missed).
// Spoiled in bench.spoiled_checks: short-file KELMAR_BENCH_MIB=2
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/Sha256.h"

namespace fs = std::filesystem;

namespace {

fs::path gFile;
std::string gExpected;

std::optional<std::string> opensslDigest(const fs::path& path) {
  const std::string cmd = "openssl dgst -sha256 -r '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  char buf[128] = {};
  const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
  if (::pclose(p) != 0 || !read) return std::nullopt;
  return std::string(buf, 64);
}

bool ours() {
  if (kelmar::bench::expectAnswer("our digest of the file, against the one taken when it was written",
                                  kelmar::Sha256::hexOfFile(gFile), gExpected))
    return true;
  return false;
}

bool openssl() {
  if (kelmar::bench::expectAnswer("openssl's digest of the file, against the one taken when it was written",
                                  opensslDigest(gFile), gExpected))
    return true;
  return false;
}

}  // namespace

int main() {
  const long mib = kelmar::bench::sizeMiB("KELMAR_BENCH_MIB", 512);
  gFile = fs::temp_directory_path() / ("kelmar-sha-bench-" + std::to_string(::getpid()));
  {
    std::ofstream out(gFile, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(42);
    for (auto& c : block) c = static_cast<char>(rng());
    for (long i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  kelmar::bench::settleWrites();
  gExpected = opensslDigest(gFile).value_or("");
  // A file cut short after its digest was taken: ours must no longer match.
  if (kelmar::bench::spoiled("short-file")) fs::resize_file(gFile, fs::file_size(gFile) / 2);
  const auto timedOurs = [] { return kelmar::bench::secondsOf(ours); };
  const auto timedOpenssl = [] { return kelmar::bench::secondsOf(openssl); };
  // One of each first, so both read a file the page cache already holds.
  if (timedOurs() && timedOpenssl()) {
    kelmar::bench::alternatingRatioGoal("SHA-256 of " + std::to_string(mib) + " MiB against openssl dgst -sha256",
                                        kelmar::bench::rounds(7), timedOurs, timedOpenssl, 1.0);
  }
  fs::remove(gFile);
  return kelmar::bench::goalsStatus();
}
