#include "history/SteamCompatibilityLogImporter.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ProcessorCount.h"
#include "base/Text.h"
#include "base/OutsideFile.h"
#include "history/LargeRecordArray.h"
#include "history/SteamLogTime.h"

namespace kelmar::history::SteamCompatibilityLogImporter {

namespace {

using Record = LocalCompatibilityRunRecord;
using Boundary = CompatibilityRunBoundary;
using SteamLogTime::LocalClock;

Date fromSeconds(std::int64_t seconds) { return Date{} + std::chrono::seconds(seconds); }

std::int64_t wholeSeconds(Date at) { return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count(); }

// ---------------------------------------------------------------------------------
// Lines.

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Whether N bytes are equal, compared eight at a time in registers.
template <size_t N>
inline bool sameBytes(const char* a, const char* b) {
  size_t k = 0;
  for (; k + 8 <= N; k += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) return false;
  }
  for (; k < N; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// A reading position in a line. The line is held as its pointer and length, each in a
// register of its own: a copied string_view is spilled whole and read back in halves,
// which stalls the first read of every line.
struct Cursor {
  const char* data;
  size_t size;
  size_t at;
  Cursor(std::string_view text, size_t from) : data(text.data()), size(text.size()), at(from) {}
  // Words are literals: their length is known where this is inlined, so the compare
  // needs no library call on each of the log's million lines.
  template <size_t N>
  bool eat(const char (&word)[N]) {
    constexpr size_t length = N - 1;
    if (size - at < length || !sameBytes<length>(data + at, word)) return false;
    at += length;
    return true;
  }
  bool spaces() {
    const size_t start = at;
    while (at < size && isSpace(data[at])) ++at;
    return at > start;
  }
  bool atEnd() const { return at >= size; }
  char next() const { return data[at]; }
  // The digits at the cursor, and in `narrow` their value when there are at most 19
  // (below 10^19, so within 64 bits): the log's numbers are read in the same pass.
  std::string_view digits(std::uint64_t& narrow) {
    const size_t start = at;
    std::uint64_t value = 0;
    while (at < size) {
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(data[at])) - '0';
      if (digit > 9) break;
      value = value * 10 + digit;
      ++at;
    }
    narrow = value;
    return std::string_view(data + start, at - start);
  }
  std::string_view rest() const { return std::string_view(data + at, size - at); }
};

// `digits` as a number of type T, read digit by digit in wide arithmetic: the rare
// number of twenty digits or more, or a negative one.
template <class T>
[[gnu::noinline]] std::optional<T> wideDecimal(std::string_view digits, bool negative) {
  using Wide = unsigned __int128;
  Wide value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > (Wide(1) << 64)) return std::nullopt;
  }
  if (negative) {
    if constexpr (std::is_signed_v<T>) {
      if (value > static_cast<Wide>(std::numeric_limits<T>::max()) + 1) return std::nullopt;
      return static_cast<T>(-static_cast<__int128>(value));
    } else {
      return std::nullopt;
    }
  }
  if (value > static_cast<Wide>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(value);
}

// Whether `digits` are a number of type T, which is then in `out`; `narrow` is their
// value as Cursor::digits read it. The answer is a flag, not an optional: an optional
// made in pieces on the stack and read back whole stalls on every line.
template <class T>
inline bool decimal(std::string_view digits, std::uint64_t narrow, T& out, bool negative = false) {
  if (digits.empty()) return false;
  if (digits.size() > 19 || negative) {
    const auto wide = wideDecimal<T>(digits, negative);
    if (wide) out = *wide;
    return wide.has_value();
  }
  if (narrow > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(narrow);
  return true;
}

// An exit code as Steam writes it. Some builds print a Windows status code unsigned
// ("3221225477"); that is the same 32 bits as the signed code (-1073741819).
bool exitCodeValue(std::string_view digits, std::uint64_t narrow, bool negative, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!decimal<std::int64_t>(digits, narrow, wide, negative)) return false;
  if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
    out = static_cast<std::int32_t>(wide);
    return true;
  }
  if (wide > std::numeric_limits<std::int32_t>::max() && wide <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
    return true;
  }
  return false;
}

enum class Kind { none, clientStart, appRemoved, processStart, processStop };

struct Line {
  Kind kind = Kind::none;
  std::int64_t wall = 0;
  std::uint64_t appID = 0;
  std::int64_t processID = 0;
  std::int32_t exitCode = 0;
  std::string_view command;
};

// The line's kind and parts; `none` when it matches no kind, its time does not parse or
// a number does not convert. A log's times are 19 characters in brackets, so the
// bracket closes at the twenty-first byte or the time does not parse.
Line classify(std::string_view text, SteamLogTime::WallReader& readWall) {
  Line line;
  constexpr size_t kClose = 20;
  if (text.size() < 22 || text[0] != '[' || text[kClose] != ']') return line;
  Cursor c{text, kClose + 1};
  if (!c.spaces() || c.atEnd()) return line;
  Kind kind = Kind::none;
  std::uint64_t appValue = 0, pidValue = 0, codeValue = 0;
  switch (c.next()) {
    case 'C':
      if (!c.eat("Client version:")) return line;
      kind = Kind::clientStart;
      break;
    case 'R': {
      if (!c.eat("Remove ")) return line;
      const auto appDigits = c.digits(appValue);
      if (!decimal(appDigits, appValue, line.appID) || !c.eat(" from running list")) return line;
      kind = Kind::appRemoved;
      break;
    }
    case 'A': {
      if (!c.eat("AppID") || !c.spaces()) return line;
      const auto appDigits = c.digits(appValue);
      if (appDigits.empty() || !c.spaces() || c.atEnd()) return line;
      if (c.next() == 'a' && c.eat("adding PID")) {
        if (!c.spaces()) return line;
        const auto pidDigits = c.digits(pidValue);
        if (pidDigits.empty() || !c.spaces() || !c.eat("as a tracked process") || !c.spaces() || c.atEnd())
          return line;
        if (!decimal(appDigits, appValue, line.appID) || !decimal(pidDigits, pidValue, line.processID)) return line;
        line.command = c.rest();
        kind = Kind::processStart;
      } else if (c.next() == 'n' && c.eat("no longer tracking PID")) {
        if (!c.spaces()) return line;
        const auto pidDigits = c.digits(pidValue);
        if (pidDigits.empty() || !c.eat(",") || !c.spaces() || !c.eat("exit code") || !c.spaces()) return line;
        const bool negative = c.eat("-");
        const auto codeDigits = c.digits(codeValue);
        if (!decimal(appDigits, appValue, line.appID) || !decimal(pidDigits, pidValue, line.processID) ||
            !exitCodeValue(codeDigits, codeValue, negative, line.exitCode))
          return line;
        kind = Kind::processStop;
      } else {
        return line;
      }
      break;
    }
    default: return line;
  }
  const auto wall = readWall(text.substr(1, kClose - 1));
  if (!wall) return line;
  line.wall = *wall;
  line.kind = kind;
  return line;
}

