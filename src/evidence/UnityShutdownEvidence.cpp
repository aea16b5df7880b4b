/*
 * Decides whether a crashed Unity run had already gone through Unity's shutdown, using the player
 * log that can be pinned to that run. attach picks the crashed records, playerLogs lists the logs
 * on the drive, ownLog matches a log to a record, and the verdict returns to the record by its id.
 * Log text passes through ShutdownLineSplitter into PlayerLogWalk, which gathers the Facts; the
 * splitter must be finished before the walk, or the last line can be missed. Facts are remembered
 * per path in a Reader and per file identity in a process-wide map behind a mutex.
 */
#include "evidence/UnityShutdownEvidence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/JsonDates.h"
#include "base/OutsideFile.h"
#include "history/CompatibilityRunBoundary.h"
#include "history/SteamLogTime.h"
#include "library/LogText.h"

namespace kelmar::evidence {

namespace {

namespace fs = std::filesystem;
using library::EngineGraphicsDeclaration;
namespace Declarations = library::EngineGraphicsDeclarations;

constexpr std::size_t kReadBlock = 256 * 1024;
constexpr std::size_t kKeptDataDirectories = 2;
constexpr std::size_t kIdentityCacheCapacity = 256;

constexpr std::array<std::string_view, 3> kShutdownMarkers = {
    "Input System module state changed to: Shutdown", "CodeReloadManager destroyed",
    "[Physics::Module] Cleanup current backend"};
constexpr std::array<std::string_view, 3> kPathPrefixes = {
    "[subsystems] discovering subsystems at path ", "mono path[0] = ", "loading player data from "};

// The first byte from `p` on that `take` does anything with but append (a line end, LF
// VT FF CR, or the first byte of NEL C2 85, LS E2 80 A8 or PS E2 80 A9), else `end`.
// Sixteen bytes are looked at a time where the processor can.
const char* nextMayBreak(const char* p, const char* end) {
  const auto mayBreak = [](unsigned char b) { return (b >= '\n' && b <= '\r') || b == 0xC2 || b == 0xE2; };
#if defined(__SSE2__)
  const __m128i lineEnds = _mm_set1_epi8('\n'), lastLineEnd = _mm_set1_epi8('\r' - '\n');
  const __m128i nel = _mm_set1_epi8(static_cast<char>(0xC2)), separators = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Subtracting LF wraps smaller bytes to high values, so one unsigned minimum with 3 tests both
    // bounds. FF (12) becomes 2 and stays 2, a hit; tab (9) becomes 255 and space (32) becomes 22,
    // both are cut to 3 and so differ.
    const __m128i fromLF = _mm_sub_epi8(v, lineEnds);  // LF..CR become 0..3, unsigned
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(fromLF, lastLineEnd), fromLF),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, nel), _mm_cmpeq_epi8(v, separators)));
    // The lowest mask bit belongs to the first byte, so the count of trailing zeros is the offset
    // of the earliest hit. A rest shorter than sixteen bytes is left to the plain loop, which
    // keeps the load from reading past the end.
    if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !mayBreak(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Cuts bytes into lines at every Unicode line break (LF, VT, FF, CR, NEL, LS, PS; CR LF
// is one break), dropping empty lines, while holding at most one line.
template <class OnLine>
class ShutdownLineSplitter {
 public:
  explicit ShutdownLineSplitter(OnLine onLine) : onLine_(std::move(onLine)) {}

  // State carries over between calls, so a break split over two blocks still counts as one: a
  // block ending in E2 80 leaves both bytes in partial_, and an A8 opening the next block ends the
  // line.
  void feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
      // Nearly every byte is none that can end a line or begin a break: between those
      // that can, with no break sequence pending, the run is one append.
      if (!afterCR_ && partial_.empty()) {
        const char* const stop = nextMayBreak(p, end);
        appendRun(p, static_cast<std::size_t>(stop - p));
        p = stop;
        if (p == end) break;
      }
      take(static_cast<unsigned char>(*p++));
    }
  }
  // Needed after the last feed, or a final line with no break behind it is lost. Bytes still held
  // for an unfinished break turn out to be text and are appended first.
  void finish() {
    flushPartial();
    emit();
  }

 private:
  // Bytes that may begin NEL, LS or PS wait in partial_ until the next byte decides. When the
  // sequence fails, the held bytes become text and the current byte still goes through the switch,
  // as it may itself be a break or begin one: E2 80 94 yields three text bytes, E2 0A yields E2
  // and then a line end.
  void take(unsigned char b) {
    if (afterCR_) {
      afterCR_ = false;
      if (b == '\n') return;
    }
    if (partial_.size() == 1 && partial_[0] == '\xC2') {
      partial_.clear();
      if (b == 0x85) return emit();
      append('\xC2');
    } else if (partial_.size() == 1 && partial_[0] == '\xE2') {
      if (b == 0x80) {
        partial_.push_back('\x80');
        return;
      }
      partial_.clear();
      append('\xE2');
    } else if (partial_.size() == 2) {
      partial_.clear();
      if (b == 0xA8 || b == 0xA9) return emit();
      append('\xE2');
      append('\x80');
    }
    switch (b) {
      case '\n':
      case '\v':
      case '\f': return emit();
      case '\r':
        afterCR_ = true;
        return emit();
      case 0xC2:
      case 0xE2: partial_.push_back(char(b)); return;
      default: append(char(b));
    }
  }
  void append(char c) {
    // Bytes over the limit are dropped while splitting goes on to the next break, so the rest of
    // an overlong line does not turn up as a line of its own.
    if (line_.size() < UnityPlayerLog::kLineLimit) line_.push_back(c);
  }
  // As many bytes as `append` keeps of them one by one.
  void appendRun(const char* bytes, std::size_t count) {
    // line_ never grows beyond kLineLimit, so the subtraction cannot wrap; for a full line it
    // gives 0 and nothing is added.
    line_.append(bytes, std::min(count, UnityPlayerLog::kLineLimit - line_.size()));
  }
  void flushPartial() {
    for (const char c : partial_) append(c);
    partial_.clear();
  }
  void emit() {
    if (line_.empty()) return;
    // Decoding waits for the complete line, so a character split between two blocks is whole again
    // by now. Only the cut at the limit can still divide one, which lenient decoding tolerates.
    onLine_(library::LogText::lossyUTF8(line_));
    line_.clear();
  }

  OnLine onLine_;
  std::string line_;
  std::string partial_;
  bool afterCR_ = false;
};

