/*
 * Walks a Wine log line by line and collects per-process evidence in a Scan, which is fed each
 * line in log order and asked for its result at the end. Debug lines name their process themselves
 * and go through parse, while "wine: Unhandled " lines carry just a thread id, so their owner is
 * worked out from neighbouring lines. That is why the whole list of lines travels with the index.
 * The look-ups prefer no answer to a doubtful one. backendInitializationFailures is a separate
 * pass over the text that needs no process ids.
 */
#include "evidence/SteamGameLogEvidenceScanner.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/Text.h"
#include "core/WineRegistryText.h"

namespace kelmar::evidence::SteamGameLogEvidenceScanner {

namespace {

using history::LocalCompatibilityBackend;

constexpr std::string_view kUnhandled = "wine: Unhandled ";
constexpr std::string_view kUnhandledPageFault = "wine: Unhandled page fault";
constexpr std::string_view kDebuggerStart = ":trace:seh:start_debugger Starting debugger ";
constexpr std::string_view kCodeFault = ":err:codepage:log_builtin_code_fault ";
constexpr std::size_t kLongLine = 1024;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A hexadecimal field read as a signed 32-bit value; absent above 7FFFFFFF.
std::optional<std::int32_t> hexID(std::string_view field) {
  std::uint64_t value = 0;
  for (char c : field) {
    const int digit = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
    value = value * 16 + std::uint64_t(digit);
    // Checked after each digit, so the value is at most 7FFFFFFF before the next multiplication
    // and cannot overflow 64 bits however long the field is. "80000000" gives no value. The digit
    // arithmetic relies on callers passing hexadecimal digits alone.
    if (value > 0x7FFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// At most `limit` user-perceived characters: bytes bound characters from above, so
// only a long text is counted.
bool atMostCharacters(std::string_view text, std::size_t limit) {
  return text.size() <= limit || Text::characterCount(text) <= limit;
}

const icu::RegexPattern& pageFaultThreadRegex() {
  // The pattern is built once, on first use, and its holder is never deleted, so no destructor
  // runs at program exit while another thread may still be matching.
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(u"\\(thread ([0-9a-fA-F]{1,8})\\), starting debugger\\.\\.\\.\\r?$"), 0, parseError,
        status));
    // A constant pattern: failing to compile it is a fault of this build.
    if (U_FAILURE(status)) std::abort();
    return compiled;
  }());
  return *pattern;
}

// The thread id at the end of a "wine: Unhandled " line of at most 1024 characters.
std::optional<std::int32_t> unhandledThreadID(std::string_view line) {
  // The cheap prefix and length tests come before the UTF-16 conversion and the regular
  // expression, which would be costly on each line of a large log.
  if (!line.starts_with(kUnhandled) || !atMostCharacters(line, kLongLine)) return std::nullopt;
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pageFaultThreadRegex().matcher(text, status));
  // find searches anywhere, but the pattern is tied to the end of the line. "... (thread 00e4),
  // starting debugger..." yields "00e4", which hexID reads as 228.
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  std::string digits;
  matcher->group(1, status).toUTF8String(digits);
  if (U_FAILURE(status)) return std::nullopt;
  return hexID(digits);
}

struct Window {
  std::size_t first, last;
};
// Both ends are inclusive and clipped to the log. With 100 lines, index 10 gives 0 to 42 and index
// 90 gives 58 to 99. The count must not be zero, or count - 1 wraps; callers check the index
// against the size first.
Window windowAround(std::size_t index, std::size_t count) {
  return {index >= kOwnerWindow ? index - kOwnerWindow : 0, std::min(count - 1, index + kOwnerWindow)};
}

// The two fallbacks: every same-thread line of the window (none on channel seh, no
// other unhandled line of the thread) names one process.
std::optional<std::int32_t> sameThreadOwner(std::size_t index, const std::vector<std::string_view>& lines,
                                            std::int32_t thread, bool pageFaultsOnly) {
  // A set, so many lines naming the same process count as one owner.
  std::set<std::int32_t> owners;
  const auto window = windowAround(index, lines.size());
  for (std::size_t i = window.first; i <= window.last; ++i) {
    if (i == index) continue;
    const std::string_view line = lines[i];
    // A second unhandled line of the same thread makes the neighbours ambiguous. With
    // pageFaultsOnly set, just other page faults have this effect; otherwise any unhandled line
    // does.
    if ((!pageFaultsOnly || line.starts_with(kUnhandledPageFault)) && unhandledThreadID(line) == thread)
      return std::nullopt;
    const auto parsed = parse(line);
    if (!parsed || parsed->threadID != thread) continue;
    if (parsed->channel == "seh") return std::nullopt;
    // A line with a thread id alone is no obstacle here, but it adds no owner either.
    if (parsed->processID) owners.insert(*parsed->processID);
  }
  if (owners.size() != 1) return std::nullopt;
  return *owners.begin();
}

