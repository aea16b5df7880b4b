/*
 * Works out which processes are the Steam of one Wine prefix and condenses them into a
 * SteamProcessSnapshot. observedSteamProcesses lists processes from the kernel or, failing that,
 * from ps; scopedSteamRows keeps the rows that WineProcessScope, directly or through an
 * OwnershipCache, calls owned. snapshotSync then looks for a window of those processes and
 * makeSnapshot builds the result. Doubt travels beside the rows as a flag: an absent snapshot
 * means no Steam was found and nothing was in doubt, while hasUnverifiedProcesses means the sample
 * could not tell. A cache may be shared between threads, as its entries are guarded by its own
 * lock.
 */
#include "steam/SteamProcessMonitorSnapshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "async/WorkerPool.h"
#include "core/AppQuitCoordinator.h"
#include "core/BottleManager.h"
#include "localization/L10n.h"
#include "steam/ProcessText.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::steam {

namespace {

constexpr std::string_view kSteamName = "steam.exe";
constexpr std::string_view kWebhelperName = "steamwebhelper.exe";

// Compares exactly, so the name must be lower-cased already; isSteamNameIgnoringCase takes it as
// listed.
bool isSteamName(std::string_view name) { return name == kSteamName || name == kWebhelperName; }

bool isSteamNameIgnoringCase(std::string_view name) {
  return ProcessText::equalsLowercased(name, kSteamName) || ProcessText::equalsLowercased(name, kWebhelperName);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool SteamWindowSnapshot::isLikelyBootstrapOnly() const {
  std::string joined;
  if (title) joined = ProcessText::lowercased(*title);
  if (ownerName) {
    // The space keeps a mark from forming across the end of the title and the start of the owner
    // name.
    if (title) joined += ' ';
    joined += ProcessText::lowercased(*ownerName);
  }
  // Word stems, so that "updat" finds both "Update" and "Updating" in the lower-cased text.
  for (std::string_view mark : {"updat", "install", "extract", "patch", "verif"})
    if (contains(joined, mark)) return true;
  return false;
}

bool SteamWindowSnapshot::isLikelyFailureRecovery() const {
  std::string text = ProcessText::lowercased(title.value_or(""));
  // With spaces gone, "Steam Web Helper" matches as well as "steamwebhelper". The owner name plays
  // no part here.
  std::erase(text, ' ');
  return contains(text, "steamwebhelper");
}

bool SteamProcessSnapshot::hasAnySteamProcess() const {
  // Doubt counts as presence: a sample that could not tell answers true, so installBottleProbe
  // does not report such a prefix as free of Steam.
  return steamPID || webhelperPID || processCount > 0 || hasUnverifiedProcesses;
}

bool SteamProcessSnapshot::hasOnlyUnverifiedProcesses() const {
  return hasUnverifiedProcesses && !steamPID && !webhelperPID && processCount == 0;
}

bool SteamProcessSnapshot::hasVisibleLaunchWindow() const { return window.has_value(); }

bool SteamProcessSnapshot::isReadyForUser() const {
  // steamPID is not required; a window and a web helper are enough, unless the title or owner
  // suggests an update or the title a recovery window.
  return window && webhelperPID && !window->isLikelyBootstrapOnly() && !window->isLikelyFailureRecovery();
}

bool SteamProcessSnapshot::canAdoptAsExistingRunningSession() const {
  // The second case is a client running without a window. A window that looks like an update or a
  // recovery fails both cases, as does a missing web helper.
  return isReadyForUser() || (webhelperPID && !window);
}

std::vector<int32_t> SteamProcessSnapshot::foregroundCandidatePIDs() const {
  std::vector<int32_t> pids;
  // The order is the preference, with the window's owner first. Repeats are dropped: owner 7,
  // client 5 and web helper 7 give 7, 5.
  for (const std::optional<int32_t>& pid : {window ? window->ownerPID : std::nullopt, steamPID, webhelperPID}) {
    if (pid && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
  }
  return pids;
}

std::string SteamProcessSnapshot::memoryLabel() const {
  // The memory style of a byte-count label: binary multiples, more digits for the
  // larger units.
  const double bytes = static_cast<double>(std::max<int64_t>(totalResidentBytes, 0));
  if (bytes == 0) return L10n::tr("Zero KB");
  if (bytes < 1024) return L10n::format("%d bytes", {static_cast<long long>(bytes)});
  // Rounded to the nearest whole, halves upward: 1536 bytes are 1.5 units and show as 2 KB.
  if (bytes < 1024.0 * 1024) return L10n::format("%d KB", {static_cast<long long>(std::lround(bytes / 1024))});
  if (bytes < 1024.0 * 1024 * 1024) return L10n::format("%.1f MB", {bytes / (1024.0 * 1024)});
  if (bytes < 1024.0 * 1024 * 1024 * 1024) return L10n::format("%.2f GB", {bytes / (1024.0 * 1024 * 1024)});
  return L10n::format("%.2f TB", {bytes / (1024.0 * 1024 * 1024 * 1024)});
}

}  // namespace kelmar::steam

namespace kelmar::steam::SteamProcessMonitor {

using WineProcessScope::Ownership;

// MARK: - Ownership cache

WineProcessScope::Ownership OwnershipCache::ownership(const ProcessRow& row, const std::filesystem::path& prefixRoot,
                                                      const std::optional<WineProcessScope::Info>& info,
                                                      const SteamBaselineProcessCleanup::OpenFileLister& openFiles) {
  struct stat status {};
  // Answers from WINEPREFIX are cheap and never cached; neither is anything that
  // cannot be keyed to one process start and one bottle folder.
  if (!row.startTimeMicroseconds || (info && info->prefix) || ::stat(prefixRoot.c_str(), &status) != 0)
    return WineProcessScope::ownership(row.pid, prefixRoot, info, openFiles);

  // Resolves symbolic links in the part of the path that exists, so different spellings of one
  // folder share a key. On failure the merely normalized path serves.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(prefixRoot.lexically_normal(), error);
  if (error) resolved = prefixRoot.lexically_normal();
  // A reused process identifier shows as another start time, a process that became another program
  // as another command or start-up record, and a folder replaced at the same path as another
  // device or inode number. A difference in one of them makes the old answer unusable.
  Key key{*row.startTimeMicroseconds, row.command, info, resolved.string(), static_cast<uint64_t>(status.st_dev),
          static_cast<uint64_t>(status.st_ino)};
  {
    std::lock_guard guard(lock_);
    if (auto it = entries_.find(row.pid); it != entries_.end() && it->second.key == key) {
      // An owned or foreign answer holds for as long as the key matches. An unknown one is reused
      // only within kUnknownRecheckInterval and then worked out again, since the process may have
      // become readable.
      if (it->second.answer != Ownership::unknown ||
          clock_->monotonicNow() - it->second.decidedAt < kUnknownRecheckInterval)
        return it->second.answer;
    }
  }
  // Computed without the lock: it may run lsof.
  const Ownership answer = WineProcessScope::ownership(row.pid, prefixRoot, info, openFiles);
  // Two threads may miss together and both compute; the later one overwrites the entry. The time
  // is read after the computation, so a slow one does not use up the recheck interval. There is
  // one entry per process identifier, so asking about a second prefix replaces the answer for the
  // first.
  std::lock_guard guard(lock_);
  entries_.insert_or_assign(row.pid, Entry{std::move(key), answer, clock_->monotonicNow()});
  return answer;
}

void OwnershipCache::retain(const std::set<int32_t>& pids) {
  // Without this, entries of ended processes would pile up, as nothing else removes them.
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [&pids](const auto& entry) { return !pids.contains(entry.first); });
}

size_t OwnershipCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

OwnershipCache& OwnershipCache::observationCache() {
  static OwnershipCache* cache = new OwnershipCache;  // lives for the whole run
  return *cache;
}

// MARK: - Scoping

namespace {

// The lower-cased file name of the first ".exe" argument (a Windows path under Wine).
std::optional<std::string> windowsProgramName(const WineProcessScope::Info& info) {
  for (const std::string& argument : info.arguments) {
    std::string lower = ProcessText::lowercased(argument);
    if (!lower.ends_with(".exe")) continue;
    // Backslashes become slashes so that the last component can be taken: "C:\Steam\Steam.exe"
    // gives "steam.exe". The suffix is tested on the whole argument, so one that carries options
    // after the program name is passed over.
    std::replace(lower.begin(), lower.end(), '\\', '/');
    std::string_view last = ProcessText::lastComponent(lower);
    if (last.empty()) return std::nullopt;
    return std::string(last);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The rows scopedSteamRows looks at: Steam's names and Wine's executables. The listing
// asks it of every process each sample, so it compares without a copy.
bool mayBeSteamRow(std::string_view command) {
  return isSteamNameIgnoringCase(command) || WineProcessScope::isWineExecutable(command);
}

}  // namespace

ScopedRows scopedSteamRows(const std::vector<ProcessRow>& rows, const std::filesystem::path& prefixRoot,
                           OwnershipCache* cache, const InfoProvider& info,
                           const SteamBaselineProcessCleanup::OpenFileLister& openFiles) {
  ScopedRows result;
  if (cache) {
    // Taken from the rows as given, before the name test, so an entry is dropped only when its
    // process has left the listing.
    std::set<int32_t> pids;
    for (const ProcessRow& row : rows) pids.insert(row.pid);
    cache->retain(pids);
  }
  for (const ProcessRow& row : rows) {
    // Needed although the native listing has already applied it: rows that come from ps have not
    // been filtered. It also spares the other processes the reading of their start-up record.
    if (!mayBeSteamRow(row.command)) continue;
    const std::string name = ProcessText::lowercased(row.command);
    const bool steamNamed = isSteamName(name);
    const std::optional<WineProcessScope::Info> processInfo = info(row.pid);
    std::optional<std::string> candidate;
    if (steamNamed) {
      candidate = name;
    } else if (processInfo) {
      // A process listed under a Wine executable's name can still be Steam: with
      // "C:\Steam\steam.exe" among its arguments, it is treated as steam.exe from here on.
      candidate = windowsProgramName(*processInfo);
    }
    if (candidate && isSteamName(*candidate)) {
      const Ownership answer = cache ? cache->ownership(row, prefixRoot, processInfo, openFiles)
                                     : WineProcessScope::ownership(row.pid, prefixRoot, processInfo, openFiles);
      switch (answer) {
        case Ownership::owned:
          // The row takes the Windows program's name, because makeSnapshot tells client and web
          // helper apart by it. The start time is left out; the elapsed label is what makeSnapshot
          // uses.
          result.rows.push_back(ProcessRow{row.pid, row.elapsed, row.rssKilobytes, *candidate, std::nullopt});
          break;
        case Ownership::foreign: break;
        // The row is left out but the doubt is kept, so the result cannot pass for "no Steam".
        case Ownership::unknown: result.uncertain = true; break;
      }
      continue;
    }
    // A Wine process that is not Steam's, or whose program cannot be told: it only
    // matters when nothing about it can be read and it may be this bottle's.
    if (processInfo) continue;
    const Ownership answer = cache ? cache->ownership(row, prefixRoot, std::nullopt, openFiles)
                                   : WineProcessScope::ownership(row.pid, prefixRoot, std::nullopt, openFiles);
    // Even an owned answer adds no row here, since the program is unknown; it only raises the
    // doubt.
    if (answer != Ownership::foreign) result.uncertain = true;
  }
  return result;
}

std::optional<int32_t> mainWebhelperPID(const std::vector<std::pair<int32_t, std::optional<double>>>& webhelpers) {
  std::optional<std::pair<int32_t, double>> best;
  for (const auto& [pid, elapsed] : webhelpers) {
    if (!elapsed) continue;
    // The longest running wins, and the lower identifier on a tie: 40 and 30, both at 10 seconds,
    // give 30. Helpers without a readable time count only if none has one, and then the first
    // listed is taken.
    if (!best || *elapsed > best->second || (*elapsed == best->second && pid < best->first)) best = {pid, *elapsed};
  }
  if (best) return best->first;
  if (webhelpers.empty()) return std::nullopt;
  return webhelpers.front().first;
}

std::optional<SteamProcessSnapshot> makeSnapshot(const std::vector<ProcessRow>& rows, bool uncertain,
                                                 const std::optional<SteamWindowSnapshot>& window,
                                                 std::chrono::system_clock::time_point now) {
  // Doubt without rows still makes a snapshot, with a process count of 0 and
  // hasUnverifiedProcesses set.
  if (rows.empty() && !uncertain) return std::nullopt;
  // Steam's client is the steam.exe that has run longest. While it starts a program
  // Wine forks copies of it, named as it is for an instant, and once process
  // identifiers wrap around such a copy may come first in the listing; a row whose
  // running time cannot be read ranks after those whose can, ties keep listing order.
  const ProcessRow* steamRow = nullptr;
  std::optional<double> steamElapsed;
  std::vector<const ProcessRow*> webhelpers;
  int64_t kilobytes = 0;
  for (const ProcessRow& row : rows) {
    const std::string name = ProcessText::lowercased(row.command);
    if (name == kSteamName) {
      const std::optional<double> elapsed = row.elapsedSeconds();
      // With times absent, 5, 9 and 9 the third row is chosen: a readable time beats an absent
      // one, and the strict comparison leaves ties to the earlier row.
      if (!steamRow || (elapsed && (!steamElapsed || *elapsed > *steamElapsed))) {
        steamRow = &row;
        steamElapsed = elapsed;
      }
    }
    if (name == kWebhelperName) webhelpers.push_back(&row);
    kilobytes += std::max<int64_t>(row.rssKilobytes, 0);
  }
  std::vector<std::pair<int32_t, std::optional<double>>> pairs;
  for (const ProcessRow* row : webhelpers) pairs.emplace_back(row->pid, row->elapsedSeconds());
  const std::optional<int32_t> mainPID = mainWebhelperPID(pairs);
  const ProcessRow* mainRow = nullptr;
  for (const ProcessRow* row : webhelpers)
    if (mainPID && row->pid == *mainPID) {
      mainRow = row;
      break;
    }

  SteamProcessSnapshot snapshot;
  if (steamRow) snapshot.steamPID = steamRow->pid;
  snapshot.webhelperPID = mainPID;
  // The client's uptime comes first. If its label cannot be read the uptime stays absent; the web
  // helper's is used only when there is no client row.
  if (steamRow) {
    snapshot.uptime = formattedUptime(steamRow->elapsed);
  } else if (mainRow) {
    snapshot.uptime = formattedUptime(mainRow->elapsed);
  }
  snapshot.processCount = static_cast<int>(rows.size());
  snapshot.totalResidentBytes = kilobytes * 1024;
  snapshot.sampledAt = now;
  snapshot.window = window;
  snapshot.hasUnverifiedProcesses = uncertain;
  return snapshot;
}

// MARK: - Windows

namespace {

bool largerThan80(const std::optional<platform::WindowList::Bounds>& bounds) {
  // The bounds must be present: they are dereferenced unchecked, so callers test them first. A
  // missing width or height counts as 0 and fails; 80.9 truncates to 80 and fails too, while 81
  // passes.
  const double width = bounds->width.value_or(0);
  const double height = bounds->height.value_or(0);
  // Truncated toward zero as the design's integer conversion does; NaN or out-of-range
  // values never qualify.
  auto truncatedAbove80 = [](double value) { return std::isfinite(value) && std::trunc(value) > 80; };
  return truncatedAbove80(width) && truncatedAbove80(height);
}

std::optional<int32_t> ownerOf(const platform::WindowList::Window& window) {
  // An identifier beyond 32 bits is refused, because narrowing it could yield the number of an
  // unrelated process.
  if (!window.ownerPID || *window.ownerPID < INT32_MIN || *window.ownerPID > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*window.ownerPID);
}

int truncatedInt(double value) {
  // Converting a double that int cannot hold is undefined, hence 0 for NaN and infinities and
  // clamping for the rest.
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::optional<SteamWindowSnapshot> selectSteamWindow(const std::vector<platform::WindowList::Window>& windows,
                                                     const std::set<int32_t>& pids) {
  // The first match wins, so the order of `windows` decides between several Steam windows.
  for (const auto& window : windows) {
    const std::optional<int32_t> owner = ownerOf(window);
    if (!owner || !pids.contains(*owner) || !window.bounds || !largerThan80(window.bounds)) continue;
    return SteamWindowSnapshot{window.name, truncatedInt(window.bounds->width.value_or(0)),
                               truncatedInt(window.bounds->height.value_or(0)), *owner, window.ownerName};
  }
  return std::nullopt;
}

std::set<int32_t> windowOwnerProcessIDs(const std::vector<platform::WindowList::Window>& windows) {
  std::set<int32_t> owners;
  for (const auto& window : windows) {
    const std::optional<int32_t> owner = ownerOf(window);
    if (owner && window.bounds && largerThan80(window.bounds)) owners.insert(*owner);
  }
  return owners;
}

std::optional<std::set<int32_t>> windowOwnerProcessIDsIfAvailable() {
  const auto windows = platform::WindowList::onScreenWindows();
  // Absent means the window list could not be read; an empty set means it was read and no window
  // qualified.
  if (!windows) return std::nullopt;
  return windowOwnerProcessIDs(*windows);
}

std::optional<SteamWindowSnapshot> windowSnapshot(const std::set<int32_t>& pids) {
  const auto windows = platform::WindowList::onScreenWindows();
  // Here an unreadable list and one without a match look the same to the caller.
  if (!windows) return std::nullopt;
  return selectSteamWindow(*windows, pids);
}

// MARK: - Sampling

ScopedRows observedSteamProcesses(const std::filesystem::path& prefixRoot, OwnershipCache* cache) {
  // Only the rows the scoping looks at are listed: the others are followed at the
  // least cost the listing has.
  if (auto native = nativeListing(mayBeSteamRow)) {
    // Each process's files are read once per sample: the start-up record reuses the
    // argument block the listing read.
    const auto info = [&native](int32_t pid) {
      // `native` is captured by reference, which holds because the provider is used only during
      // the call below.
      const auto it = native->arguments.find(pid);
      return WineProcessScope::infoWithArguments(pid, it == native->arguments.end() ? std::nullopt : it->second);
    };
    return scopedSteamRows(native->rows, prefixRoot, cache, info);
  }
  // The formatted listing is preferred because it has running times and memory; the plain one
  // leaves uptime absent and memory at 0.
  std::vector<ProcessRow> listed = formattedPSProcessRows();
  if (listed.empty()) listed = basicPSProcessRows();
  std::vector<ProcessRow> rows;
  rows.reserve(listed.size());
  // ps gives command lines; the Steam test needs the process name, as the kernel
  // listing has it.
  for (const ProcessRow& row : listed)
    rows.push_back(ProcessRow{row.pid, row.elapsed, row.rssKilobytes, processName(row.pid, ""), std::nullopt});
  // No cache is passed: rows from ps have no start time, so OwnershipCache could not key them.
  ScopedRows scoped = scopedSteamRows(rows, prefixRoot, nullptr);
  // An empty listing is taken as a failed one, so the sample reports doubt instead of "no Steam".
  if (listed.empty()) scoped.uncertain = true;
  return scoped;
}

std::optional<SteamProcessSnapshot> snapshotSync(const std::filesystem::path& prefixRoot, OwnershipCache* cache) {
  ScopedRows scoped = observedSteamProcesses(prefixRoot, cache);
  std::set<int32_t> pids;
  // The window search is limited to processes found to be this prefix's, so another bottle's Steam
  // window is not picked up.
  for (const ProcessRow& row : scoped.rows) pids.insert(row.pid);
  return makeSnapshot(scoped.rows, scoped.uncertain, windowSnapshot(pids));
}

std::filesystem::path steamPrefixRoot() { return core::BottleManager::steamBottleURL(); }

std::optional<SteamProcessSnapshot> snapshotHere(const std::filesystem::path& prefixRoot, OwnershipCache* cache) {
  try {
    return snapshotSync(prefixRoot, cache);
  } catch (...) {
    // Never "no Steam": a sample that failed is one that cannot tell.
    SteamProcessSnapshot uncertain;
    uncertain.sampledAt = std::chrono::system_clock::now();
    uncertain.hasUnverifiedProcesses = true;
    return uncertain;
  }
}

async::PoolFuture<std::optional<SteamProcessSnapshot>> snapshot(const std::filesystem::path& prefixRoot,
                                                               async::WorkerPool& pool) {
  // The path is captured by copy, since the task may run after the caller's reference has gone.
  // Failures inside arrive as an uncertain snapshot, not as an exception.
  return pool.submit(async::Priority::utility, [prefixRoot] { return snapshotHere(prefixRoot, nullptr); });
}

// True for doubt alone as well, because makeSnapshot then returns a snapshot.
bool isRunningSync() { return snapshotSync(steamPrefixRoot(), nullptr).has_value(); }

std::set<int32_t> steamProcessIDs() {
  std::set<int32_t> pids;
  // The loop's reference to `rows` keeps the whole temporary result alive. The uncertain flag is
  // dropped, so an empty set does not prove that Steam is not running.
  for (const ProcessRow& row : observedSteamProcesses(steamPrefixRoot(), nullptr).rows) pids.insert(row.pid);
  return pids;
}

void installBottleProbe() {
  core::SteamBottleProcesses::setProbe([](const std::filesystem::path& prefixRoot) {
    // Sampled afresh on each probe, without a cache. An absent sample answers false; one with only
    // doubt answers true.
    const std::optional<SteamProcessSnapshot> sample = snapshotSync(prefixRoot, nullptr);
    return sample && sample->hasAnySteamProcess();
  });
}

}  // namespace kelmar::steam::SteamProcessMonitor
