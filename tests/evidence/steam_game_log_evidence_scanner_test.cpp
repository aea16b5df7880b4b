// The game log evidence scanner over Wine's debug-line grammar: the line parser, the
// three owner look-ups of unhandled exceptions, the per-process counts, flags and
// excerpt, and the backend initialisation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evidence/SteamGameLogEvidenceScanner.h"

namespace kelmar::evidence {
namespace {

namespace Scanner = SteamGameLogEvidenceScanner;
using Scanner::ParsedLine;
using history::LocalCompatibilityBackend;

const diagnostics::DiagnosticsRedactor kScanRedactor("/home/tester", "");

std::string joinedLog(const std::vector<std::string>& lines, const std::string& separator = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + separator;
  return out;
}

std::map<std::int32_t, history::SteamGameLogEvidence> scan(const std::vector<std::string>& lines,
                                                  std::unordered_set<std::int32_t> ids = {0x20}) {
  return Scanner::evidence(joinedLog(lines), ids, kScanRedactor);
}

const std::string kFault =
    "wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001000 (thread 0024), "
    "starting debugger...";
const std::string kDebugger = "0020:0024:trace:seh:start_debugger Starting debugger L\"winedbg --auto 32 80\"";

std::vector<std::string> filler(std::size_t count) { return std::vector<std::string>(count, "0020:0030:fixme:ntdll:x"); }

TEST(SteamGameLogEvidenceScannerParse, TheDebugLineGrammar) {
  struct Case {
    const char* line;
    std::optional<ParsedLine> expected;
  };
  const std::vector<Case> cases = {
      {"0024:0028:err:module:import_dll Library X not found",
       ParsedLine{0x24, 0x28, "err", "module", "import_dll Library X not found"}},
      {"0028:fixme:ntdll:NtFoo stub", ParsedLine{std::nullopt, 0x28, "fixme", "ntdll", "NtFoo stub"}},
      {"1712.034:0024:0028:trace:seh:start_debugger Starting debugger x",
       ParsedLine{0x24, 0x28, "trace", "seh", "start_debugger Starting debugger x"}},
      {"0001:0024:0028:warn:d3d:foo", ParsedLine{0x1, 0x28, "warn", "d3d", "foo"}},
      {"0024:0028:err:d3d:", ParsedLine{0x24, 0x28, "err", "d3d", ""}},
      {"0024:0028:err:d3d: spaced : kept ", ParsedLine{0x24, 0x28, "err", "d3d", " spaced : kept "}},
      {"80000000:0028:err:seh:x", ParsedLine{std::nullopt, 0x28, "err", "seh", "x"}},
      {"7fffffff:0028:err:seh:x", ParsedLine{0x7fffffff, 0x28, "err", "seh", "x"}},
      {"wine: Unhandled page fault on read access ...", std::nullopt},
      {"0024:0028:err", std::nullopt},
      {"0024:0028:err:module", std::nullopt},
      {"1.2.3:0024:0028:err:seh:x", std::nullopt},  // not a time stamp, and not hex
      {".5:0024:0028:err:seh:x", std::nullopt},
      {"", std::nullopt},
      {":0024:err:seh:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Scanner::parse(c.line), c.expected) << c.line;
}

TEST(SteamGameLogEvidenceScannerParse, LinesSplitAtEveryBreakAndKeepEmptyOnes) {
  const std::string text = "a\r\nb\rc\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\nj";
  EXPECT_EQ(Scanner::lines(text), (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "", "j"}));
}

TEST(SteamGameLogEvidenceScannerOwners, ProvenByOneDebuggerStartLine) {
  // The proven owner counts a hard error and the fault line heads the excerpt.
  auto lines = filler(5);
  lines.push_back(kFault);
  lines.push_back("0020:0024:fixme:ntdll:same thread, same process");
  lines.push_back(kDebugger);
  auto result = scan(lines);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0x20].hardErrorCount, 1);
  EXPECT_EQ(result[0x20].excerpt, std::vector<std::string>{kFault});