// What the scan gathers for one process. An entry can exist with nothing but an excerpt, so its
// presence alone does not mean that the process gets evidence; result() decides that.
// legacyContext has three states: unset, true after a legacy line, and false once a core line has
// been seen.
struct ProcessState {
  std::optional<std::int64_t> hard;
  std::optional<std::int64_t> soft;
  std::optional<std::vector<std::string>> excerpt;
  std::optional<bool> legacyContext;
};

// The first `limit` user-perceived characters of `text`.
std::string firstCharacters(const std::string& text, std::size_t limit) {
  // A character takes at least one byte, so a text this short cannot exceed the limit and needs no
  // break iterator.
  if (text.size() <= limit) return text;
  const auto unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text;
  characters->setText(unicode);
  std::size_t count = 0;
  int32_t end = characters->first();
  for (int32_t next = characters->next(); next != icu::BreakIterator::DONE; next = characters->next()) {
    // At this point end is the boundary after the last character that fits. For "aéb" with limit 2
    // the boundaries are 1, 2 and 3, so end stays 2 and "aé" is kept.
    if (count == limit) break;
    end = next;
    ++count;
  }
  // Nothing needs cutting when the text ran out before or exactly at the limit.
  if (count < limit || end >= unicode.length()) return text;
  std::string out;
  // The boundaries are UTF-16 offsets, so the cut is made on the converted text; used on the UTF-8
  // bytes they could split a character.
  icu::UnicodeString(unicode, 0, end).toUTF8String(out);
  return out;
}

// Accumulates evidence over one log. It keeps references to the process ids and the redactor, so
// both must outlive it. Counters, flags and excerpts all build up across calls to line, and the
// order of calls decides which lines an excerpt keeps.
class Scan {
 public:
  Scan(const std::unordered_set<std::int32_t>& ids, const diagnostics::DiagnosticsRedactor& redactor)
      : ids_(ids), redactor_(redactor) {}

  void line(std::size_t index, const std::vector<std::string_view>& lines) {
    const std::string_view text = lines[index];
    // An unhandled line has no process id in front, so parse could not attribute it; it takes the
    // owner look-ups instead and skips the rules below.
    if (text.starts_with(kUnhandled)) return unhandled(index, lines);

    // Rules 2 to 7: the first whose trigger matches and whose process is listed.
    std::optional<std::optional<ParsedLine>> parsedOnce;
    // Parses at most once per line, and only after some trigger text was found. The outer optional
    // means not parsed yet, the inner one that parsing failed. The pointer refers to parsedOnce
    // and is valid for this call alone.
    const auto listed = [&]() -> const ParsedLine* {
      if (!parsedOnce) parsedOnce = parse(text);
      const auto& parsed = *parsedOnce;
      if (!parsed || !parsed->processID || !ids_.count(*parsed->processID)) return nullptr;
      return &*parsed;
    };

    if (has(text, ":fixme:winediag:") &&
        has(text, "wined3d_select_feature_level None of the requested D3D feature levels is supported")) {
      if (const auto* p = listed()) return flagOnce(featureLevel_, *p->processID, text);
    }
    if (has(text, ":fixme:") && has(text, "kelmar-gl-")) {
      if (const auto* p = listed()) {
        auto& state = states_[*p->processID];
        if (has(p->message, "kelmar-gl-legacy-context:")) {
          // This asks whether a value is stored, not whether it is true. After a core-context line
          // has stored false, a later legacy line changes nothing and adds no excerpt line.
          if (!state.legacyContext) {
            state.legacyContext = true;
            add(*p->processID, text);
          }
          return;
        }
        if (has(p->message, "kelmar-gl-core-context:")) {
          // Overrides an earlier true, so one core context anywhere in the log withdraws the
          // legacy-only finding. The excerpt line already stored stays.
          state.legacyContext = false;
          return;
        }
      }
    }
    if (has(text, "KELMAR_ROSETTA_DEBUG_REGISTERS_UNSUPPORTED")) {
      if (const auto* p = listed()) return flagOnce(debugRegisters_, *p->processID, text);
    }
    if (has(text, "KELMAR_ROSETTA_CPUID7 ")) {
      if (const auto* p = listed()) {
        // A line that reports "active" ends here without setting the flag.
        if (has(p->message, "KELMAR_ROSETTA_CPUID7 active")) return;
        return flagOnce(cpuid_, *p->processID, text);
      }
    }
    if (has(text, ":err:codepage:")) {
      if (const auto* p = listed()) {
        // Any code-page error of a listed process earns it an entry in the result, though no
        // counter rises. Just the built-in code faults go into the excerpt, and they may push
        // another line out.
        codePage_.insert(*p->processID);
        if (has(text, kCodeFault)) {
          makeRoom(*p->processID);
          add(*p->processID, text);
        }
        return;
      }
    }
    if (has(text, ":err:")) {
      if (const auto* p = listed()) {
        // The trigger text can also stand inside a message, so the parsed class has to confirm
        // that the line itself is an error.
        if (p->severityClass == "err") errorLine(*p, text);
      }
    }
  }

