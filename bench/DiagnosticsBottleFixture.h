#pragma once
// What the diagnostics benchmarks share: files of a given size made of one repeated
// line, Steam's local time stamp, the peak resident size, and the real files behind the display names the
// collection gives its sources (so a shell can tail exactly those).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"

namespace kelmar::bench {

inline void writeSized(const std::filesystem::path& path, std::size_t bytes, const std::string& line) {
  std::filesystem::create_directories(path.parent_path());
  // No longer than the file: most are a few hundred bytes of a one-character line.
  const std::size_t blockSize = std::min<std::size_t>(bytes, 1u << 20);
  std::string block;
  while (block.size() < blockSize) block += line;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - written)));
  }
}

inline std::string steamStamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return text;
}

// This process's peak resident size so far, in KiB.
inline long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The file a collected log source was read from; empty for one that is no file's tail
// (the crash summaries).
inline std::filesystem::path sourceFile(const kelmar::diagnostics::DiagnosticsPackageSources& sources,
                                        const std::string& name) {
  if (name.starts_with("kelmar/")) return sources.kelmarLogsDir / name.substr(7);
  if (name.starts_with("winemetalgl/")) return sources.kelmarLogsDir / "winemetalgl" / name.substr(12);
  if (name.starts_with("steam/")) return sources.steamPrefixURL / name.substr(6);
  if (name.starts_with("game/")) return sources.steamPrefixURL / name.substr(5);
  return {};
}

}  // namespace kelmar::bench
