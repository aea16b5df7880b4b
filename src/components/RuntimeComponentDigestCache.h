#pragma once
// Process-wide memory of component file digests. Loading the set in force checks
// every bootstrap archive (hundreds of MB to GB each) and many callers load it, so an
// archive whose identity and state are unchanged since it was last hashed is not read
// again. A file is known by device, inode, size, modification time and change time
// (nanoseconds). The modification time can be set back by any writer; the change time
// cannot, and every write, replacement or time change moves it. Thread-safe.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmar::components::RuntimeComponentDigestCache {

// The identity and state of a file as stat() reports it (links followed).
struct FileState {
  bool valid = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedSeconds = 0;
  long long modifiedNanoseconds = 0;
  long long changedSeconds = 0;
  long long changedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

FileState currentState(const std::filesystem::path& path);

// The lower-case SHA-256 of the file: remembered, or computed and then remembered.
// Fails as Sha256::hexOfFile does.
std::string sha256Hex(const std::filesystem::path& path, std::stop_token stop = {});

// The record's name inside a component cache.
inline constexpr const char* kRecordName = ".digests";

// A record on disk carries the memory from one process to the next, so a start does
// not read every archive again: adoptRecord takes in each entry whose file still has
// the recorded identity and state (a changed file no longer matches and is hashed
// afresh); keepRecord writes the remembered digests of `files`, only when that differs
// from what the record holds. A damaged or unreadable record is ignored. Neither throws.
void adoptRecord(const std::filesystem::path& record);
void keepRecord(const std::filesystem::path& record, const std::vector<std::filesystem::path>& files);

// Remembers a digest computed by other means; `before` is the file's state taken
// before hashing began. Nothing is remembered when the file changed meanwhile.
void remember(const std::filesystem::path& path, const FileState& before, const std::string& digest);

// The wall clock (seconds since 1970) that decides whether a file has settled; tests
// move it ahead instead of waiting. An empty function restores the system clock.
void setClock(std::function<long long()> nowSeconds);

// Counters, for tests and benchmarks.
struct Statistics {
  size_t hits = 0;
  size_t misses = 0;
};
Statistics statistics();
// Forgets everything and resets the counters.
void clear();

}  // namespace kelmar::components::RuntimeComponentDigestCache