  // The split lines view the joined text, which must outlive them.
  const std::string joined = joinedLog(lines);
  const auto split = Scanner::lines(joined);
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(5, split), 0x20);
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(4, split), std::nullopt);
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(split.size(), split), std::nullopt);

  // A same-thread line of another process between them, or a second debugger start,
  // leaves the owner unproven.
  auto other = lines;
  other[6] = "0021:0024:fixme:ntdll:another process";
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(5, Scanner::lines(joinedLog(other))), std::nullopt);
  auto twice = lines;
  twice.push_back(kDebugger);
  EXPECT_TRUE(scan(twice).empty());  // the start lines are seh lines of the thread too
}

TEST(SteamGameLogEvidenceScannerOwners, InferredFromSameThreadLinesAndTheWindow) {
  // No debugger start: the same-thread lines (not seh) name one process, which gets an
  // entry without a count.
  std::vector<std::string> lines = {"0020:0024:fixme:ntdll:before", kFault, "0020:0024:err:d3d11:after"};
  auto result = scan(lines);
  ASSERT_EQ(result.count(0x20), 1u);
  EXPECT_EQ(result[0x20].hardErrorCount, 0);
  EXPECT_EQ(result[0x20].excerpt, std::vector<std::string>{kFault});

  // 33 lines away, the debugger start is outside the window; a same-thread seh line
  // inside it stops the fallbacks.
  auto far = std::vector<std::string>{kFault};
  for (const auto& l : filler(32)) far.push_back(l);
  far.push_back(kDebugger);
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(0, Scanner::lines(joinedLog(far))), std::nullopt);
  auto near = far;
  near[32] = kDebugger;
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(0, Scanner::lines(joinedLog(near))), 0x20);
  const std::vector<std::string_view> withSeh = {kFault, "0020:0024:err:seh:x", "0020:0024:fixme:ntdll:y"};
  EXPECT_EQ(Scanner::pageFaultThreadOwner(0, withSeh), std::nullopt);
  EXPECT_EQ(Scanner::unhandledThreadOwner(0, withSeh), std::nullopt);
  EXPECT_EQ(Scanner::pageFaultThreadOwner(0, {kFault, "0020:0024:fixme:ntdll:y"}), 0x20);

  // Any unhandled exception is resolved by the third look-up; an owner not listed
  // gets nothing.
  const std::string exception = "wine: Unhandled exception 0xc0000409 in thread 24 (thread 0024), starting debugger...";
  EXPECT_EQ(scan({"0020:0024:fixme:ntdll:x", exception})[0x20].excerpt, std::vector<std::string>{exception});
  EXPECT_TRUE(scan({"0021:0024:fixme:ntdll:x", exception}).empty());
  // Two unhandled lines of one thread are ambiguous.
  EXPECT_TRUE(scan({"0020:0024:fixme:ntdll:x", exception, exception}).empty());
}

TEST(SteamGameLogEvidenceScannerOwners, TheThreadTextMustCloseAShortLine) {
  const std::string head = "wine: Unhandled page fault on read access ";
  const std::string tail = " (thread 0024), starting debugger...";
  const auto faultOf = [&](std::size_t length) { return head + std::string(length - head.size() - tail.size(), 'x') + tail; };
  EXPECT_FALSE(scan({faultOf(1024), kDebugger}).empty());
  EXPECT_TRUE(scan({faultOf(1025), kDebugger}).empty());  // too long to carry a thread id
  // A character of several bytes counts once.
  EXPECT_FALSE(scan({head + "\xC3\xA9" + faultOf(1023).substr(head.size()), kDebugger}).empty());
  EXPECT_TRUE(scan({kFault + " ", kDebugger}).empty());
  EXPECT_TRUE(scan({kFault + "x", kDebugger}).empty());
  // One carriage return may end the line (a caller's own split may leave it).
  const std::string withReturn = kFault + "\r";
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(0, {withReturn, kDebugger}), 0x20);
  const std::string withTwo = kFault + "\rx";
  EXPECT_EQ(Scanner::unhandledPageFaultOwner(0, {withTwo, kDebugger}), std::nullopt);
}