std::string_view trimmingPathQuotes(std::string_view text) {
  constexpr std::string_view set = "'\" ";
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// The player data folder a path line names: the canonical path up to its last piece
// ending in "_data".
std::optional<std::string> dataDirectoryOfLine(std::string_view line) {
  for (const auto prefix : kPathPrefixes) {
    // The first prefix that matches settles the line: if its path has no canonical form or no
    // matching piece, the result is absent and the other prefixes are not tried.
    if (!library::LogText::startsWithIgnoringASCIICase(line, prefix)) continue;
    const auto canonical = Declarations::canonicalPath(trimmingPathQuotes(line.substr(prefix.size())));
    if (!canonical) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
      const auto slash = canonical->find('/', from);
      pieces.push_back(std::string_view(*canonical).substr(from, slash == std::string::npos ? std::string::npos : slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    // Going backwards picks the innermost folder: "c:/foo_data/bar_data/managed" gives
    // "c:/foo_data/bar_data". The suffix test is case-sensitive, so it counts on a canonical path
    // in lower case.
    for (std::size_t i = pieces.size(); i-- > 0;) {
      if (!pieces[i].ends_with("_data")) continue;
      std::string joined;
      for (std::size_t j = 0; j <= i; ++j) {
        if (j) joined += '/';
        joined += pieces[j];
      }
      return joined;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The one pass over a log's lines.
class PlayerLogWalk {
 public:
  void line(const std::string& text) {
    if (auto folder = dataDirectoryOfLine(text)) {
      // A folder already kept is passed over, so repeated path lines do not raise the flag; it
      // takes a third distinct folder.
      if (facts_.dataDirectories.count(*folder) == 0) {
        if (facts_.dataDirectories.size() < kKeptDataDirectories) {
          facts_.dataDirectories.insert(std::move(*folder));
        } else {
          facts_.moreDataDirectories = true;
        }
      }
    }
    const auto declarations = Declarations::unity(text);
    const bool deviceLine = std::any_of(declarations.begin(), declarations.end(), [](const auto& d) {
      return d.kind == EngineGraphicsDeclaration::Kind::reportedAPI;
    });
    for (const auto& declaration : declarations) agree(declaration);
    // A line moves the walk at most one phase, so a shutdown marker on the device line itself does
    // not count, nor does a "Crash!!!" before that line. The first marker afterwards settles the
    // verdict, and a later crash line changes nothing. Folders and declarations are still gathered
    // once the phase is done.
    switch (phase_) {
      case Phase::seekingDevice:
        if (deviceLine) phase_ = Phase::seekingShutdown;
        break;
      case Phase::seekingShutdown:
        if (std::any_of(kShutdownMarkers.begin(), kShutdownMarkers.end(),
                        [&](std::string_view marker) { return text.find(marker) != std::string::npos; })) {
          facts_.completedShutdown = !crashBetween_;
          phase_ = Phase::done;
        } else if (text.find("Crash!!!") != std::string::npos) {
          crashBetween_ = true;
        }
        break;
      case Phase::done: break;
    }
  }

  // Requested declarations count only when none was reported: reported ones that disagree leave
  // preferred empty even if all requested ones agree. The facts are moved out, so this is to be
  // called once, at the end.
  UnityPlayerLog::Facts finish() {
    if (firstReported_) {
      if (reportedAgree_) facts_.preferred = firstReported_;
    } else if (firstRequested_ && requestedAgree_) {
      facts_.preferred = firstRequested_;
    }
    return std::move(facts_);
  }

 private:
  enum class Phase { seekingDevice, seekingShutdown, done };

  // The agreement rule over declarations as they come: reported ones outrank requested
  // ones, and the counted ones must all name the first one's API.
  void agree(const EngineGraphicsDeclaration& declaration) {
    auto& first = declaration.kind == EngineGraphicsDeclaration::Kind::reportedAPI ? firstReported_ : firstRequested_;
    auto& agreeing = declaration.kind == EngineGraphicsDeclaration::Kind::reportedAPI ? reportedAgree_ : requestedAgree_;
    if (!first) {
      first = declaration;
    } else if (first->api != declaration.api) {
      // The flag is never set back, so one differing API spoils the agreement of its kind for the
      // whole log.
      agreeing = false;
    }
  }

  UnityPlayerLog::Facts facts_;
  Phase phase_ = Phase::seekingDevice;
  bool crashBetween_ = false;
  std::optional<EngineGraphicsDeclaration> firstReported_, firstRequested_;
  bool reportedAgree_ = true, requestedAgree_ = true;
};

std::mutex& identityCacheLock() {
  static std::mutex lock;
  return lock;
}
// To be used only with identityCacheLock held. The map is created on first use and never
// destroyed, so no destructor runs on it at process exit.
std::map<OutsideFile::Identity, UnityPlayerLog::Facts>& identityCache() {
  static std::map<OutsideFile::Identity, UnityPlayerLog::Facts>& cache = *new std::map<OutsideFile::Identity, UnityPlayerLog::Facts>();
  return cache;
}

std::optional<UnityPlayerLog::Facts> scanOpenFile(const OutsideFile& file) {
  PlayerLogWalk walk;
  ShutdownLineSplitter splitter([&](const std::string& line) { walk.line(line); });
  for (std::uint64_t offset = 0; offset < file.size();) {
    const auto block = file.read(offset, kReadBlock);
    // A failed read discards what was gathered so far, since facts from part of a log could miss a
    // crash line or a further data folder.
    if (!block) return std::nullopt;
    if (block->empty()) break;  // cut short while it was read
    splitter.feed(*block);
    // Advancing by the bytes received rather than by kReadBlock lets a short read continue where
    // it stopped.
    offset += block->size();
  }
  splitter.finish();
  return walk.finish();
}

std::optional<UnityPlayerLog::Facts> scanFileCached(const fs::path& url) {
  const auto file = OutsideFile::open(url);
  if (!file) return std::nullopt;
  {
    // The lock covers the lookup and the later insert but not the scan, so a long log does not
    // hold up other threads. Two threads may then scan the same file; emplace keeps the entry that
    // came first.
    std::lock_guard guard(identityCacheLock());
    if (auto found = identityCache().find(file->identity()); found != identityCache().end()) return found->second;
  }
  auto facts = scanOpenFile(*file);
  if (!facts) return std::nullopt;
  std::lock_guard guard(identityCacheLock());
  // A full cache is emptied as a whole, which costs repeated scans but changes no result. Failed
  // scans have returned before this point and are not stored.
  if (identityCache().size() >= kIdentityCacheCapacity) identityCache().clear();
  identityCache().emplace(file->identity(), *facts);
  return facts;
}

// Entries of a folder by name, hidden ones skipped; an unlistable folder is empty.
std::vector<fs::path> visibleEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with('.')) entries.push_back(entry->path());
  }
  return entries;
}

// "c:/games/foo/foo.exe" expects "c:/games/foo/foo_data".
std::string expectedDataDirectory(const std::string& canonicalExecutable) {
  const auto slash = canonicalExecutable.rfind('/');
  const std::string folder = canonicalExecutable.substr(0, slash);
  std::string name = canonicalExecutable.substr(slash + 1);
  // Only the last extension is removed, so "foo.bar.exe" expects "foo.bar_data". A name whose only
  // dot is its first character stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return folder + "/" + name + "_data";
}

}  // namespace

bool UnityPlayerLog::Facts::namesOnly(const std::string& dataDirectory) const {
  return !moreDataDirectories && dataDirectories.size() == 1 && *dataDirectories.begin() == dataDirectory;
}

UnityPlayerLog::Facts UnityPlayerLog::scan(std::string_view text) {
  PlayerLogWalk walk;
  ShutdownLineSplitter splitter([&](const std::string& line) { walk.line(line); });
  splitter.feed(text);
  splitter.finish();
  return walk.finish();
}

std::optional<UnityPlayerLog::Facts> UnityPlayerLog::scanFile(const fs::path& url) { return scanFileCached(url); }

const UnityPlayerLog::Facts& UnityPlayerLog::Reader::facts(const fs::path& url) {
  auto found = read_.find(url.string());
  if (found != read_.end()) return found->second;
  // An unreadable log is stored as empty Facts, so this reader does not try it again, and
  // namesOnly rejects it because it names no folder. The returned reference survives later calls,
  // as inserting into a std::map does not move its elements.
  return read_.emplace(url.string(), scanFile(url).value_or(Facts{})).first->second;
}

std::vector<UnityShutdownEvidence::PlayerLog> UnityShutdownEvidence::playerLogs(const fs::path& driveC,
                                                                              const std::vector<std::string>& names) {
  std::vector<PlayerLog> logs;
  for (const auto& user : visibleEntries(driveC / "users")) {
    for (const auto& company : visibleEntries(user / "AppData/LocalLow")) {
      for (const auto& product : visibleEntries(company)) {
        for (const auto& name : names) {
          const auto url = product / name;
          struct stat status {};
          if (::stat(url.c_str(), &status) != 0) continue;
          logs.push_back({url, Json::fromUnixTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)});
        }
      }
    }
  }
  return logs;
}

std::optional<UnityPlayerLog::Facts> UnityShutdownEvidence::ownLog(const Record& record,
                                                                  const std::vector<Record>& allRecords,
                                                                  const std::vector<PlayerLog>& logs,
                                                                  UnityPlayerLog::Reader& reader) {
  if (!record.endedAt) return std::nullopt;
  const Date windowEnd = history::SteamLogTime::movedBy(*record.endedAt, kLogWriteSlack);
  const auto executable = Declarations::canonicalPath(record.executablePath);
  if (!executable) return std::nullopt;
  std::vector<const PlayerLog*> kept;
  for (const auto& log : logs) {
    // Both bounds are inclusive. For a run from 12:00:00 to 12:30:00, a log modified at 12:30:08
    // is kept, while one from 11:59:59 or 12:30:11 is not.
    if (log.modified >= record.startedAt && log.modified <= windowEnd) kept.push_back(&log);
  }
  if (kept.empty()) return std::nullopt;
  // Another run of the same executable in this window could have written the log just as well, so
  // the record then gets none. The id test keeps the record from competing with itself.
  const bool competing = std::any_of(allRecords.begin(), allRecords.end(), [&](const Record& other) {
    return other.id != record.id && Declarations::canonicalPath(other.executablePath) == executable &&
           history::overlapsSteamSession(other, record.startedAt, windowEnd);
  });
  if (competing) return std::nullopt;
  const auto expected = expectedDataDirectory(*executable);
  const auto distance = [&](const PlayerLog* log) {
    return history::SteamLogTime::apart(log->modified, *record.endedAt);
  };
  // Logs equally far from the end keep their listing order. Sorting before reading also means that
  // no log beyond the first match has to be opened.
  std::stable_sort(kept.begin(), kept.end(), [&](const auto* a, const auto* b) { return distance(a) < distance(b); });
  for (const PlayerLog* log : kept) {
    const auto& facts = reader.facts(log->url);
    if (facts.namesOnly(expected)) return facts;
  }
  return std::nullopt;
}

bool UnityShutdownEvidence::completedShutdown(std::string_view text) { return UnityPlayerLog::scan(text).completedShutdown; }

std::vector<UnityShutdownEvidence::Record> UnityShutdownEvidence::attach(std::vector<Record> records,
                                                                       const fs::path& driveC, Date now) {
  std::vector<const Record*> candidates;
  for (const auto& record : records) {
    if (!record.unityShutdownCompleted && record.endedAt && record.hasCrashExit() && record.ranTheGamesOwnExecutable()) {
      candidates.push_back(&record);
    }
  }
  if (candidates.empty()) return records;
  // The drive is listed only once there is a candidate, and the one list and reader serve all of
  // them, so a log considered for several runs is read once.
  const auto logs = playerLogs(driveC, {"Player.log", "Player-prev.log"});
  UnityPlayerLog::Reader reader;
  std::map<std::string, bool> verdicts;
  for (const Record* record : candidates) {
    if (const auto own = ownLog(*record, records, logs, reader)) {
      verdicts[record->id] = own->completedShutdown;
    } else if (history::SteamLogTime::after(*record->endedAt, now) > kUndecidedFor || !Declarations::canonicalPath(record->executablePath)) {
      // Reached when waiting cannot help: the run ended more than 600 seconds ago, or its path has
      // no canonical form and ownLog can never match it. A run that ended 300 seconds ago without
      // a log of its own gets no entry and stays open for a later call.
      verdicts[record->id] = false;
    }
  }
  // Every verdict is decided before any record changes: the candidates point into the list.
  for (auto& record : records) {
    // Records without a verdict, including those that were no candidates, pass through unchanged.
    if (auto verdict = verdicts.find(record.id); verdict != verdicts.end()) record.unityShutdownCompleted = verdict->second;
  }
  return records;
}

}  // namespace kelmar::evidence