// The offset of the first byte from `i` on that is a control at or below carriage
// return or not ASCII, or `n`. Nearly every byte of a log is neither, so they are
// passed over sixteen at a time.
inline size_t plainRun(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i aboveControls = _mm_set1_epi8(0x0E);
  const auto mask = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, aboveControls), v)));
    return high | (~plain & 0xFFFFu);
  };
  while (i + 32 <= n) {
    const unsigned first = mask(i);
    if (first) return i + static_cast<size_t>(__builtin_ctz(first));
    const unsigned second = mask(i + 16);
    if (second) return i + 16 + static_cast<size_t>(__builtin_ctz(second));
    i += 32;
  }
  if (i + 16 <= n) {
    if (const unsigned m = mask(i)) return i + static_cast<size_t>(__builtin_ctz(m));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t high = w & 0x8080808080808080ULL;
    const std::uint64_t low = (w - 0x0E0E0E0E0E0E0E0EULL) & ~w & 0x8080808080808080ULL;
    if (high | low) break;
    i += 8;
  }
  while (i < n && p[i] >= 0x0E && p[i] < 0x80) ++i;
  return i;
}

// Splits bytes into lines at every line end the log may hold (line feed, carriage
// return, vertical tab, form feed, U+0085, U+2028, U+2029), checking that every byte
// belongs to a UTF-8 sequence. Fed in pieces; a piece may end anywhere. Lines are
// handed on in place; only a line cut by the end of a piece is copied. What follows the
// last line end is a line Steam is still writing (a cut exit code reads as another
// number): it is never handed on, and a sequence it ends in the middle of is no fault.
class LineSplitter {
 public:
  // `base`: where the first byte fed stands in the whole.
  explicit LineSplitter(std::uint64_t base = 0) : fed_(base) {}

  // Calls `onLine` for each complete non-empty line of `bytes` and keeps the rest for
  // the next call. Returns false at the first invalid byte.
  template <class OnLine>
  bool feed(std::string_view bytes, bool last, OnLine&& onLine) {
    std::uint64_t at = fed_;  // where `bytes` begins in the whole
    fed_ += bytes.size();
    if (!carry_.empty()) {
      // The cut line ends at the piece's first line feed at the latest, which is never
      // part of a longer sequence: the rest of the piece is read where it lies.
      const size_t feed = bytes.find('\n');
      const size_t take = feed == std::string_view::npos ? bytes.size() : feed + 1;
      // The carry is always the end of what was fed before.
      const std::uint64_t joinedAt = at - carry_.size();
      carry_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      at += take;
      joined_.swap(carry_);
      carry_.clear();
      const auto rest = scan(joined_, joinedAt, last && bytes.empty(), onLine);
      if (!rest) return false;
      if (!rest->empty()) {
        // Only when the piece held no line feed: all of it went into the cut line.
        carry_.assign(*rest);
        return true;
      }
      if (bytes.empty()) return true;
    }
    const auto rest = scan(bytes, at, last, onLine);
    if (!rest) return false;
    carry_.assign(*rest);
    return true;
  }

  // Whether no cut line waits for the rest of it.
  bool idle() const { return carry_.empty(); }

  // How many bytes were fed in all.
  std::uint64_t fed() const { return fed_; }

  // The offset in the whole of the sequence that made `feed` answer false.
  std::optional<std::uint64_t> invalidAt() const { return invalidAt_; }

 private:
  // The lines of `data`, which begins at `base` in the whole; what follows the last
  // line end when more is to come, or nothing at the end. Absent at the first invalid
  // byte.
  template <class OnLine>
  std::optional<std::string_view> scan(std::string_view data, std::uint64_t base, bool last, OnLine& onLine) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    size_t i = 0, lineStart = 0;
    const auto endLine = [&](size_t end, size_t next) {
      if (end > lineStart) onLine(data.substr(lineStart, end - lineStart));
      lineStart = next;
    };
    while (i < n) {
      i = plainRun(p, i, n);
      if (i >= n) break;
      const unsigned char b = p[i];
      if (b < 0x80) {
        if (b >= 0x0A && b <= 0x0D) endLine(i, i + 1);
        ++i;
        continue;
      }
      const Text::UTF8Sequence sequence = Text::utf8Sequence(data.substr(i, 4));
      if (!sequence.isComplete()) {
        if (!sequence.isCutShort(n - i)) {
          invalidAt_ = base + i;
          return std::nullopt;
        }
        break;  // continued by the next piece, or by the next write of the line
      }
      const size_t need = sequence.length - 1;
      const bool lineEnd = (b == 0xC2 && p[i + 1] == 0x85) || (b == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9));
      if (lineEnd) endLine(i, i + need + 1);
      i += need + 1;
    }
    if (last) return std::string_view();  // the line still being written is left for the next import
    return data.substr(lineStart);
  }

  std::string carry_;
  std::string joined_;  // the cut line made whole, its room kept for the next
  std::uint64_t fed_ = 0;
  std::optional<std::uint64_t> invalidAt_;
};

// ---------------------------------------------------------------------------------
// Paths and flags, read in place: a log holds hundreds of thousands of start lines.

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `needle` (lower-case ASCII) occurs in `text` with ASCII letters compared without
// regard to case, from `from` on.
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  while (from + needle.size() <= text.size()) {
    size_t at = from;
    const char first = needle[0];
    if (first < 'a' || first > 'z') {
      const void* hit = std::memchr(text.data() + from, first, text.size() - needle.size() + 1 - from);
      if (!hit) return std::string_view::npos;
      at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    }
    size_t k = 0;
    while (k < needle.size() && lowerASCII(text[at + k]) == needle[k]) ++k;
    if (k == needle.size()) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return findIgnoringCase(text, needle) != std::string_view::npos;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// The last non-empty component of a path whose separators are slashes or backslashes;
// the whole path when it has none.
std::string_view lastComponent(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return end > start ? path.substr(start, end - start) : path;
}

// Calls `at(offset)` for the offset of each separator in `path`, in order, until it
// answers true. Separators are a few bytes of a long path: they are found sixteen bytes
// at a time.
template <class At>
void forEachSeparator(std::string_view path, At&& at) {
  size_t base = 0;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/'), backslash = _mm_set1_epi8('\\');
  for (; base + 16 <= path.size(); base += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + base));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, backslash))));
    for (; mask; mask &= mask - 1)
      if (at(base + static_cast<size_t>(__builtin_ctz(mask)))) return;
  }