TEST(SteamGameLogEvidenceScannerCounts, ChannelsClassesAndListedProcesses) {
  struct Case {
    const char* line;
    std::int64_t hard, soft;
    bool entry;
  };
  const std::vector<Case> cases = {
      {"0020:0024:err:module:import_dll Library X not found", 1, 0, true},
      {"0020:0024:err:seh:raise", 1, 0, true},
      {"0020:0024:err:virtual:map", 1, 0, true},
      {"0020:0024:err:virtual:try_map_free_area mmap() error Cannot allocate memory", 0, 1, true},
      {"0020:0024:err:d3d:state", 0, 1, true},
      {"0020:0024:err:d3d11:x", 0, 0, false},
      {"0020:0024:err:ntdll:x", 0, 0, false},
      {"0020:0024:fixme:d3d:x", 0, 0, false},
      {"0020:0024:warn:seh:has :err: inside", 0, 0, false},
      {"0020:0024:err:seh:handle_syscall_fault fault in system call: code=c0000005 addr", 0, 0, false},
      {"0020:0024:err:d3d:wined3d_check_gl_call >>>>>>> GL_INVALID_FRAMEBUFFER_OPERATION (0x506) from glClear @ x", 0,
       0, false},
      {"0024:err:seh:thread only", 0, 0, false},
      {"0021:0024:err:seh:another process", 0, 0, false},
      {"0020:0024:err:codepage:other", 0, 0, true},  // the code-page set alone gives an entry
  };
  for (const auto& c : cases) {
    auto result = scan({c.line});
    EXPECT_EQ(result.count(0x20) == 1, c.entry) << c.line;
    if (!c.entry) continue;
    EXPECT_EQ(result[0x20].hardErrorCount, c.hard) << c.line;
    EXPECT_EQ(result[0x20].softErrorCount, c.soft) << c.line;
  }
  EXPECT_TRUE(Scanner::evidence("", {0x20}, kScanRedactor).empty());
  EXPECT_TRUE(Scanner::evidence("0020:0024:err:seh:x\n", {}, kScanRedactor).empty());
  // Benign lines go into an excerpt only of a process that has an entry.
  auto both = scan({"0020:0024:err:seh:handle_syscall_fault fault in system call: code=c0000005 a",
                    "0020:0024:err:module:m"});
  EXPECT_EQ(both[0x20].excerpt.size(), 2u);
  EXPECT_EQ(both[0x20].hardErrorCount, 1);
}

TEST(SteamGameLogEvidenceScannerSignatures, FlagsSetOnceAndExcerptLinesOnce) {
  const std::string feature =
      "0020:0024:fixme:winediag:wined3d_select_feature_level None of the requested D3D feature levels is supported";
  const std::string registers = "0020:0024:fixme:ntdll:KELMAR_ROSETTA_DEBUG_REGISTERS_UNSUPPORTED";
  const std::string cpuid = "0020:0024:fixme:ntdll:KELMAR_ROSETTA_CPUID7 lost";
  auto result = scan({feature, feature, registers, registers, cpuid, cpuid, "0020:0024:fixme:ntdll:KELMAR_ROSETTA_CPUID7 active"});
  const auto& e = result[0x20];
  EXPECT_EQ(e.wineD3DFeatureLevelUnsupported, true);
  EXPECT_EQ(e.rosettaHardwareBreakpointsUnsupported, true);
  EXPECT_EQ(e.rosettaCpuFidelityInvalidatedBySystemUpdate, true);
  EXPECT_EQ(e.excerpt, (std::vector<std::string>{feature, registers, cpuid}));
  EXPECT_FALSE(e.openGLLegacyContextOnly || e.showedWindow || e.backendInitializationFailed || e.scannerVersion);
  EXPECT_TRUE(scan({"0020:0024:fixme:ntdll:KELMAR_ROSETTA_CPUID7 active"}).empty());

  const std::string legacy = "0020:0024:fixme:wgl:kelmar-gl-legacy-context: 2.1";
  const std::string core = "0020:0024:fixme:wgl:kelmar-gl-core-context: 4.1";
  EXPECT_EQ(scan({legacy, legacy})[0x20].openGLLegacyContextOnly, true);
  EXPECT_EQ(scan({legacy})[0x20].excerpt, std::vector<std::string>{legacy});
  EXPECT_TRUE(scan({core, legacy}).empty());
  EXPECT_TRUE(scan({legacy, core}).empty());
  // A "kelmar-gl-" line that is neither goes on to the later rules.
  EXPECT_EQ(scan({"0020:0024:fixme:wgl:kelmar-gl-other KELMAR_ROSETTA_CPUID7 lost"})[0x20]
                .rosettaCpuFidelityInvalidatedBySystemUpdate,
            true);
}

