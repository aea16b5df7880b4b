#include "steam/LingeringProcessCleanup.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/FileDescriptor.h"
#include "platform/ProcessTable.h"
#include "steam/ProcessText.h"

namespace kelmar::steam::SteamBaselineProcessCleanup {

namespace fs = std::filesystem;
using SteamProcessMonitor::ProcessRow;
using WineProcessScope::Ownership;

namespace {

bool isCandidate(const std::string& command) {
  const std::string lower = ProcessText::lowercased(command);
  return (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) ||
         WineProcessScope::isWineExecutable(lower);
}

// A handle on the process that holds `pid` now. Opened before the ownership re-check,
// it keeps the signal from reaching a process that takes over the identifier after
// the check. Invalid when the process is gone; `errno` tells ENOSYS (no pidfds on this
// kernel) apart.
FileDescriptor openProcess(int32_t pid) {
  return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

void sendThrough(const FileDescriptor& process, int32_t pid, int signal) {
  if (process) {
    ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0);
  } else {
    ::kill(pid, signal);  // a kernel without pidfds
  }
}

bool exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

bool processIsAlive(int32_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers signal 0, but it has ended: only its exit status waits for a
  // parent. Other programs end all the time, so one that became a zombie between the
  // process listing and this check must not make a scan uncertain.
  return !platform::ProcessTable::hasEnded(pid);
}

Match matchingProcesses(const fs::path& runtimeRoot, const std::optional<fs::path>& prefixRoot, bool protectsRuntime,
                        const ProcessSources& sources) {
  Match match;
  const std::optional<std::vector<ProcessRow>> rows = sources.rows ? sources.rows() : std::nullopt;
  if (!rows) {
    match.uncertain = true;
    match.noTable = true;
    return match;
  }
  const auto isAlive = sources.isAlive ? sources.isAlive : std::function<bool(int32_t)>(processIsAlive);

  for (const ProcessRow& row : *rows) {
    if (!isCandidate(row.command)) continue;
    const std::optional<WineProcessScope::Info> info = sources.info ? sources.info(row.pid) : std::nullopt;

    // One open-file listing per row, shared by the ownership and the open-file check.
    bool listed = false;
    std::optional<std::string> listing;
    const OpenFileLister cachedOpenFiles = [&](int32_t pid) -> std::optional<std::string> {
      if (!listed) {
        listed = true;
        if (sources.openFiles) listing = sources.openFiles(pid);
      }
      return listing;
    };

    bool matched = protectsRuntime && info && WineProcessScope::contains(info->executable, runtimeRoot);

    Ownership ownership = info ? Ownership::foreign : Ownership::unknown;
    if (!matched && prefixRoot) {
      ownership = WineProcessScope::ownership(row.pid, *prefixRoot, info, cachedOpenFiles);
      matched = ownership == Ownership::owned;
    }

    if (!matched && protectsRuntime) {
      std::vector<fs::path> roots{runtimeRoot};
      if (prefixRoot) roots.push_back(*prefixRoot);
      if (std::any_of(roots.begin(), roots.end(), exists)) {
        if (!cachedOpenFiles(row.pid)) {
          if (isAlive(row.pid)) match.uncertain = true;
          continue;
        }
        matched = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
          return processUsesPrefix(row.pid, root, cachedOpenFiles);
        });
      }
    }

    if (matched) {
      match.rows.push_back(row);
    } else if (ownership == Ownership::unknown && isAlive(row.pid)) {
      match.uncertain = true;
    }
  }
  return match;
}

namespace {

// The scan, looked at again while it finds nothing of the bottle but is uncertain: a
// program of another bottle that is starting or ending just then cannot be placed for a
// moment (its executable, environment or open files are not there to read); it settles,
// or is gone, a pause or two later. One that stays unplaced keeps the scan uncertain.
Match settledMatch(const fs::path& runtimeRoot, const std::optional<fs::path>& prefixRoot, bool protectsRuntime,
                   const ProcessSources& sources, async::Clock& clock) {
  Match match = matchingProcesses(runtimeRoot, prefixRoot, protectsRuntime, sources);
  for (int look = 0; look < kUncertainRescans && match.rows.empty() && match.uncertain && !match.noTable; ++look) {
    clock.sleep(async::Seconds(kTerminationPauseSeconds));
    match = matchingProcesses(runtimeRoot, prefixRoot, protectsRuntime, sources);
  }
  return match;
}

}  // namespace

bool terminateLingeringSteamProcesses(const fs::path& runtimeRoot, const fs::path& prefixRoot,
                                      const TerminationSeams& seams) {
  async::Clock& clock = seams.clock ? *seams.clock : async::SystemClock::shared();
  const int32_t self = ::getpid();

  for (const int signal : kTerminationSignals) {
    const Match match = matchingProcesses(runtimeRoot, prefixRoot, false, seams.sources);
    if (match.rows.empty()) break;
    for (const ProcessRow& row : match.rows) {
      if (row.pid == self) continue;
      FileDescriptor process;
      if (!seams.signal) {
        process = openProcess(row.pid);
        if (!process && errno != ENOSYS) continue;  // ended since the scan
      }
      // The identifier may have been reused, or the process re-placed, since the scan.
      const auto info = seams.sources.info ? seams.sources.info(row.pid) : std::nullopt;
      if (WineProcessScope::ownership(row.pid, prefixRoot, info, seams.sources.openFiles) != Ownership::owned)
        continue;
      if (seams.signal) {
        seams.signal(row.pid, signal);
      } else {
        sendThrough(process, row.pid, signal);
      }
    }
    clock.sleep(async::Seconds(kTerminationPauseSeconds));
  }

  const Match final = settledMatch(runtimeRoot, prefixRoot, false, seams.sources, clock);
  return final.rows.empty() && !final.uncertain;
}

std::vector<std::string> endLingeringSteamProcesses(const fs::path& runtimeRoot, const fs::path& prefixRoot,
                                                    const TerminationSeams& seams) {
  if (terminateLingeringSteamProcesses(runtimeRoot, prefixRoot, seams)) return {};
  return runningSteamProcessDescriptions(runtimeRoot, prefixRoot, seams.sources);
}

bool hasRunningSteamProcesses(const fs::path& runtimeRoot, const std::optional<fs::path>& prefixRoot,
                              const ProcessSources& sources, async::Clock* clock) {
  // Only a process that stays unplaced keeps the runtime from being changed.
  const Match match = settledMatch(runtimeRoot, prefixRoot, true, sources, clock ? *clock : async::SystemClock::shared());
  return match.uncertain || !match.rows.empty();
}

std::vector<std::string> runningSteamProcessDescriptions(const fs::path& runtimeRoot, const fs::path& prefixRoot,
                                                         const ProcessSources& sources) {
  Match match = matchingProcesses(runtimeRoot, prefixRoot, false, sources);
  std::stable_sort(match.rows.begin(), match.rows.end(),
                   [](const ProcessRow& a, const ProcessRow& b) { return a.pid < b.pid; });
  std::vector<std::string> descriptions;
  descriptions.reserve(match.rows.size());
  for (const ProcessRow& row : match.rows) descriptions.push_back(std::to_string(row.pid) + " " + row.command);
  return descriptions;
}

}  // namespace kelmar::steam::SteamBaselineProcessCleanup
