#pragma once
// The Steam half of the process watch: which Windows Steam processes (steam.exe and
// steamwebhelper.exe) run in a bottle, condensed with Steam's on-screen window into one
// snapshot; the owners of sizeable windows; and the ownership cache that keeps
// open-file answers between samples. Synchronous functions block while the kernel, ps
// or lsof answer and may run on any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/Clock.h"
#include "async/WorkerPool.h"
#include "platform/WindowList.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace kelmar::steam {

struct SteamWindowSnapshot {
  std::optional<std::string> title;
  int width = 0;   // truncated toward zero
  int height = 0;  // truncated toward zero
  std::optional<int32_t> ownerPID;
  std::optional<std::string> ownerName;

  bool operator==(const SteamWindowSnapshot&) const = default;

  // An updater, installer or verifier window rather than Steam's own.
  bool isLikelyBootstrapOnly() const;
  // The bare webhelper window Steam shows when its UI failed to come up.
  bool isLikelyFailureRecovery() const;
};

struct SteamProcessSnapshot {
  std::optional<int32_t> steamPID;
  std::optional<int32_t> webhelperPID;
  int processCount = 0;
  int64_t totalResidentBytes = 0;
  std::optional<std::string> uptime;
  std::chrono::system_clock::time_point sampledAt;
  std::optional<SteamWindowSnapshot> window;
  bool hasUnverifiedProcesses = false;

  bool operator==(const SteamProcessSnapshot&) const = default;

  bool hasAnySteamProcess() const;
  bool hasOnlyUnverifiedProcesses() const;
  bool hasVisibleLaunchWindow() const;
  bool isReadyForUser() const;
  bool canAdoptAsExistingRunningSession() const;
  // Window owner, steam.exe, main webhelper; each once, absent ones skipped.
  std::vector<int32_t> foregroundCandidatePIDs() const;
  // totalResidentBytes in the memory style of a byte-count label ("1.5 GB").
  std::string memoryLabel() const;
};

}  // namespace kelmar::steam

namespace kelmar::steam::SteamProcessMonitor {

// Ownership answers reached through open files, kept between samples. Each entry is
// keyed so that a reused identifier, a restarted process, a changed command or a
// re-created bottle folder misses it; an unknown answer stands for a while only. The
// lock covers single map operations only.
class OwnershipCache {
 public:
  struct Key {
    uint64_t started = 0;
    std::string command;
    std::optional<WineProcessScope::Info> info;  // absent: the start-up record was unreadable
    std::string prefix;
    uint64_t device = 0;  // dev_t is 64 bits wide here
    uint64_t inode = 0;
    bool operator==(const Key&) const = default;
  };
  // How long an unknown answer stands before the open files are listed again: every
  // listing runs lsof, and a few undecidable processes must not fill the sampler's
  // second.
  static constexpr std::chrono::seconds kUnknownRecheckInterval{10};

  explicit OwnershipCache(const async::Clock& clock = async::SystemClock::shared()) : clock_(&clock) {}

  WineProcessScope::Ownership ownership(const ProcessRow& row, const std::filesystem::path& prefixRoot,
                                        const std::optional<WineProcessScope::Info>& info,
                                        const SteamBaselineProcessCleanup::OpenFileLister& openFiles);
  // Drops the entries of identifiers not in `pids`.
  void retain(const std::set<int32_t>& pids);
  size_t size() const;
  // The process-wide cache of the one-second sampler's snapshots.
  static OwnershipCache& observationCache();

 private:
  struct Entry {
    Key key;
    WineProcessScope::Ownership answer;
    async::MonoTime decidedAt;
  };
  const async::Clock* clock_;
  mutable std::mutex lock_;
  std::map<int32_t, Entry> entries_;
};

using InfoProvider = std::function<std::optional<WineProcessScope::Info>(int32_t pid)>;

struct ScopedRows {
  std::vector<ProcessRow> rows;
  bool uncertain = false;
};

// The Steam rows of one bottle: steam.exe and steamwebhelper.exe rows, and Wine
// processes whose program is one of them, that the bottle owns; `uncertain` when a
// process that may be Steam's in this bottle cannot be told.
ScopedRows scopedSteamRows(const std::vector<ProcessRow>& rows, const std::filesystem::path& prefixRoot,
                           OwnershipCache* cache, const InfoProvider& info = WineProcessScope::info,
                           const SteamBaselineProcessCleanup::OpenFileLister& openFiles =
                               SteamBaselineProcessCleanup::processOpenFileNames);

// The longest-running webhelper (smallest identifier among equals); the first one when
// no elapsed time is known.
std::optional<int32_t> mainWebhelperPID(const std::vector<std::pair<int32_t, std::optional<double>>>& webhelpers);

// Absent when there are no rows and nothing is uncertain.
std::optional<SteamProcessSnapshot> makeSnapshot(const std::vector<ProcessRow>& rows, bool uncertain,
                                                 const std::optional<SteamWindowSnapshot>& window,
                                                 std::chrono::system_clock::time_point now =
                                                     std::chrono::system_clock::now());

// The front-most window owned by one of `pids` that is larger than 80 by 80 after
// truncation (the layer is not looked at).
std::optional<SteamWindowSnapshot> selectSteamWindow(const std::vector<platform::WindowList::Window>& windows,
                                                     const std::set<int32_t>& pids);

// Owners of on-screen windows larger than 80 by 80 (truncated); absent when the window
// list cannot be read.
std::optional<std::set<int32_t>> windowOwnerProcessIDsIfAvailable();
// The same over a given list.
std::set<int32_t> windowOwnerProcessIDs(const std::vector<platform::WindowList::Window>& windows);

// The scoped rows of a bottle from the kernel listing, else from ps (then without a
// cache; uncertain when ps gives no row either).
ScopedRows observedSteamProcesses(const std::filesystem::path& prefixRoot, OwnershipCache* cache);
std::optional<SteamWindowSnapshot> windowSnapshot(const std::set<int32_t>& pids);
std::optional<SteamProcessSnapshot> snapshotSync(const std::filesystem::path& prefixRoot, OwnershipCache* cache);

// The managed Steam bottle (AppPaths::bottlesDir() joined with the Steam preset's id).
std::filesystem::path steamPrefixRoot();

// On a worker of `pool` at utility priority; the future never holds an exception. A job
// of that same pool takes snapshotHere() instead of waiting for it.
async::PoolFuture<std::optional<SteamProcessSnapshot>> snapshot(const std::filesystem::path& prefixRoot,
                                                               async::WorkerPool& pool = async::WorkerPool::shared());
// snapshot()'s answer on the calling thread (blocking): a sample that failed is an
// uncertain one, never "no Steam".
std::optional<SteamProcessSnapshot> snapshotHere(const std::filesystem::path& prefixRoot,
                                                 OwnershipCache* cache = nullptr);
// Blocking: a snapshot of the Steam bottle results (an uncertain sample counts).
bool isRunningSync();
// The scoped Steam rows' identifiers in the Steam bottle (no cache).
std::set<int32_t> steamProcessIDs();

// Answers the core platform's "may Steam still run in this bottle?" question (quit
// fallback, self-update launch gate) with hasAnySteamProcess of a snapshot.
void installBottleProbe();

}  // namespace kelmar::steam::SteamProcessMonitor