TEST(SteamGameLogEvidenceScannerExcerpt, CapRoomAndRedaction) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back("0020:0024:err:d3d:soft " + std::to_string(i));
  lines.push_back("0020:0024:err:d3d:soft dropped");
  lines.push_back("0020:0024:err:module:important");
  auto e = scan(lines)[0x20];
  ASSERT_EQ(e.excerpt.size(), 20u);
  EXPECT_EQ(e.softErrorCount, 21);
  EXPECT_EQ(e.hardErrorCount, 1);
  EXPECT_EQ(e.excerpt[18], "0020:0024:err:d3d:soft 18");  // the newest ordinary line gave way
  EXPECT_EQ(e.excerpt[19], "0020:0024:err:module:important");

  // Twenty code-page faults keep their places; every later line is dropped.
  std::vector<std::string> faults(20, "0020:0024:err:codepage:log_builtin_code_fault at 0x1");
  faults.push_back("0020:0024:err:module:late");
  auto kept = scan(faults)[0x20];
  EXPECT_EQ(kept.excerpt, std::vector<std::string>(20, faults[0]));
  EXPECT_EQ(kept.hardErrorCount, 1);

  // Each line is redacted, then cut to 300 user-perceived characters.
  const std::string accent = "e\xCC\x81";  // one character, two code points
  std::string longLine = "0020:0024:err:seh:/home/tester/x ";
  for (int i = 0; i < 400; ++i) longLine += accent;
  const auto cut = scan({longLine})[0x20].excerpt.at(0);
  EXPECT_TRUE(cut.starts_with("0020:0024:err:seh:$HOME/x "));
  EXPECT_EQ(cut.size(), 26u + (300u - 26u) * accent.size());
}

TEST(SteamGameLogEvidenceScannerBackends, InitialisationFailuresByLine) {
  struct Case {
    const char* text;
    std::set<LocalCompatibilityBackend> expected;
  };
  const std::vector<Case> cases = {
      {"Failed to initialize DXVK\n", {LocalCompatibilityBackend::dxvk}},
      {"DXMT initialization failed", {LocalCompatibilityBackend::dxmt}},
      {"D3DMetal init failed", {}},
      {"failed to initialize d3dmetal and dxvk", {LocalCompatibilityBackend::dxvk, LocalCompatibilityBackend::d3DMetal}},
      {"dxvk ok\nfailed to initialize", {}},
      // A carriage return alone and the line separator U+2028 end a line as well.
      {"dxvk ok\rfailed to initialize", {}},
      {"dxvk ok\xE2\x80\xA8" "failed to initialize", {}},
      {"dxmt ok\rFailed to initialize DXVK", {LocalCompatibilityBackend::dxvk}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scanner::backendInitializationFailures(c.text), c.expected) << c.text;
  // A long line is skipped whole.
  EXPECT_TRUE(Scanner::backendInitializationFailures("Failed to initialize DXVK" + std::string(1000, ' ')).empty());
  // CR LF, CR and U+2028 line ends still split the log into its lines, so a failure
  // among many short lines is found.
  std::vector<std::string> many(100, "0020:0024:fixme:d3d:some ordinary line of the log");
  many.push_back("Failed to initialize DXVK");
  for (const std::string separator : {"\r\n", "\r", "\xE2\x80\xA8"}) {
    EXPECT_EQ(Scanner::backendInitializationFailures(joinedLog(many, separator)),
              std::set<LocalCompatibilityBackend>{LocalCompatibilityBackend::dxvk})
        << ::testing::PrintToString(separator);
  }
}

}  // namespace
}  // namespace kelmar::evidence