#endif
  for (; base < path.size(); ++base)
    if (isPathSeparator(path[base]) && at(base)) return;
}

// The folder below "steamapps/common" (either separator, any case); empty when the
// path has none. Only a component can be "steamapps", so only what follows a separator
// is compared.
std::string_view gameNameIn(std::string_view path) {
  const auto isWord = [&](size_t at, std::string_view word) {
    if (at + word.size() > path.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (lowerASCII(path[at + k]) != word[k]) return false;
    return true;
  };
  std::string_view name;
  forEachSeparator(path, [&](size_t separator) {
    const size_t at = separator + 1;
    if (at >= path.size() || lowerASCII(path[at]) != 's' || !isWord(at, "steamapps")) return false;
    const size_t middle = at + 9;
    if (middle + 8 > path.size() || !isPathSeparator(path[middle]) || !isWord(middle + 1, "common") ||
        !isPathSeparator(path[middle + 7]))
      return false;
    size_t start = middle + 8;
    while (start < path.size()) {
      size_t end = start;
      while (end < path.size() && !isPathSeparator(path[end])) ++end;
      if (end > start) {
        name = path.substr(start, end - start);
        return true;
      }
      start = end + 1;
    }
    return true;  // nothing follows: no name
  });
  return name;
}

// The executable path in a command whose quotes are already collapsed.
std::optional<std::string_view> executablePathIn(std::string_view text) {
  for (size_t from = 0;;) {
    const size_t hit = findIgnoringCase(text, ".exe", from);
    if (hit == std::string_view::npos) return std::nullopt;
    const size_t end = hit + 4;
    if (end == text.size() || text[end] == '"' || std::isspace(static_cast<unsigned char>(text[end]))) {
      std::string_view path = text.substr(0, end);
      while (!path.empty() && (path.front() == '"' || path.front() == ' ')) path.remove_prefix(1);
      while (!path.empty() && (path.back() == '"' || path.back() == ' ')) path.remove_suffix(1);
      return path;
    }
    from = end;
  }
}

// The executable path of a start line's command, in place; a doubled quote stands for
// one, and only then is the command copied, into `collapsed`, which the answer may
// then point into.
std::optional<std::string_view> executablePathOf(std::string_view command, std::string& collapsed) {
  if (command.find("\"\"") == std::string_view::npos) return executablePathIn(command);
  collapsed.reserve(command.size());
  for (size_t i = 0; i < command.size(); ++i) {
    collapsed.push_back(command[i]);
    if (command[i] == '"' && i + 1 < command.size() && command[i + 1] == '"') ++i;
  }
  return executablePathIn(collapsed);
}

// ---------------------------------------------------------------------------------
// The runs.

constexpr std::uint32_t kNoBoundary = static_cast<std::uint32_t>(-1);

// A run from its start line on. Kept small: a long log holds hundreds of thousands, all
// alive until the records are made.
struct PendingRun {
  std::string executablePath;
  Date date;
  std::uint64_t steamAppID = 0;
  std::int64_t processID = 0;
  std::uint64_t sequence = 0;
  Date endedAt{};                       // with `exitCode`, when `ended`
  std::uint32_t boundary = kNoBoundary;  // index into the importer's boundaries
  std::int32_t exitCode = 0;
  bool ended = false;
  bool graphicsFallback = false;
};

// A boundary as the importer keeps it: its id is made only in the records that carry it.
struct OpenedBoundary {
  Date startedAt;
  std::uint64_t steamAppID = 0;
  std::int64_t processID = 0;
  std::optional<Date> clientStartedAt;
  std::optional<Date> endedAt;
};

// A classified line with what the importer takes of it, free of the bytes it was read
// from: lines can be classified on other threads, and their events taken in order.
struct Event {
  Kind kind = Kind::none;
  bool tracked = false;           // a start with an executable that is no helper process
  bool graphicsFallback = false;  // a tracked start's flags ask for software rendering
  std::int32_t exitCode = 0;
  std::int64_t wall = 0;
  std::uint64_t appID = 0;
  std::int64_t processID = 0;
  std::string path;  // a tracked start's executable
};

// The event of a classified line, made in place in a fresh event.
void makeEvent(Event& event, const Line& line) {
  event.kind = line.kind;
  event.exitCode = line.exitCode;
  event.wall = line.wall;
  event.appID = line.appID;
  event.processID = line.processID;
  if (line.kind == Kind::processStart) {
    // Helper processes are a third of the start lines: they are told by the path in
    // place, before anything is copied.
    std::string collapsed;
    const auto path = executablePathOf(line.command, collapsed);
    if (path && !isHelperProcess(*path)) {
      event.tracked = true;
      event.path = std::string(*path);
      event.graphicsFallback = warningCategory(line.command).has_value();
    }
  }
}

// The finished runs in the order they finished: blocks of room taken whole (and so in
// huge pages where offered), never moved as they grow.
class CollectedRuns {
 public:
  // Room for `count` more runs in one block of their own.
  void reserve(size_t count) {
    if (count > kBlock) addBlock(count);
  }
  void push_back(PendingRun&& run) {
    if (blocks_.empty() || blocks_.back().runs.size() == blocks_.back().room) addBlock(kBlock);
    blocks_.back().runs.push_back(std::move(run));
    ++size_;
  }
  size_t size() const { return size_; }
  // Calls `each(run)` for every run, in order.
  template <class Each>
  void forEach(Each&& each) {
    for (auto& block : blocks_)
      for (auto& run : block.runs) each(run);
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  struct Block {
    std::vector<PendingRun> runs;
    size_t room = 0;  // the runs it takes before the next block begins
  };
  void addBlock(size_t room) {
    Block& block = blocks_.emplace_back();
    reserveLarge(block.runs, room);
    block.room = room;
  }
  static constexpr size_t kBlock = size_t(1) << 15;
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

class Importer {
 public:
  void line(std::string_view text) {
    const Line parsed = classify(text, readWall_);
    if (parsed.kind == Kind::none) return;
    Event made;
    makeEvent(made, parsed);
    event(std::move(made));
  }

  // Room for the runs of `starts` more tracked starts (their bound), taken at once
  // instead of as they come.
  void reserve(std::size_t starts) {
    collected_.reserve(starts);
    reserveLarge(allBoundaries_, allBoundaries_.size() + starts);
  }

  // A line as makeEvent made it, in the log's order.
  void event(Event&& parsed) {
    const Date at = clock_.resolve(parsed.wall);
    switch (parsed.kind) {
      case Kind::none: return;
      case Kind::clientStart: {
        std::vector<std::uint64_t> apps;
        for (const auto& [app, id] : openBoundaries_) apps.push_back(app);
        std::sort(apps.begin(), apps.end());
        for (auto app : apps) finishBoundary(app, at);
        clientStartedAt_ = at;
        return;
      }
      case Kind::appRemoved: finishBoundary(parsed.appID, at); return;
      case Kind::processStart: start(parsed, at); return;
      case Kind::processStop: stop(parsed, at); return;
    }
  }

  // The records of everything read so far. `keep` leaves the importer as it was, so it
  // can read on where it stopped (the strings are copied); else its runs are used up.
  // `room`: default records made beforehand (see RecordRoom), of any number.
  std::vector<Record> records(const BackendResolver& resolver, const std::optional<std::string>& runtimeVersion,
                              const std::string& macOSVersion, const std::string& hardware, Date importedAt,
                              bool keep = false, std::vector<Record> room = {}) {
    // The finished runs in the order they finished, then the open ones, oldest opened
    // first, as if they all finished now.
    std::vector<PendingRun*> runs;
    if (!keep) appendOpen([](const PendingRun&) { return true; });
    runs.reserve(collected_.size() + (keep ? open_.size() : 0));
    collected_.forEach([&](PendingRun& run) { runs.push_back(&run); });
    if (keep) {
      const std::size_t first = runs.size();
      for (auto& [pid, run] : open_) runs.push_back(&run);
      std::sort(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end(),
                [](const PendingRun* a, const PendingRun* b) { return a->sequence < b->sequence; });
    }
    const std::vector<char> retried = retries(runs);
    // Records are large: they are made in place in their final order (newest start
    // first, ties in the order the runs were collected) rather than sorted.
    // Sorted as (start, index) pairs side by side: the runs themselves stay where they are.
    std::vector<std::pair<Date::rep, std::uint32_t>> order;
    reserveLarge(order, runs.size());
    bool oldestFirst = true;  // runs mostly finish in the order they started
    for (std::uint32_t i = 0; i < runs.size(); ++i) {
      order.emplace_back(runs[i]->date.time_since_epoch().count(), i);
      if (i > 0 && order[i].first < order[i - 1].first) oldestFirst = false;
    }
    if (oldestFirst) {
      // Reversed, with each stretch of equal starts turned back into collection order:
      // what the sort gives, without sorting a hundred thousand starts.
      std::reverse(order.begin(), order.end());
      for (auto from = order.begin(); from != order.end();) {
        auto to = from + 1;
        while (to != order.end() && to->first == from->first) ++to;
        std::reverse(from, to);
        from = to;
      }
    } else {
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
    }
    std::vector<Record> out = std::move(room);
    out.clear();
    if (out.capacity() < runs.size()) {
      out = {};
      reserveLargePresent(out, runs.size());
    }
    // Made and filled in pieces on a few threads side by side, each record from its own
    // run: a thread takes the next piece and makes its default records at the array's end,
    // one thread at a time, then fills them while they are still in the processor's
    // cache. The array never grows beyond the room taken, so no record moves.
    constexpr std::size_t kPiece = 2048;  // records: a few hundred kilobytes
    Record* const records = out.data();
    std::mutex making;
    std::size_t made = 0;
    bool failed = false;
    const auto takePieces = [&] {
      BoundaryID lastBoundary;
      for (;;) {
        std::size_t from = 0, to = 0;
        {
          std::lock_guard guard(making);
          if (failed || made == runs.size()) return;
          from = made;
          to = std::min(runs.size(), made + kPiece);
          try {
            out.resize(to);
          } catch (...) {
            failed = true;
            throw;
          }
          made = to;
        }
        try {
          for (std::size_t k = from; k < to; ++k)
            fill(records[k], *runs[order[k].second], retried[order[k].second] != 0, !keep, runtimeVersion,
                 macOSVersion, hardware, importedAt, lastBoundary);
        } catch (...) {
          std::lock_guard guard(making);
          failed = true;
          throw;
        }
      }
    };
    // A taker on each of the threads the pieces are shared among (one, this one, for a
    // few records); each takes pieces until none is left.
    inParts((runs.size() + kPiece - 1) / kPiece, 1, [&](std::size_t, std::size_t) { takePieces(); });
    // The resolver is then asked for each on the caller's thread.
    for (std::size_t k = 0; k < out.size(); ++k) {
      const PendingRun& run = *runs[order[k].second];
      out[k].backend = resolver ? resolver(run.steamAppID, out[k].executableName, run.date) : LocalCompatibilityBackend::unknown;
    }
    if (!keep) collected_.clear();
    return out;
  }

 private:
  void start(Event& parsed, Date at) {
    if (!parsed.tracked) return;  // no executable, or a helper process
    if (auto open = open_.find(parsed.processID); open != open_.end()) {
      const auto& old = open->second;
      if (old.date == at && old.steamAppID == parsed.appID && old.executablePath == parsed.path) return;
      finishBoundary(old.steamAppID, at);
    }
    auto boundary = openBoundaries_.find(parsed.appID);
    if (boundary == openBoundaries_.end()) {
      allBoundaries_.push_back(OpenedBoundary{at, parsed.appID, parsed.processID, clientStartedAt_, std::nullopt});
      boundary = openBoundaries_.emplace(parsed.appID, static_cast<std::uint32_t>(allBoundaries_.size() - 1)).first;
    }
    PendingRun run;
    run.executablePath = std::move(parsed.path);
    run.date = at;
    run.steamAppID = parsed.appID;
    run.processID = parsed.processID;
    run.sequence = sequence_++;
    run.boundary = boundary->second;
    run.graphicsFallback = parsed.graphicsFallback;
    open_.insert_or_assign(parsed.processID, std::move(run));
  }

  void stop(const Event& parsed, Date at) {
    auto open = open_.find(parsed.processID);
    if (open == open_.end() || open->second.steamAppID != parsed.appID) return;
    if (at < open->second.date) return;
    PendingRun run = std::move(open->second);
    open_.erase(open);
    run.ended = true;
    run.endedAt = at;
    run.exitCode = parsed.exitCode;
    collected_.push_back(std::move(run));
  }

  void finishBoundary(std::uint64_t app, Date at) {
    auto open = openBoundaries_.find(app);
    if (open == openBoundaries_.end()) return;
    allBoundaries_[open->second].endedAt = at;
    openBoundaries_.erase(open);
    appendOpen([app](const PendingRun& run) { return run.steamAppID == app; });
  }

  // Moves the open runs that `which` picks to the collected runs, oldest opened first.
  template <class Which>
  void appendOpen(Which&& which) {
    std::vector<PendingRun> moving;
    for (auto it = open_.begin(); it != open_.end();) {
      if (which(it->second)) {
        moving.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(moving.begin(), moving.end(), [](const PendingRun& a, const PendingRun& b) { return a.sequence < b.sequence; });
    for (auto& run : moving) collected_.push_back(std::move(run));
  }

  // The runs retried after an early exit, marked before they become records, so no
  // record is made twice: a run that ended with an error (neither a crash nor flagged)
  // within 180 s, when its app started again within 120 s of its end. A flag per run
  // of `runs`.
  static std::vector<char> retries(const std::vector<PendingRun*>& runs) {
    constexpr double kEarlyFailure = 180, kRetryGap = 120;
    std::vector<char> retried(runs.size(), 0);
    std::vector<std::size_t> early;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const PendingRun& run = *runs[i];
      if (run.graphicsFallback || !run.ended || run.exitCode == 0 || run.exitCode <= -2) continue;
      const double duration = std::max(0.0, std::chrono::duration<double>(SteamLogTime::after(run.date, run.endedAt)).count());
      if (duration > kEarlyFailure) continue;
      early.push_back(i);
    }
    if (early.empty()) return retried;
    std::unordered_map<std::uint64_t, std::vector<Date>> starts;
    for (std::size_t i : early) starts.try_emplace(runs[i]->steamAppID);
    for (const PendingRun* run : runs)
      if (auto found = starts.find(run->steamAppID); found != starts.end()) found->second.push_back(run->date);
    for (auto& [app, list] : starts) std::sort(list.begin(), list.end());
    const auto gap = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(kRetryGap));
    for (std::size_t i : early) {
      const PendingRun& run = *runs[i];
      const auto& list = starts[run.steamAppID];
      const auto next = std::lower_bound(list.begin(), list.end(), run.endedAt);
      if (next != list.end() && *next <= SteamLogTime::movedBy(run.endedAt, gap)) retried[i] = 1;
    }
    return retried;
  }

  // The id of the boundary the last record filled on a thread ran in: the runs of one
  // boundary are filled one after another, and the id is made once for them.
  struct BoundaryID {
    std::uint32_t boundary = kNoBoundary;
    std::string id;
  };

  // `take`: the run's own strings move into the record.
  void fill(Record& r, PendingRun& run, bool retried, bool take,
            const std::optional<std::string>& runtimeVersion, const std::string& macOSVersion,
            const std::string& hardware, Date importedAt, BoundaryID& lastBoundary) const {
    r.id = recordID(run.steamAppID, run.processID, run.date);
    r.steamAppID = run.steamAppID;
    r.gameName = gameNameIn(run.executablePath);
    r.executableName = lastComponent(run.executablePath);
    r.executablePath = take ? std::move(run.executablePath) : run.executablePath;
    r.processID = run.processID;
    r.runtimeName = runtimeName;
    r.runtimeVersion = runtimeVersion;
    r.macOSVersion = macOSVersion;
    r.hardware = hardware;
    r.startedAt = run.date;
    if (run.ended) {
      r.endedAt = run.endedAt;
      r.durationSeconds = std::max(0.0, std::chrono::duration<double>(SteamLogTime::after(run.date, run.endedAt)).count());
      r.exitCode = run.exitCode;
    }
    if (run.ended && run.exitCode <= -2) r.failureCategory = DiagnosticsFailureCategory::unknown;
    else if (run.graphicsFallback) r.warningCategory = LocalCompatibilityWarningCategory::graphicsFallback;
    else if (retried) r.warningCategory = LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
    r.source = LocalCompatibilitySource::steamGameProcessLog;
    r.importedAt = importedAt;
    if (run.boundary != kNoBoundary) {
      const OpenedBoundary& b = allBoundaries_[run.boundary];
      if (b.clientStartedAt || b.endedAt) {
        if (lastBoundary.boundary != run.boundary) {
          lastBoundary.boundary = run.boundary;
          lastBoundary.id = recordID(b.steamAppID, b.processID, b.startedAt);
        }
        r.runBoundary = Boundary{lastBoundary.id, b.clientStartedAt, b.startedAt, b.endedAt};
      }
    }
  }

  LocalClock clock_;
  SteamLogTime::WallReader readWall_;
  std::map<std::int64_t, PendingRun> open_;
  CollectedRuns collected_;
  std::unordered_map<std::uint64_t, std::uint32_t> openBoundaries_;
  std::vector<OpenedBoundary> allBoundaries_;  // indexed by the runs
  std::optional<Date> clientStartedAt_;
  std::uint64_t sequence_ = 0;
};

}  // namespace

std::vector<Record> importRunsFromText(std::string_view text, const BackendResolver& resolver,
                               const std::optional<std::string>& runtimeVersion, const std::string& macOSVersion,
                               const std::string& hardware, Date importedAt) {
  Importer importer;
  LineSplitter splitter;
  if (!splitter.feed(text, true, [&](std::string_view line) { importer.line(line); })) return {};
  return importer.records(resolver, runtimeVersion, macOSVersion, hardware, importedAt);
}

namespace {

// Pieces small enough to stay in the processor's cache between the copy out of the
// file and the scan, and below the size the allocator maps afresh for each.
constexpr std::size_t kChunk = 1 << 16;

// Feeds the file from `offset` to its end into the splitter and the importer, every
// piece as one that more may follow (the line being written stays in the splitter).
// False on a read error or a byte that is not UTF-8 (its offset then in `invalidAt`).
bool feedFile(const OutsideFile& file, std::uint64_t offset, LineSplitter& splitter, Importer& importer,
              std::optional<std::uint64_t>* invalidAt) {
  std::string chunk;
  for (;;) {
    if (!file.readInto(offset, kChunk, chunk)) return false;
    if (chunk.empty()) return true;
    offset += chunk.size();
    if (!splitter.feed(chunk, false, [&](std::string_view line) { importer.line(line); })) {
      if (invalidAt) *invalidAt = splitter.invalidAt();
      return false;
    }
  }
}

// The end of the input, on a copy: what follows the last line end is never handed on,
// and it is kept for the next reading.
bool finish(const LineSplitter& splitter, Importer& importer) {
  LineSplitter last = splitter;
  return last.feed({}, true, [&](std::string_view line) { importer.line(line); });
}

// Which zone the log's readings were resolved in: the TZ variable and the system's zone
// file (its link and the file itself).
std::string zoneFingerprint() {
  std::string print;
  if (const char* tz = std::getenv("TZ")) print = std::string("TZ=") + tz;
  print += '|';
  char target[4096];
  const ssize_t n = ::readlink("/etc/localtime", target, sizeof target);
  if (n > 0) print.append(target, static_cast<std::size_t>(n));
  struct stat status {};
  if (::stat("/etc/localtime", &status) == 0) {
    print += '|' + std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':' +
             std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) + '.' +
             std::to_string(status.st_mtim.tv_nsec);
  }
  return print;
}

constexpr std::size_t kCheckedBytes = 4096;

}  // namespace

struct ResumePoint {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;  // the bytes read
  std::string head;          // the first bytes read
  std::string tail;          // the last bytes read
  std::string zone;
  Importer importer;
  LineSplitter splitter;
};

void ResumePointDeleter::operator()(ResumePoint* point) const { delete point; }

namespace {

// Whether `point` read the beginning of the file now open: the same file, at least as
// long, with the same bytes where the reading began and where it stopped, under the
// same zone.
bool readsOn(const ResumePoint& point, const OutsideFile& file, const std::string& zone) {
  if (point.device != file.identity().device || point.inode != file.identity().inode) return false;
  if (file.size() < point.offset || point.zone != zone) return false;
  const auto head = file.read(0, point.head.size());
  if (!head || *head != point.head) return false;
  const auto tail = file.read(point.offset - point.tail.size(), point.tail.size());
  return tail && *tail == point.tail;
}

}  // namespace

namespace {

// A part of a long log, classified on a thread of its own.
struct PartReading {
  std::uint64_t from = 0, to = 0;  // the part's bytes; the last part reads on to the end
  bool last = false;
  std::vector<Event> events;
  std::size_t trackedStarts = 0;  // events that can open a run
  bool readFailed = false;
  bool cutLine = false;  // a part ended inside a line: the file changed under the reading
  std::optional<std::uint64_t> invalidAt;
  std::exception_ptr failure;
  LineSplitter rest;  // the last part's splitter, holding the line still being written
};

void readPart(const OutsideFile& file, PartReading& part) {
  try {
    LineSplitter splitter(part.from);
    SteamLogTime::WallReader readWall;
    std::string chunk;
    reserveLarge(part.events, static_cast<std::size_t>((part.to - part.from) / 128));
    const auto onLine = [&](std::string_view text) {
      const Line parsed = classify(text, readWall);
      if (parsed.kind == Kind::none) return;
      Event& made = part.events.emplace_back();
      makeEvent(made, parsed);
      if (made.kind == Kind::processStart && made.tracked) ++part.trackedStarts;
    };
    for (std::uint64_t at = part.from;;) {
      const std::size_t want = part.last ? kChunk : static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, part.to - at));
      if (want == 0) break;
      if (!file.readInto(at, want, chunk)) {
        part.readFailed = true;
        return;
      }
      if (chunk.empty()) break;
      at += chunk.size();
      if (!splitter.feed(chunk, false, onLine)) {
        part.invalidAt = splitter.invalidAt();
        return;
      }
    }
    if (part.last) {
      // The end checked on a copy, as finish() checks it: a reading that goes on later
      // takes the splitter as the whole file left it.
      LineSplitter end = splitter;
      if (!end.feed({}, true, onLine)) part.invalidAt = end.invalidAt();
      part.rest = std::move(splitter);
    } else if (splitter.fed() != part.to || !splitter.idle()) {
      part.cutLine = true;
    }
  } catch (...) {
    part.failure = std::current_exception();
  }
}