  // Chooses the processes first and then fills their records. A process whose state holds only an
  // excerpt, such as one with system call faults and nothing else, gets no record.
  std::map<std::int32_t, history::SteamGameLogEvidence> result() const {
    std::set<std::int32_t> withEntry;
    // The counters are set only through count, so a stored counter is at least 1 and testing its
    // presence is enough.
    for (const auto& [id, state] : states_)
      if (state.hard || state.soft || state.legacyContext == true) withEntry.insert(id);
    // Inferred owners and code-page errors set no flag below; they are listed so that their
    // processes still get a record, possibly with both counts at zero.
    for (const auto* set : {&featureLevel_, &debugRegisters_, &cpuid_, &inferredOwners_, &codePage_})
      withEntry.insert(set->begin(), set->end());
    std::map<std::int32_t, history::SteamGameLogEvidence> out;
    for (const std::int32_t id : withEntry) {
      history::SteamGameLogEvidence e;
      if (auto it = states_.find(id); it != states_.end()) {
        e.hardErrorCount = it->second.hard.value_or(0);
        e.softErrorCount = it->second.soft.value_or(0);
        e.excerpt = it->second.excerpt.value_or(std::vector<std::string>{});
        if (it->second.legacyContext == true) e.openGLLegacyContextOnly = true;
      }
      if (featureLevel_.count(id)) e.wineD3DFeatureLevelUnsupported = true;
      if (debugRegisters_.count(id)) e.rosettaHardwareBreakpointsUnsupported = true;
      if (cpuid_.count(id)) e.rosettaCpuFidelityInvalidatedBySystemUpdate = true;
      out.emplace(id, std::move(e));
    }
    return out;
  }

 private:
  void unhandled(std::size_t index, const std::vector<std::string_view>& lines) {
    bool proven = false;
    // The look-ups run from the strongest proof to the weakest, and the first answer wins. Only an
    // owner proven by the debugger-start line raises the hard count; an inferred one gets the
    // excerpt line and a record.
    std::optional<std::int32_t> owner = unhandledPageFaultOwner(index, lines);
    if (owner) proven = true;
    if (!owner) owner = pageFaultThreadOwner(index, lines);
    if (!owner) owner = unhandledThreadOwner(index, lines);
    if (!owner || !ids_.count(*owner)) return;
    if (proven) count(states_[*owner].hard);
    else inferredOwners_.insert(*owner);
    // Has to come before add, which drops the line when the excerpt is full.
    makeRoom(*owner);
    add(*owner, lines[index]);
  }

  // Order matters: the three specific messages are tested before the general channel rules that
  // would otherwise catch them. A failed mmap() on channel virtual is soft while other virtual
  // errors are hard, and the system call fault and the glClear error are stored without being
  // counted. Errors on channels not named here leave no trace.
  void errorLine(const ParsedLine& p, std::string_view text) {
    const std::int32_t id = *p.processID;
    if (p.channel == "virtual" && p.message.starts_with("try_map_free_area mmap() error ")) {
      count(states_[id].soft);
      add(id, text);
    } else if (p.channel == "seh" &&
               p.message.starts_with("handle_syscall_fault fault in system call: code=c0000005 ")) {
      add(id, text);
    } else if (p.channel == "d3d" &&
               p.message.starts_with(
                   "wined3d_check_gl_call >>>>>>> GL_INVALID_FRAMEBUFFER_OPERATION (0x506) from glClear @ ")) {
      add(id, text);
    } else if (p.channel == "seh" || p.channel == "module" || p.channel == "virtual") {
      count(states_[id].hard);
      makeRoom(id);
      add(id, text);
    } else if (p.channel == "d3d") {
      count(states_[id].soft);
      add(id, text);
    }
  }

