#pragma once
// Finding, describing and ending the Windows and Wine processes still running in a
// bottle or from the baseline runtime. Every operation is blocking; the signalling
// ones belong on a worker thread (they pause between passes).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "steam/SteamBaselineProcessCleanup.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace kelmar::steam::SteamBaselineProcessCleanup {

// Where the matching reads its facts; each defaults to the real source.
struct ProcessSources {
  std::function<std::optional<std::vector<SteamProcessMonitor::ProcessRow>>()> rows =
      SteamProcessMonitor::nativeProcessRows;
  std::function<std::optional<WineProcessScope::Info>(int32_t)> info = WineProcessScope::info;
  OpenFileLister openFiles = processOpenFileNames;
  std::function<bool(int32_t)> isAlive;  // empty: processIsAlive
};

struct Match {
  std::vector<SteamProcessMonitor::ProcessRow> rows;  // in process-table order
  bool uncertain = false;  // a live process could not be classified, or no table
  bool noTable = false;    // the process table could not be read
};

// The candidate rows (".exe" names and Wine executables) that belong to `prefixRoot`
// or, when `protectsRuntime`, run from or map files of the runtime (or the prefix).
Match matchingProcesses(const std::filesystem::path& runtimeRoot, const std::optional<std::filesystem::path>& prefixRoot,
                        bool protectsRuntime, const ProcessSources& sources = {});

// Signal schedule and pause of the termination.
inline constexpr int kTerminationSignals[] = {15, 15, 9, 9};  // SIGTERM, SIGTERM, SIGKILL, SIGKILL
inline constexpr double kTerminationPauseSeconds = 0.5;
// Further looks, a pause apart, while the last scan finds nothing of the prefix but a
// process it cannot place.
inline constexpr int kUncertainRescans = 4;

struct TerminationSeams {
  ProcessSources sources;
  async::Clock* clock = nullptr;                        // null: the system clock
  // Empty: through a pidfd opened before the ownership re-check.
  std::function<void(int32_t pid, int signal)> signal;
};

// Signals the prefix's processes, pass by pass, re-checking each one's ownership just
// before its signal and never signalling this process; true when a final scan reads
// the table, finds none and nothing uncertain (a scan that finds none but is uncertain
// is looked at again, up to kUncertainRescans times).
bool terminateLingeringSteamProcesses(const std::filesystem::path& runtimeRoot, const std::filesystem::path& prefixRoot,
                                      const TerminationSeams& seams = {});

// terminateLingeringSteamProcesses, then, unless it answered true, the processes of the
// prefix it left running as runningSteamProcessDescriptions gives them. That is a scan
// of its own, so a process whose bottle could not be told is asked again, and it counts
// only once it is the prefix's: one that stays unknown (an orphan wineserver of another
// prefix, say) is never reported as the prefix's. Empty when nothing of the prefix is
// left.
std::vector<std::string> endLingeringSteamProcesses(const std::filesystem::path& runtimeRoot,
                                                    const std::filesystem::path& prefixRoot,
                                                    const TerminationSeams& seams = {});

// True when a process uses the runtime or the prefix, or when that cannot be ruled out.
// A scan that finds none but is uncertain is looked at again, a pause apart, up to
// kUncertainRescans times (`clock` pauses; null: the system clock).
bool hasRunningSteamProcesses(const std::filesystem::path& runtimeRoot,
                              const std::optional<std::filesystem::path>& prefixRoot,
                              const ProcessSources& sources = {}, async::Clock* clock = nullptr);

// "<pid> <name>" for each process of the prefix, in ascending pid order.
std::vector<std::string> runningSteamProcessDescriptions(const std::filesystem::path& runtimeRoot,
                                                         const std::filesystem::path& prefixRoot,
                                                         const ProcessSources& sources = {});

// Signal 0 reaches the process, or fails only for lack of permission, and the process
// is not a zombie (ended, not yet reaped).
bool processIsAlive(int32_t pid);

}  // namespace kelmar::steam::SteamBaselineProcessCleanup