// Where the file is cut into parts: each just after a line feed (never inside a line,
// as a line feed is never part of a longer sequence), about evenly. None for a short
// file, or where no line feed is found near a cut.
std::vector<std::uint64_t> partEnds(const OutsideFile& file) {
  constexpr std::uint64_t kLeastPart = std::uint64_t(4) << 20;
  constexpr std::size_t kLookAhead = 1 << 16;
  const std::uint64_t size = file.size();
  const unsigned threads = processorBoundThreads(8);
  const std::uint64_t parts = std::min<std::uint64_t>(threads, size / kLeastPart);
  std::vector<std::uint64_t> ends;
  if (parts < 2) return ends;
  std::string window;
  for (std::uint64_t k = 1; k < parts; ++k) {
    const std::uint64_t target = size / parts * k;
    if (!ends.empty() && target <= ends.back()) continue;
    if (!file.readInto(target, kLookAhead, window)) return {};
    const std::size_t feed = window.find('\n');
    if (feed == std::string::npos) continue;
    ends.push_back(target + feed + 1);
  }
  return ends;
}

// Room for the records of `count` runs (a bound: the records take as many as they
// need), taken and its pages made present on a thread of their own while the events are
// taken in order on one: the record array is large, and the first write of its pages
// would otherwise wait for that pass, with the other processors idle. No record is made
// in it: each is made as it is filled (see Importer::records).
class RecordRoom {
 public:
  explicit RecordRoom(std::size_t count) {
    try {
      maker_ = std::jthread([this, count] {
        try {
          reserveLarge(room_, count);
          makePagesPresent(room_.data(), room_.capacity() * sizeof(Record), 1);
        } catch (...) {
          room_ = {};  // short of memory: the records make their own room, or fail there
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the records make their room when they are made.
    }
  }
  // The room, empty; waits for it.
  std::vector<Record> take() {
    if (maker_.joinable()) maker_.join();
    return std::move(room_);
  }

 private:
  std::vector<Record> room_;
  std::jthread maker_;  // last: joined before the room is destroyed
};

// The log read in parts side by side, their events taken in order. Absent when the
// parts do not meet (the file changed while it was read): then it is read in one pass.
// `rest`, where given, takes the splitter as one pass over the whole file leaves it;
// `room`, where given, room for the records of the runs read (see RecordRoom).
std::optional<bool> feedInParts(const OutsideFile& file, Importer& importer, std::optional<std::uint64_t>* invalidAt,
                                LineSplitter* rest = nullptr, std::vector<Record>* room = nullptr) {
  const std::vector<std::uint64_t> ends = partEnds(file);
  if (ends.empty()) return std::nullopt;
  std::vector<PartReading> parts(ends.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].from = i == 0 ? 0 : ends[i - 1];
    parts[i].to = i < ends.size() ? ends[i] : std::max(file.size(), parts[i].from);
    parts[i].last = i == ends.size();
  }
  {
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      try {
        helpers.emplace_back(readPart, std::cref(file), std::ref(parts[i]));
      } catch (const std::system_error&) {
        readPart(file, parts[i]);  // no thread to be had: this one reads the part
      }
    }
    readPart(file, parts[0]);
    for (auto& helper : helpers) helper.join();
  }
  // The first part that failed decides, as the first failure of one pass would.
  for (auto& part : parts) {
    if (part.failure) std::rethrow_exception(part.failure);
    if (part.readFailed) return false;
    if (part.invalidAt) {
      if (invalidAt) *invalidAt = part.invalidAt;
      return false;
    }
    if (part.cutLine) return std::nullopt;
  }
  // Every run begins at a tracked start, so their number bounds the runs.
  std::size_t trackedStarts = 0;
  for (const auto& part : parts) trackedStarts += part.trackedStarts;
  std::optional<RecordRoom> making;
  if (room) making.emplace(trackedStarts);
  importer.reserve(trackedStarts);
  for (auto& part : parts) {
    for (auto& event : part.events) importer.event(std::move(event));
    std::vector<Event>().swap(part.events);
  }
  if (making) *room = making->take();
  if (rest) *rest = std::move(parts.back().rest);
  return true;
}

}  // namespace