  static void count(std::optional<std::int64_t>& counter) { counter = counter.value_or(0) + 1; }

  void flagOnce(std::unordered_set<std::int32_t>& set, std::int32_t id, std::string_view text) {
    // insert reports whether the id was new, so a message repeated many times takes up one excerpt
    // line per process and signature.
    if (set.insert(id).second) add(id, text);
  }

  void add(std::int32_t id, std::string_view text) {
    auto& excerpt = states_[id].excerpt;
    if (!excerpt) excerpt.emplace();
    // Ordinary lines are dropped once 20 are stored, so the excerpt favours the start of the log.
    // Important lines call makeRoom beforehand.
    if (excerpt->size() >= kExcerptLineLimit) return;
    // Redaction comes before the cut, so the redactor sees the whole line and the limit of 300
    // applies to the redacted text.
    excerpt->push_back(firstCharacters(redactor_.redact(text).text, kExcerptLineCharacters));
  }

  // Before an important line: the newest stored line that is not a code-page fault
  // gives way, so the excerpt keeps the faults and the newest important line.
  void makeRoom(std::int32_t id) {
    auto& excerpt = states_[id].excerpt;
    if (!excerpt || excerpt->size() != kExcerptLineLimit) return;
    // Counts down from the last line; the decrement inside the test lets the unsigned index reach
    // 0 without wrapping in the body. If all 20 lines are code-page faults, nothing is erased and
    // the add that follows drops the new line.
    for (std::size_t i = excerpt->size(); i-- > 0;) {
      if (!has((*excerpt)[i], kCodeFault)) {
        excerpt->erase(excerpt->begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  const std::unordered_set<std::int32_t>& ids_;
  const diagnostics::DiagnosticsRedactor& redactor_;
  std::unordered_map<std::int32_t, ProcessState> states_;
  std::unordered_set<std::int32_t> featureLevel_, debugRegisters_, cpuid_, inferredOwners_, codePage_;
};

}  // namespace

// Takes the line apart from the left, so the message may itself hold colons.
// "12.345:0020:0024:err:seh:foo" loses its stamp and gives process 32, thread 36, class "err",
// channel "seh" and message "foo".
std::optional<ParsedLine> parse(std::string_view line) {
  std::string_view rest = line;
  // An optional "seconds.milliseconds:" time stamp.
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view stamp = rest.substr(0, colon);
    const auto dot = stamp.find('.');
    if (dot != std::string_view::npos && stamp.find('.', dot + 1) == std::string_view::npos) {
      const auto whole = stamp.substr(0, dot), fraction = stamp.substr(dot + 1);
      const auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); };
      // The stamp is removed only if both parts are digits. Otherwise it stays, and its dot fails
      // the hexadecimal test below, so the line is rejected.
      if (digits(whole) && digits(fraction)) rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::string_view> ids;
  while (ids.size() < 3) {
    const auto colon = rest.find(':');
    if (rest.empty() || colon == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(0, colon);
    if (field.empty() || !std::all_of(field.begin(), field.end(), isHexDigit)) {
      if (ids.empty()) return std::nullopt;
      break;
    }
    ids.push_back(field);
    rest.remove_prefix(colon + 1);
  }
  auto colon = rest.find(':');
  if (rest.empty() || colon == std::string_view::npos) return std::nullopt;
  ParsedLine parsed;
  parsed.severityClass = std::string(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  colon = rest.find(':');
  if (rest.empty() || colon == std::string_view::npos) return std::nullopt;
  parsed.channel = std::string(rest.substr(0, colon));
  parsed.message = std::string(rest.substr(colon + 1));
  // The last id is the thread and the first the process. With three ids the middle one is ignored;
  // with one there is no process id.
  parsed.threadID = hexID(ids.back());
  if (ids.size() >= 2) parsed.processID = hexID(ids.front());
  return parsed;
}

std::vector<std::string_view> lines(std::string_view text) {
  return core::WineRegistryText::lines(text, core::WineRegistryText::EmptyLines::keep);
}

// Works in two passes: the first finds the single debugger-start line of the thread in the window,
// the second checks that nothing between it and the fault contradicts it.
std::optional<std::int32_t> unhandledPageFaultOwner(std::size_t index, const std::vector<std::string_view>& lines) {
  if (index >= lines.size() || !lines[index].starts_with(kUnhandledPageFault)) return std::nullopt;
  const auto thread = unhandledThreadID(lines[index]);
  if (!thread) return std::nullopt;
  std::optional<std::int32_t> candidate;
  std::size_t candidateLine = index;
  const auto window = windowAround(index, lines.size());
  for (std::size_t i = window.first; i <= window.last; ++i) {
    if (i == index) continue;
    const std::string_view line = lines[i];
    if (line.starts_with(kUnhandledPageFault) && unhandledThreadID(line) == thread) return std::nullopt;
    if (!has(line, kDebuggerStart)) continue;
    const auto parsed = parse(line);
    if (!parsed || parsed->severityClass != "trace" || parsed->channel != "seh" || parsed->threadID != thread ||
        !parsed->processID)
      continue;
    // Two debugger starts of the thread are ambiguous even when both name the same process.
    if (candidate) return std::nullopt;
    candidate = parsed->processID;
    candidateLine = i;
  }
  if (!candidate) return std::nullopt;
  for (std::size_t i = std::min(index, candidateLine) + 1; i < std::max(index, candidateLine); ++i) {
    const auto parsed = parse(lines[i]);
    if (!parsed || parsed->threadID != thread) continue;
    // A same-thread line without a process id also differs from the candidate, so it voids the
    // proof as well.
    if (parsed->channel == "seh" || parsed->processID != candidate) return std::nullopt;
  }
  return candidate;
}

std::optional<std::int32_t> pageFaultThreadOwner(std::size_t index, const std::vector<std::string_view>& lines) {
  if (index >= lines.size() || !lines[index].starts_with(kUnhandledPageFault)) return std::nullopt;
  const auto thread = unhandledThreadID(lines[index]);
  if (!thread) return std::nullopt;
  return sameThreadOwner(index, lines, *thread, true);
}

std::optional<std::int32_t> unhandledThreadOwner(std::size_t index, const std::vector<std::string_view>& lines) {
  // No prefix test is needed here, as unhandledThreadID already rejects lines that do not start
  // with "wine: Unhandled ".
  if (index >= lines.size()) return std::nullopt;
  const auto thread = unhandledThreadID(lines[index]);
  if (!thread) return std::nullopt;
  return sameThreadOwner(index, lines, *thread, false);
}

std::map<std::int32_t, history::SteamGameLogEvidence> evidence(std::string_view logText,
                                                      const std::unordered_set<std::int32_t>& processIDs,
                                                      const diagnostics::DiagnosticsRedactor& redactor) {
  if (logText.empty() || processIDs.empty()) return {};
  const auto all = lines(logText);
  Scan scan(processIDs, redactor);
  // Each call gets the full list, because an owner look-up also reads lines after the current one.
  for (std::size_t i = 0; i < all.size(); ++i) scan.line(i, all);
  return scan.result();
}

std::set<LocalCompatibilityBackend> backendInitializationFailures(std::string_view logText) {
  std::set<LocalCompatibilityBackend> out;
  for (const std::string_view line : lines(logText)) {
    if (line.empty() || !atMostCharacters(line, kLongLine)) continue;
    // Plain ASCII lines take the simpler lowercasing; the full one is kept for lines with other
    // characters.
    const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string lowered = ascii ? Text::asciiLowercased(line) : Text::lowercased(line);
    // The word stems cover "failed" and "failure", "initialize" and "initialization". The British
    // spelling with s does not match. A line naming several backends reports each of them.
    if (!has(lowered, "fail") || !has(lowered, "initializ")) continue;
    if (has(lowered, "dxvk")) out.insert(LocalCompatibilityBackend::dxvk);
    if (has(lowered, "dxmt")) out.insert(LocalCompatibilityBackend::dxmt);
    if (has(lowered, "d3dmetal")) out.insert(LocalCompatibilityBackend::d3DMetal);
  }
  return out;
}

}  // namespace kelmar::evidence::SteamGameLogEvidenceScanner