std::vector<Record> importRuns(const std::filesystem::path& url, const BackendResolver& resolver,
                               const std::optional<std::string>& runtimeVersion, const std::string& macOSVersion,
                               const std::string& hardware, Date importedAt,
                               std::optional<std::uint64_t>* invalidUTF8Offset) {
  if (invalidUTF8Offset) invalidUTF8Offset->reset();
  const auto file = OutsideFile::open(url);
  if (!file) return {};
  // A long log's lines are classified in parts on a few threads; the runs are then made
  // from them in the log's order, as one pass would.
  Importer importer;
  std::vector<Record> room;
  if (const auto read = feedInParts(*file, importer, invalidUTF8Offset, nullptr, &room)) {
    if (!*read) return {};
    return importer.records(resolver, runtimeVersion, macOSVersion, hardware, importedAt, false, std::move(room));
  }
  LineSplitter splitter;
  // All or nothing: the runs are turned into records (and the resolver asked) only once
  // the whole file has proved to be UTF-8.
  if (!feedFile(*file, 0, splitter, importer, invalidUTF8Offset) || !finish(splitter, importer)) return {};
  return importer.records(resolver, runtimeVersion, macOSVersion, hardware, importedAt);
}

std::vector<Record> importRunsResuming(const std::filesystem::path& url, const BackendResolver& resolver,
                                       const std::optional<std::string>& runtimeVersion,
                                       const std::string& macOSVersion, const std::string& hardware, Date importedAt,
                                       KeptReading& kept, std::optional<std::uint64_t>* invalidUTF8Offset) {
  if (invalidUTF8Offset) invalidUTF8Offset->reset();
  KeptReading point = std::move(kept);
  const auto file = OutsideFile::open(url);
  if (!file) return {};
  const std::string zone = zoneFingerprint();
  if (!point || !readsOn(*point, *file, zone)) point.reset(new ResumePoint);
  ResumePoint& at = *point;
  tzset();
  const std::uint64_t from = at.offset;
  // A reading from the start (the first, or of a log rotated or rewritten) is a whole
  // import: its lines are classified in parts on a few threads, as importRuns does.
  std::optional<bool> inParts;
  std::vector<Record> room;
  if (from == 0) inParts = feedInParts(*file, at.importer, invalidUTF8Offset, &at.splitter, &room);
  if (inParts && !*inParts) return {};
  if (!inParts && !feedFile(*file, from, at.splitter, at.importer, invalidUTF8Offset)) return {};
  if (!finish(at.splitter, at.importer)) return {};
  auto records = at.importer.records(resolver, runtimeVersion, macOSVersion, hardware, importedAt, true, std::move(room));
  at.device = file->identity().device;
  at.inode = file->identity().inode;
  at.zone = zone;
  at.offset = at.splitter.fed();  // the file's end as it was read
  if (at.head.size() < kCheckedBytes) {
    const auto head = file->read(0, static_cast<std::size_t>(std::min<std::uint64_t>(kCheckedBytes, at.offset)));
    if (!head) return records;
    at.head = *head;
  }
  const std::uint64_t tailLength = std::min<std::uint64_t>(kCheckedBytes, at.offset);
  const auto tail = file->read(at.offset - tailLength, static_cast<std::size_t>(tailLength));
  if (!tail || tail->size() != tailLength) return records;
  at.tail = *tail;
  kept = std::move(point);
  return records;
}

std::optional<std::string> executablePath(std::string_view command) {
  std::string collapsed;
  const auto path = executablePathOf(command, collapsed);
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

std::string executableName(std::string_view path) { return std::string(lastComponent(path)); }

std::string gameName(std::string_view path) { return std::string(gameNameIn(path)); }

bool isHelperProcess(std::string_view path) {
  // The markers are ASCII, so ASCII letters are all that can differ in case.
  constexpr std::string_view inputSource = "c:\\kelmar-input-source\\kelmar-input-source-launch.exe";
  if (path.size() == inputSource.size()) {
    size_t k = 0;
    while (k < path.size() && (path[k] == '/' ? '\\' : lowerASCII(path[k])) == inputSource[k]) ++k;
    if (k == path.size()) return true;
  }
  const std::string_view name = lastComponent(path);
  for (std::string_view helper : {"crashhandler", "crashpad", "steamerrorreporter", "gameoverlayui"})
    if (containsIgnoringCase(name, helper)) return true;
  return false;
}

std::optional<LocalCompatibilityWarningCategory> warningCategory(std::string_view command) {
  // Every flag begins with "--": only where that stands are they compared.
  constexpr std::string_view flags[] = {"--disable-gpu", "--disable-gpu-compositing", "--use-gl=disabled",
                                        "--use-angle=swiftshader", "--disable-software-rasterizer"};
  for (size_t from = 0;;) {
    const size_t at = command.find("--", from);
    if (at == std::string_view::npos) return std::nullopt;
    for (std::string_view flag : flags) {
      if (at + flag.size() > command.size()) continue;
      size_t k = 2;
      while (k < flag.size() && lowerASCII(command[at + k]) == flag[k]) ++k;
      if (k == flag.size()) return LocalCompatibilityWarningCategory::graphicsFallback;
    }
    from = at + 1;
  }
}

std::string recordID(std::uint64_t appID, std::int64_t processID, Date startedAt) {
  char text[64];
  char* at = std::to_chars(text, text + 20, appID).ptr;
  *at++ = '-';
  at = std::to_chars(at, at + 20, processID).ptr;
  *at++ = '-';
  at = std::to_chars(at, text + sizeof text, wholeSeconds(startedAt)).ptr;
  return std::string(text, at);
}

std::vector<Record> keepingStoredIdentities(std::vector<Record> imported, const std::vector<Record>& stored) {
  if (stored.empty() || imported.empty()) return imported;
  // Only a run whose id is not stored can take another's: a re-import of an unchanged
  // zone meets every stored id again and needs nothing more. Most often it meets them
  // in their order, as the newest stored runs (all of them, or fewer where older runs
  // left the log with its rotation), and no table of them is needed.
  if (imported.size() <= stored.size() &&
      std::equal(imported.begin(), imported.end(), stored.begin(),
                 [](const Record& a, const Record& b) { return a.id == b.id; }))
    return imported;
  std::unordered_set<std::string_view> storedIDs;
  storedIDs.reserve(stored.size());
  for (const auto& r : stored) storedIDs.insert(r.id);
  if (std::all_of(imported.begin(), imported.end(), [&](const Record& r) { return storedIDs.count(r.id) > 0; }))
    return imported;
  std::unordered_map<std::string, const Record*> byID;
  std::multimap<std::pair<std::uint64_t, std::int64_t>, const Record*> byProcess;
  for (const auto& r : stored) {
    byID.emplace(r.id, &r);
    byProcess.emplace(std::pair(r.steamAppID, r.processID), &r);
  }
  std::unordered_map<std::string, bool> taken;
  for (const auto& r : imported) taken[r.id] = byID.count(r.id) > 0;
  // How far the stored instants of a renamed run lie from the imported ones, at its start
  // and at its end.
  struct Shift {
    std::string id;
    Date::duration start{}, end{};
    std::optional<double> durationSeconds;  // the stored run's, when it had ended
  };
  std::unordered_map<std::string, Shift> shiftOf;
  // The same wall reading under two zones: a whole number of quarter hours apart, at
  // most 26 hours (from UTC-12 to UTC+14).
  constexpr std::int64_t kMaxShift = 26 * 3600;
  const auto isZoneShift = [](Date::duration shift) {
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(shift).count();
    return shift == std::chrono::seconds(seconds) && seconds % 900 == 0 && std::abs(seconds) <= kMaxShift;
  };
  for (auto& r : imported) {
    if (byID.count(r.id)) continue;
    const auto [first, last] = byProcess.equal_range(std::pair(r.steamAppID, r.processID));
    for (auto it = first; it != last; ++it) {
      const Record& old = *it->second;
      const auto startShift = SteamLogTime::after(r.startedAt, old.startedAt);
      if (startShift == Date::duration::zero() || !isZoneShift(startShift)) continue;
      // A zone change leaves how a run ended alone; a later run that merely reused the
      // process ID (Wine hands out low IDs again and again) after the first one left the
      // log differs there. A run stored while it was still going may have ended since.
      if (old.executablePath != r.executablePath || taken[old.id]) continue;
      Shift shift{old.id, startShift, startShift, std::nullopt};
      if (old.endedAt) {
        // The end is a reading of its own: either zone may have changed its offset since
        // the start (a run across a change of daylight saving time), so it is compared
        // on its own, never through the duration.
        if (!r.endedAt || old.exitCode != r.exitCode || !isZoneShift(SteamLogTime::after(*r.endedAt, *old.endedAt))) continue;
        shift.end = SteamLogTime::after(*r.endedAt, *old.endedAt);
        shift.durationSeconds = old.durationSeconds;
      }
      taken[old.id] = true;
      shiftOf.emplace(r.id, std::move(shift));
      break;
    }
  }
  if (shiftOf.empty()) return imported;
  for (auto& r : imported) {
    if (auto s = shiftOf.find(r.id); s != shiftOf.end()) {
      const Shift& shift = s->second;
      r.startedAt = SteamLogTime::movedBy(r.startedAt, shift.start);
      if (r.endedAt) {
        *r.endedAt = SteamLogTime::movedBy(*r.endedAt, shift.end);
        if (shift.durationSeconds) r.durationSeconds = shift.durationSeconds;
      }
      if (r.runBoundary) {
        // A boundary begins before its run and ends after it.
        r.runBoundary->startedAt = SteamLogTime::movedBy(r.runBoundary->startedAt, shift.start);
        if (r.runBoundary->clientStartedAt)
          *r.runBoundary->clientStartedAt = SteamLogTime::movedBy(*r.runBoundary->clientStartedAt, shift.start);
        if (r.runBoundary->endedAt) *r.runBoundary->endedAt = SteamLogTime::movedBy(*r.runBoundary->endedAt, shift.end);
      }
      r.id = shift.id;
    }
    if (r.runBoundary)
      if (auto n = shiftOf.find(r.runBoundary->id); n != shiftOf.end()) r.runBoundary->id = n->second.id;
  }
  std::stable_sort(imported.begin(), imported.end(), [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; });
  return imported;
}

std::optional<MainProcessStart> mainProcessStart(std::string_view text, std::uint64_t appID, Date from, Date to) {
  const Date lower = fromSeconds(std::chrono::floor<std::chrono::seconds>(from).time_since_epoch().count());
  LocalClock clock;
  SteamLogTime::WallReader readWall;
  std::optional<MainProcessStart> found;
  LineSplitter splitter;
  const bool valid = splitter.feed(text, true, [&](std::string_view raw) {
    if (found) return;
    const Line line = classify(raw, readWall);
    if (line.kind == Kind::none) return;
    const Date at = clock.resolve(line.wall);
    if (line.kind != Kind::processStart || line.appID != appID || at < lower || at > to) return;
    auto path = executablePath(line.command);
    if (!path || isHelperProcess(*path)) return;
    found = MainProcessStart{std::move(*path), line.processID, at};
  });
  return valid ? found : std::nullopt;
}

}  // namespace kelmar::history::SteamCompatibilityLogImporter
