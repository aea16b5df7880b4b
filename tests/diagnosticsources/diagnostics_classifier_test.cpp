// The failure log classifier over the application's neighbours: which rule a line
// meets, which lines count, how votes, ties and caps decide, and the derived evidence.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnostics/DiagnosticsRegex.h"
#include "diagnostics/SteamShutdownWindow.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"
#include "outcomes/scan/AntiCheatDetectorScan.h"

namespace kelmar::diagnostics {
namespace {

using Category = DiagnosticsFailureCategory;
using Date = DiagnosticsDate;
using std::chrono::seconds;

const Date kNoon = Date(seconds(1'769'860'800));  // 2026-01-31T12:00:00Z

// Each line gets its own line feed, so the text ends with one, and an empty list gives an empty
// text. The capture time is left unset; the runtime preparation test sets it by hand where it
// matters.
DiagnosticsLogSource source(std::string name, std::vector<std::string> lines, bool runLinesOnly = false) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return {std::move(name), std::move(text), std::nullopt, runLinesOnly};
}

// A launch that made progress for 30 s and was given up at 120.6 s, so it stood still for 90.6 s.
// The fractions here and in the 89.5 s limit are there on purpose: the message test checks how
// they are written out. Clearing timedOutAt turns it into a launch that never timed out.
DiagnosticsLaunchWatchdogFacts timedOut() {
  DiagnosticsLaunchWatchdogFacts facts;
  facts.startedAt = kNoon;
  facts.lastActivityAt = kNoon + seconds(30);
  facts.lastActivitySource = "updaterLog";
  facts.activityCount = 4;
  facts.inactivityTimeoutSeconds = 89.5;
  facts.timedOutAt = kNoon + std::chrono::milliseconds(120'600);
  facts.timeoutReason = "inactivity";
  return facts;
}

// A run with one process and a window of an hour either side of noon. The cases pass 0x20, which
// fits Wine lines that open with "0020:"; a line that opens with "0030:" belongs to another
// process and is dropped. A line without a process ID still counts, unless its source is marked
// runLinesOnly.
DiagnosticsRunAttribution runOf(std::int32_t pid) { return {{pid}, kNoon - seconds(3600), kNoon + seconds(3600)}; }

// One row of the table: the input of a classify call and what must come out of it. The rows are
// filled by position, so a new field in the middle shifts every row. The session window has no
// field here, as the table test passes none.
struct Case {
  const char* name;
  std::vector<DiagnosticsLogSource> sources;
  std::optional<DiagnosticsRunAttribution> attribution;
  std::optional<DiagnosticsLaunchWatchdogFacts> watchdog;
  bool gameScoped = false;
  Category primary;
  std::vector<std::string> rules;  // of the reported evidence, in order
};

// GoogleTest finds this by argument lookup and uses it when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// With numbered set, the copies differ only in the number after "at 0x": 1000, 1017, 1034 and so
// on. Such numbers are hidden in a signature, so all the copies share one.
std::vector<std::string> repeated(std::string line, int times, bool numbered) {
  std::vector<std::string> lines;
  for (int i = 0; i < times; ++i) lines.push_back(numbered ? line + " at 0x" + std::to_string(1000 + i * 17) : line);
  return lines;
}

// The rows also feed the word test further down, which splits their sources into lines and adds
// them to its corpus. The update rows turn on the two sizes and on the watchdog: 1,024 of 20,480
// KB with a time out is a stall, 20,480 of 20,480 KB is not, and without a time out the unfinished
// download is not reported either.
std::vector<Case> cases() {
  const std::string d3dx = "0024:0028:fixme2:module:x unimplemented function d3dx9_43.dll.D3DXCreateFont";
  const std::string bridge = "Library d3d10_1.dll (which is needed by game.exe) not found";
  // The rows append a suffix to this and the next phrases to steer the votes. A number leaves the
  // signature the same, so " 1" and " 2" make one vote; a letter or word changes it, so " a" and "
  // b" make two.
  const std::string vulkan = "Vulkan device error";
  const std::string media = "winegstreamer decoder error";
  const std::string network = "connection refused by host";
  const std::string content = "NullReferenceException error";
  const std::string hang = "killing unresponsive browser";
  const std::string seh = "wine: Unhandled exception 0xc0000005 in thread 24";
  const std::string script = "The referenced script (Unknown) on this Behaviour is missing!";
  const std::string download = "Download failed: http error 503";
  // The raw literal keeps the doubled backslashes as they are, which is how Wine writes a quoted
  // path. The quote and bracket after x.exe do not end the literal, since only a bracket followed
  // by a quote does.
  const std::string mscoree = R"(Library mscoree.dll (which is needed by L"C:\\windows\\Microsoft.NET\\Framework\\v4.0\\x.exe") not found)";
  // Evidence and votes are separate: a rule may report its line and still leave the primary
  // category unknown, as in DirectXWithARunIsRenamedAndSilent. In NetworkBeatsContentOnATie each
  // side has two signatures, so 2 to 2 goes to network. In ThreeVotesPerSourceAndRule the five
  // graphics lines of one source count as 3, while media gets 2 + 2 = 4 from two sources and wins.
  return {
      {"NothingAtAll", {}, std::nullopt, std::nullopt, false, Category::unknown, {}},
      {"ATimedOutLaunchAlone", {}, std::nullopt, timedOut(), false, Category::unknown, {"steam_launch_inactivity_timeout"}},
      {"ABridgeLineOutweighsGraphics", {source("game/log.txt", {vulkan + " 1", vulkan + " 2", bridge, vulkan + " 3"})},
       std::nullopt, std::nullopt, false, Category::runtimeMissingComponent,
       {"vulkan_or_metal_error", "vulkan_or_metal_error", "missing_d3d10_bridge", "vulkan_or_metal_error"}},
      {"DirectXWithoutARun", {source("game/log.txt", {"unimplemented function d3dx9_43.dll.D3DXCreateFont"})},
       std::nullopt, std::nullopt, false, Category::runtimeMissingComponent, {"missing_directx_redist"}},
      {"DirectXWithARunIsRenamedAndSilent", {source("game/log.txt", {"unimplemented function d3dx9_43.dll.D3DXCreateFont"})},
       runOf(0x20), std::nullopt, false, Category::unknown, {"missing_directx_redist_unattributed"}},
      {"SteamNetworkVotes", {source("steam/connection_log.txt", {network})}, std::nullopt, std::nullopt, false,
       Category::networkFailure, {"network_error"}},
      {"SteamNetworkInAGameScopeIsSilent", {source("steam/connection_log.txt", {network})}, std::nullopt, std::nullopt,
       true, Category::unknown, {"steam_client_network_error"}},
      {"SteamNetworkWithARunIsSilent", {source("steam/connection_log.txt", {network})}, runOf(0x20), std::nullopt,
       false, Category::unknown, {"steam_client_network_error"}},
      {"GameNetworkAlwaysVotes", {source("games/log.txt", {network})}, runOf(0x20), std::nullopt, true,
       Category::networkFailure, {"network_error"}},
      {"DownloadFailureOnlyInSteamLogs", {source("games/log.txt", {download})}, std::nullopt, std::nullopt, false,
       Category::unknown, {}},
      {"DownloadFailureInSteamLogs", {source("steam/content_log.txt", {download})}, std::nullopt, std::nullopt, false,
       Category::networkFailure, {"steam_download_failure"}},
      {"OneHangVotes", {source("steam/webhelper.txt", {hang}), source("games/log.txt", {vulkan})}, std::nullopt,
       std::nullopt, false, Category::graphicsBackendFailure, {"steam_webhelper_hang", "vulkan_or_metal_error"}},
      {"TwoHangsDecide",
       {source("steam/webhelper.txt", {hang, hang}), source("games/log.txt", {vulkan + " 1", vulkan + " 2", vulkan + " 3"})},
       std::nullopt, std::nullopt, false, Category::steamOverlayOrEOS,
       {"steam_webhelper_hang", "steam_webhelper_hang", "vulkan_or_metal_error", "vulkan_or_metal_error",
        "vulkan_or_metal_error"}},
      {"ACrashOfTheRunSilencesWeakVotes", {source("games/log.txt", {seh, script, script + " 2"})}, runOf(0x20),
       std::nullopt, false, Category::unknown,
       {"generic_seh_crash", "unity_missing_script_reference", "unity_missing_script_reference"}},
      {"WithoutARunWeakVotesCount", {source("games/log.txt", {seh, script})}, std::nullopt, std::nullopt, false,
       Category::gameBugOrContent, {"generic_seh_crash", "unity_missing_script_reference"}},
      {"GraphicsBeatsMediaOnATie", {source("games/log.txt", {media + " 1", vulkan + " 1", media + " 2", vulkan + " 2"})},
       std::nullopt, std::nullopt, false, Category::graphicsBackendFailure,
       {"gstreamer_decoder", "vulkan_or_metal_error", "gstreamer_decoder", "vulkan_or_metal_error"}},
      {"NetworkBeatsContentOnATie", {source("games/log.txt", {content + " a", network, content + " b", network + " now"})},
       std::nullopt, std::nullopt, false, Category::networkFailure,
       {"game_content_error", "network_error", "game_content_error", "network_error"}},
      {"OneSignatureOneVote",
       {[&] {
          // Ten graphics lines with one signature make one vote, and two media lines with
          // different letters make two, so media wins 2 to 1. If each line voted, even the cap of
          // three would give it to graphics, 3 to 2.
          auto lines = repeated(vulkan, 10, true);
          lines.push_back(media + " a");
          lines.push_back(media + " b");
          return source("games/log.txt", lines);
        }()},
       std::nullopt, std::nullopt, false, Category::mediaFailure,
       [] {
         // A line that adds no vote is still reported, so all ten graphics lines are expected,
         // followed by the two media lines in the order of the log.
         std::vector<std::string> rules(10, "vulkan_or_metal_error");
         rules.insert(rules.end(), 2, "gstreamer_decoder");
         return rules;
       }()},
      {"ThreeVotesPerSourceAndRule",
       {source("games/a.txt", {vulkan + " one", vulkan + " two", vulkan + " three", vulkan + " four", vulkan + " five"}),
        source("games/b.txt", {media + " one", media + " two"}), source("games/c.txt", {media + " one", media + " two"})},
       std::nullopt, std::nullopt, false, Category::mediaFailure, {}},
      {"MscoreeDisabledHidesItsMiss", {source("kelmar/wine.log", {"WINEDLLOVERRIDES=d3d11=n;mscoree=", mscoree})},
       std::nullopt, std::nullopt, false, Category::unknown, {}},
      {"MscoreeMissWithoutTheOverride", {source("kelmar/wine.log", {"WINEDLLOVERRIDES=d3d11=n", mscoree})},
       std::nullopt, std::nullopt, false, Category::runtimeMissingComponent, {"missing_runtime_component"}},
      {"AnUnownedPageFaultIsIgnored", {source("games/wine.log", {"wine: Unhandled page fault on read access to 00000000"})},
       runOf(0x20), std::nullopt, false, Category::unknown, {}},
      {"APageFaultWithoutARun", {source("games/wine.log", {"wine: Unhandled page fault on read access to 00000000"})},
       std::nullopt, std::nullopt, false, Category::unknown, {"unhandled_page_fault"}},
      {"LinesOfOtherProcessesAreIgnored",
       {source("games/wine.log", {"0030:0034:err:d3d:x " + vulkan, "0020:0024:err:d3d:x " + media, content})},
       runOf(0x20), std::nullopt, false, Category::mediaFailure, {"gstreamer_decoder", "game_content_error"}},
      {"RunLinesOnlyNeedAProcessID", {source("games/wine.log", {"0020:0024:err:d3d:x " + media, content}, true)},
       runOf(0x20), std::nullopt, false, Category::mediaFailure, {"gstreamer_decoder"}},
      {"SteamsShutdownWindowIsSkipped",
       {source("steam/content_log.txt",
               {"[2026-01-31 12:00:00] Shutdown", "[2026-01-31 12:00:01] " + network, "[2026-01-31 12:00:02] Startup",
                "[2026-01-31 12:00:03] " + download})},
       std::nullopt, std::nullopt, false, Category::networkFailure, {"steam_download_failure"}},
      {"AStalledUpdate",
       {source("steam/bootstrap_log.txt", {"[2026-01-31 12:00:00] Downloading update (1,024 of 20,480 KB)...", "  "})},
       std::nullopt, timedOut(), false, Category::networkFailure,
       {"steam_launch_inactivity_timeout", "steam_update_download_stalled"}},
      {"AKilledDownloadIsPassedOver",
       {source("steam/bootstrap_log.txt",
               {"[2026-01-31 12:00:00] Downloading update (1,024 of 20,480 KB)...",
                "[2026-01-31 12:00:05] Download failed after 1048576 bytes."})},
       std::nullopt, timedOut(), false, Category::networkFailure,
       {"steam_launch_inactivity_timeout", "steam_update_download_stalled"}},
      {"AFinishedUpdateIsNotStalled",
       {source("steam/bootstrap_log.txt", {"[2026-01-31 12:00:00] Downloading update (20,480 of 20,480 KB)..."})},
       std::nullopt, timedOut(), false, Category::unknown, {"steam_launch_inactivity_timeout"}},
      {"NoStallWithoutATimeOut",
       {source("steam/bootstrap_log.txt", {"[2026-01-31 12:00:00] Downloading update (1,024 of 20,480 KB)..."})},
       std::nullopt, [] { auto f = timedOut(); f.timedOutAt.reset(); return f; }(), false, Category::unknown, {}},
      {"AProtectedComponent", {source("games/log.txt", {"load BEClient_x64.dll failed error", vulkan})}, std::nullopt,
       std::nullopt, false, Category::antiCheatOrDRM, {"protected_component", "vulkan_or_metal_error"}},
      {"ANoiseLineIsIgnored", {source("games/log.txt", {"0024:fixme:ntdll:stub " + vulkan})}, std::nullopt, std::nullopt,
       false, Category::unknown, {}},
  };
}

class DiagnosticsClassifierCases : public ::testing::TestWithParam<Case> {};

TEST_P(DiagnosticsClassifierCases, PrimaryCategoryAndEvidence) {
  // The parameter outlives the test body, so the pointers taken into its optionals below stay
  // valid during the call. A null pointer stands for no run and for no watchdog facts.
  const auto& c = GetParam();
  const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), c.sources,
                                                      c.attribution ? &*c.attribution : nullptr, std::nullopt,
                                                      c.watchdog ? &*c.watchdog : nullptr, c.gameScoped);
  EXPECT_EQ(result.primaryCategory, c.primary);
  // This row leaves its rules empty and is checked by count: 5 + 2 + 2 = 9, as the cap of three
  // limits votes and not the reported lines. The early return keeps the empty list from being
  // compared with the nine items.
  if (std::string(c.name) == "ThreeVotesPerSourceAndRule") {
    EXPECT_EQ(result.evidenceCount(), 9u);
    return;
  }
  std::vector<std::string> rules;
  for (const auto& item : result.evidence) rules.push_back(item.rule);
  // Comparing whole vectors checks the number and the order of the items as well as their rules.
  EXPECT_EQ(rules, c.rules);
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once, so a new row needs a unique name without spaces or
// hyphens.
INSTANTIATE_TEST_SUITE_P(Table, DiagnosticsClassifierCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticsClassifier, TheLaunchTimeOutMessage) {
  const auto facts = timedOut();
  // No source is passed, so the single item can only come from the watchdog facts.
  const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), {}, nullptr, std::nullopt, &facts, false);
  ASSERT_EQ(result.evidenceCount(), 1u);
  // The source name is made up by the classifier, since this item comes from no log that was
  // passed in.
  EXPECT_EQ(result.evidence[0].source, "steam-session.json/launchWatchdog");
  // Durations are rounded and clock times are cut to the second: the limit of 89.5 s reads 90s and
  // the 90.6 s of standstill read 91s, but 12:02:00.6 is written as 12:02:00. The inactive time
  // runs from the last activity to the time out, not from the start.
  EXPECT_EQ(result.evidence[0].line,
            "Steam launch timed out after 90s without credible progress; started 2026-01-31T12:00:00Z, last activity "
            "2026-01-31T12:00:30Z from updaterLog, activities 4, inactive 91s, timed out 2026-01-31T12:02:00Z "
            "(inactivity)");
}

// The report holds at most 40 items. When there are more, those of the primary category are kept
// first and the others fill what is left, yet the result stays in the order in which the lines
// were met.
TEST(DiagnosticsClassifier, FortyOfMoreAreReportedThePrimaryFirst) {
  std::vector<std::string> lines;
  // The letter keeps these lines from sharing one signature, as the number alone would be hidden.
  // The 30 lines therefore reach the cap of three votes, but no more.
  for (int i = 0; i < 30; ++i) lines.push_back("NullReferenceException error " + std::string(1, char('a' + i % 26)) + std::to_string(i));
  // Eleven media signatures in one source are capped at three votes as well, which would only draw
  // with the content lines. The two further sources below bring one vote each and lift media to
  // five.
  for (int i = 0; i < 11; ++i) lines.push_back("winegstreamer decoder error kind " + std::string(1, char('a' + i)));
  for (int i = 0; i < 4; ++i) lines.push_back("Vulkan device error kind " + std::string(1, char('a' + i)));
  const auto sources = std::vector{source("games/a.txt", lines), source("games/b.txt", {"winegstreamer decoder error"}),
                                   source("games/c.txt", {"winegstreamer decoder error"})};
  const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), sources, nullptr, std::nullopt, nullptr, false);
  // Votes: content 3, media 3 + 1 + 1, graphics 3.
  EXPECT_EQ(result.primaryCategory, Category::mediaFailure);
  // The sources hold 30 + 11 + 4 + 1 + 1 = 47 lines that count, so seven have to go.
  ASSERT_EQ(result.evidenceCount(), 40u);
  int media = 0;
  for (const auto& item : result.evidence) media += item.category == Category::mediaFailure;
  // All 13 media lines survive, 11 + 1 + 1, which leaves 27 places for the 34 lines of the other
  // categories.
  EXPECT_EQ(media, 13);
  EXPECT_EQ(result.evidence.front().category, Category::gameBugOrContent);  // list order kept
  EXPECT_EQ(result.evidence.back().source, "games/c.txt");

  // Exactly 40 stay as they are.
  lines.resize(40);
  // The 40 lines left are the 30 content lines and the first ten media lines, so the limit is met
  // but not passed and nothing is dropped.
  const auto forty = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), {source("games/a.txt", lines)}, nullptr,
                                                     std::nullopt, nullptr, false);
  EXPECT_EQ(forty.evidenceCount(), 40u);
}

// The collecting limit of 80 is separate from the 40 that are reported: it decides how far the
// sources are read, and so which lines can vote at all.
TEST(DiagnosticsClassifier, ASourceStopsAtEightyItems) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("Vulkan device error " + std::to_string(i));
  const auto sources = std::vector{source("games/a.txt", lines), source("games/b.txt", lines)};
  auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), sources, nullptr, std::nullopt, nullptr, false);
  // 80 from the first, then one line of the second; 40 reported.
  EXPECT_EQ(result.evidenceCount(), 40u);
  // All items are of the primary category here, so none is preferred and the first 40 in list
  // order stay. They all come from the first source.
  EXPECT_EQ(result.evidence.back().source, "games/a.txt");
  // With 79 lines that count and one that does not, the total stops at 79, and the next source
  // still has room for its one line as item 80. Only lines that meet a rule use up the limit.
  lines.resize(79);
  lines.push_back("plain text");
  result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(),
                                           {source("games/a.txt", lines), source("games/b.txt", {"x", "Vulkan device error b"})},
                                           nullptr, std::nullopt, nullptr, false);
  EXPECT_EQ(result.primaryCategory, Category::graphicsBackendFailure);
}

// Sources are read side by side; what a later source adds still depends on where the
// earlier ones left the count. Two hangs make Steam's overlay the cause, one does not.
TEST(DiagnosticsClassifier, TheReadLimitCountsAcrossSourcesInTheirOrder) {
  // Hides the table's Case inside this test; it holds only how full the first source is and the
  // expected cause.
  struct Case {
    int before;  // evidence lines of the first source
    Category primary;
  };
  // The four counts sit on both sides of the point where the second hang no longer fits: 78 + 2 =
  // 80 still lets two in, while 79 leaves room for one.
  for (const Case c : {Case{77, Category::steamOverlayOrEOS}, Case{78, Category::steamOverlayOrEOS},
                       Case{79, Category::gameBugOrContent}, Case{80, Category::gameBugOrContent}}) {
    // Adds the count to any failure below, as the four rounds share the same expectations.
    SCOPED_TRACE(c.before);
    std::vector<std::string> content;
    // The lines differ only in their number, so they fill the limit without adding more than one
    // content vote. Two hangs can still overrule them, while a single one cannot.
    for (int i = 0; i < c.before; ++i) content.push_back("NullReferenceException error " + std::to_string(i));
    // Identical hang lines count one by one, unlike votes, which go by signature. Without that,
    // repeating the line could never reach the two hangs that decide.
    const std::vector<std::string> hangs(3, "Killing unresponsive browser");
    // 77 leave room for all three hangs, 78 for two, 79 for one; at 80 the second source
    // is still read up to its first line that counts, so one hang again.
    std::vector<DiagnosticsLogSource> sources = {source("games/a.txt", content), source("steam/webhelper.txt", hangs)};
    // These six add no evidence and bring the list to eight sources. They give the side by side
    // reading more to do while the expected result stays the same.
    for (int i = 0; i < 6; ++i) sources.push_back(source("games/other" + std::to_string(i) + ".txt", {"plain text"}));
    const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), sources, nullptr, std::nullopt, nullptr, false);
    EXPECT_EQ(result.primaryCategory, c.primary);
  }
}

// The preparation log and its rotated copies count as one group, of which only the latest capture
// is read. The three sources hold different phrases, so the rule that is reported tells which of
// them was chosen.
TEST(DiagnosticsClassifier, OnlyTheNewestRuntimePreparationIsRead) {
  auto older = source("kelmar/steam-baseline-runtime-prepare.log", {"Vulkan device error"});
  older.capturedAt = kNoon;
  // The capitals and the ".1" at the end must not keep this source out of the group. It stands in
  // the middle of the list, so taking the first or the last one would fail.
  auto newer = source("kelmar/Steam-Baseline-Runtime-Prepare.log.1", {"winegstreamer decoder error"});
  newer.capturedAt = kNoon + seconds(5);
  // No capture time is set here, and a source without one loses to any that has one, even though
  // it comes last in the list.
  auto undated = source("kelmar/steam-baseline-runtime-prepare.log.2", {"connection refused now"});
  const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), {older, newer, undated}, nullptr,
                                                      std::nullopt, nullptr, false);
  ASSERT_EQ(result.evidenceCount(), 1u);
  EXPECT_EQ(result.evidence[0].rule, "gstreamer_decoder");
}

TEST(DiagnosticsClassifier, ApplicationLogsKeepTheirWindow) {
  // One line two hours before noon, one five seconds after it and one without a time. Each meets a
  // different rule, so the rule names show which lines were kept.
  const auto log = source("kelmar/kelmar.log", {"2026-01-31T10:00:00Z Vulkan device error", "2026-01-31T12:00:05Z "
                                                "winegstreamer decoder error", "undated NullReferenceException error"});
  // Reduces a result to its rule names in order, which is all that the comparisons below need.
  const auto rules = [](const DiagnosticsClassification& result) {
    std::vector<std::string> names;
    for (const auto& item : result.evidence) names.push_back(item.rule);
    return names;
  };
  const auto& tables = diagnosticsources::standardClassifierTables();
  // From 11:59:00 to 12:01:00, so the line of 10:00:00 falls out and the one of 12:00:05 stays.
  // The undated line is kept.
  const DiagnosticsSessionWindow session{kNoon - seconds(60), kNoon + seconds(60)};
  EXPECT_EQ(rules(DiagnosticsClassifier::classify(tables, {log}, nullptr, session, nullptr, false)),
            (std::vector<std::string>{"gstreamer_decoder", "game_content_error"}));
  // With neither a run nor a session there is no window, and all three lines count.
  EXPECT_EQ(rules(DiagnosticsClassifier::classify(tables, {log}, nullptr, std::nullopt, nullptr, false)).size(), 3u);
  // A run's window rules over the session's.
  const DiagnosticsRunAttribution run{{0x20}, kNoon - seconds(7300), kNoon - seconds(7100)};
  // The undated line stays although the dated line just above it is dropped, so a line without a
  // time does not take over its neighbour's. The lines carry no process ID either, which does not
  // exclude them in spite of the run.
  EXPECT_EQ(rules(DiagnosticsClassifier::classify(tables, {log}, &run, session, nullptr, false)),
            (std::vector<std::string>{"vulkan_or_metal_error", "game_content_error"}));
  // Other sources are never narrowed by time.
  auto game = log;
  // Only the name changes, so it is the name that decides whether the window applies.
  game.name = "games/log.txt";
  EXPECT_EQ(rules(DiagnosticsClassifier::classify(tables, {game}, &run, session, nullptr, false)).size(), 3u);
}

// The limit is 320 characters, counted after the blanks at both ends are gone. A longer line keeps
// its first 317 and gets three dots, so the result is again 320 long.
TEST(DiagnosticsClassifier, EvidenceLinesAreCompacted) {
  const std::string long321(321, 'x');
  EXPECT_EQ(DiagnosticsClassifier::compact("  " + long321 + "\n"), std::string(317, 'x') + "...");
  // With the blank and the tab this is 322 characters, but only the 320 that remain after trimming
  // are counted, so nothing is cut.
  EXPECT_EQ(DiagnosticsClassifier::compact(" " + std::string(320, 'x') + "\t"), std::string(320, 'x'));
  // Characters as a person sees them: an accent with its base letter is one.
  std::string accented;
  // An e followed by a combining acute accent, three bytes in UTF-8 and one visible character. The
  // text is 960 bytes long and still fits the limit of 320.
  for (int i = 0; i < 320; ++i) accented += "e\xCC\x81";
  EXPECT_EQ(DiagnosticsClassifier::compact(accented), accented);
  // One more letter makes 321 characters. The cut comes after 317 of them, at byte 951, and so
  // never between a letter and its accent.
  EXPECT_EQ(DiagnosticsClassifier::compact(accented + "e"), accented.substr(0, 317 * 3) + "...");
}

TEST(DiagnosticsClassifier, SignaturesHideNumbers) {
  // The outer blanks go, the tab becomes a space, the letters become small, and the hexadecimal
  // and the decimal number each turn into one #. Lines that differ only in an address or a code
  // therefore share a vote.
  EXPECT_EQ(DiagnosticsClassifier::normalizedSignature("  Vulkan ERROR at 0x7ffe1234\tcode 42  "), "vulkan error at # code #");
  // Words made only of the letters a to f are left alone: without a digit or 0x they are not taken
  // for numbers.
  EXPECT_EQ(DiagnosticsClassifier::normalizedSignature("deadbeef face"), "deadbeef face");
}

TEST(DiagnosticsClassifier, RuntimeAbortsInATail) {
  // The abort stands on the second line, so the text is searched line by line and not just at its
  // start.
  EXPECT_TRUE(DiagnosticsClassifier::containsRuntimeAbort("ok\nwine: Unhandled page fault on read access\n"));
  EXPECT_TRUE(DiagnosticsClassifier::containsRuntimeAbort("EXCEPTION_ACCESS_VIOLATION"));
  EXPECT_FALSE(DiagnosticsClassifier::containsRuntimeAbort("0024:fixme:seh:x c0000005\nall fine"));
  EXPECT_FALSE(DiagnosticsClassifier::containsRuntimeAbort(""));
}

TEST(DiagnosticsClassifier, AGraphicsModuleCrash) {
  const auto result = DiagnosticsClassifier::classify(
      diagnosticsources::standardClassifierTables(), {source("games/log.txt", {"Unhandled exception c0000005 in module d3d11.dll"})},
      nullptr, std::nullopt, nullptr, false);
  // The line also reads like a general crash, but a line gives one item at most. The more specific
  // graphics rule has to be tried before the general one.
  ASSERT_EQ(result.evidenceCount(), 1u);
  EXPECT_EQ(result.evidence[0].rule, "graphics_module_seh_crash");
  // Adding or removing a rule changes this number. The word test below pairs these names with the
  // patterns by index, so both lists have to change together.
  EXPECT_EQ(DiagnosticsClassifier::ruleNames().size(), 25u);
}

// The three rules written as lookaheads over a window of the line: their parts may come
// in any order and case inside the window, and a part outside it leaves the line to a
// later rule.
TEST(DiagnosticsClassifier, TheWindowedRulesFindTheirPartsInAnyOrder) {
  // These 260 characters push the two parts of a rule further apart than its window reaches.
  const std::string far(260, 'x');
  // Each line is paired with the rule that must take it; an empty name means that no rule does.
  // The distant Vulkan line drops to the general graphics rule, while nothing later takes the
  // distant DRM line.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Unhandled exception c0000005 in module d3d11.dll", "graphics_module_seh_crash"},
      {"d3d11.dll raised EXCEPTION_ACCESS_VIOLATION", "graphics_module_seh_crash"},
      {"DXVK: failed to INITIALISE the device", "graphics_backend_init_failed"},
      {"initialization of moltenvk failure", "graphics_backend_init_failed"},
      {"vulkan " + far + " failed to initialize", "vulkan_or_metal_error"},
      {"Denuvo driver load failed", "protected_drm_startup_failure"},
      {"MODULE error: drm check", "protected_drm_startup_failure"},
      {"DRM " + far + " service unable to start", ""},
  };
  for (const auto& [line, rule] : lines) {
    const auto result = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), {source("games/log.txt", {line})},
                                                        nullptr, std::nullopt, nullptr, false);
    if (rule.empty()) {
      EXPECT_EQ(result.evidenceCount(), 0u) << line;
    } else {
      // The assertion leaves the test when the count is wrong, so the access to the first item
      // below never reads from an empty list.
      ASSERT_EQ(result.evidenceCount(), 1u) << line;
      EXPECT_EQ(result.evidence[0].rule, rule) << line;
    }
  }
}

TEST(DiagnosticsClassifier, ClassificationJSON) {
  const DiagnosticsClassification value{Category::mediaFailure, {{Category::unknown, "r", "s", "l"}}};
  const nlohmann::json json = value;
  // The expected text is parsed and not compared as a string, so the order of keys and the spacing
  // do not matter. The categories are written as names, which makes those names part of the stored
  // format.
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"primaryCategory":"media_failure","evidence":[{"category":"unknown","rule":"r","source":"s","line":"l"}]})"));
  EXPECT_EQ(json.get<DiagnosticsClassification>(), value);
  // An unknown category name must be refused, not read as unknown, which is a category of its own
  // with its own name.
  auto broken = json;
  broken["evidence"][0]["category"] = "other";
  EXPECT_ANY_THROW(broken.get<DiagnosticsClassification>());
  // Starts again from the good value, so that this failure is due to the missing key alone. A
  // missing evidence list is an error and is not read as an empty one.
  broken = json;
  broken.erase("evidence");
  EXPECT_ANY_THROW(broken.get<DiagnosticsClassification>());
}

TEST(SteamShutdownWindow, SkipsBetweenShutdownAndStartup) {
  // What goes into one call of skips and what must come out. The mixed field says that the log
  // holds both stamped and unstamped lines, and flagAfter is the state handed to the next line.
  struct Step {
    const char* line;
    bool mixed;
    bool skipped;
    bool flagAfter;
  };
  // The steps build on one another, since the flag is carried along. The Shutdown line is itself
  // skipped, while the Startup line that ends the gap is kept. In a mixed log an unstamped line is
  // kept even inside a gap and leaves the flag as it was, because nothing ties it to the stamped
  // lines around it.
  const std::vector<Step> steps = {
      {"[2026-01-31 12:00:00] hello", false, false, false},
      {"[2026-01-31 12:00:00] Shutdown  ", false, true, true},
      {"anything", false, true, true},
      {"unstamped in a mixed log", true, false, true},
      {"[2026-01-31 12:00:01] stamped in a mixed log", true, true, true},
      {"Startup 1.0", false, false, false},
      {"Shutdown", true, false, false},  // unstamped in a mixed log: untouched
      {"Shutdown", false, true, true},
      {"[2026-01-31 12:00:02] Startupx", false, true, true},  // not the word
      {"[2026-01-31 12:00:02] Startup", true, false, false},
  };
  bool flag = false;
  for (const auto& step : steps) {
    // The call also changes the flag, so it must run exactly once for each step and before the
    // flag is checked.
    EXPECT_EQ(SteamShutdownWindow::skips(step.line, flag, step.mixed), step.skipped) << step.line;
    EXPECT_EQ(flag, step.flagAfter) << step.line;
  }
}

TEST(SteamShutdownWindow, FilterLeavesOutTheGapsAndWritesLineFeeds) {
  // A carriage return with a line feed counts as one break, and a lone carriage return and the
  // separator U+2028 each count as one too. The escape takes exactly four hexadecimal digits, so
  // the d after it is a letter of the text.
  EXPECT_EQ(SteamShutdownWindow::filter("a\r\nb\rc\u2028d", false), "a\nb\nc\nd");
  EXPECT_EQ(SteamShutdownWindow::filter("", false), "");
  // The blank line in the gap goes with the rest, and the final line feed of the text is kept.
  EXPECT_EQ(SteamShutdownWindow::filter("before\nShutdown\ngone\n\nStartup 2\nafter\n", false),
            "before\nStartup 2\nafter\n");
  // Mixed: only stamped lines are markers or are left out.
  EXPECT_EQ(SteamShutdownWindow::filter("[2026-01-31 12:00:00] Shutdown\nplain\n[2026-01-31 12:00:01] gone", true),
            "plain");
}

// Before it tries a pattern, classify looks for the words the pattern needs. Over lines
// that each rule (and the noise exclusion) matches, in several cases and surroundings,
// the word test lets every line through that the pattern itself matches.
TEST(DiagnosticsClassifier, TheWordTestPassesEveryLineAPatternMatches) {
  // Each pattern must be met by at least one line in the corpus, so a new rule needs a line here
  // or in the table. The phrases with U+212A and U+017F begin with the Kelvin sign and the long s,
  // which Unicode folds to k and s when case is ignored. A word test that only knows ASCII letters
  // would drop lines that such a pattern matches.
  std::vector<std::string> lines = {
      "0024:0028:fixme2:module:x unimplemented function d3dx9_43.dll.D3DXCreateFont",
      "unimplemented function xinput1_3.dll.XInputGetState",
      "Library d3d10_1.dll (which is needed by game.exe) not found",
      "import_dll d2d1.dll missing",
      "GnuTLS: no encryption support",
      "libiconv failed to open",
      "D3DMetal: invalid device",
      "libd3dshared cannot load",
      "MoltenVK missing",
      "Loading library C:\\windows\\system32\\foo.dll failed (error 0x0000007E)",
      "Loading library\tfoo.dll now failed  (error 8007007e)",
      "runtime component missing",
      "Framework: could not load x",
      "dylib no such file",
      "DXGI_ERROR_DEVICE_REMOVED",
      "vk_error_device_lost",
      "GPU process crash",
      "swap chain present failed",
      "swap_chain_x lost",
      "D3D12CreateDevice failed",
      "Metal device lost",
      "command queue hang",
      "DXGI_ERROR_INVALID_CALL error",
      "device removed: error",
      "d3d10_create_device1 Failed to create a device",
      "d2d_factory_get_device hr 0x80004005",
      "Unhandled exception c0000005 in module d3d11.dll",
      "d3d11.dll raised EXCEPTION_ACCESS_VIOLATION",
      "DXVK: failed to INITIALISE the device",
      "initialization of moltenvk failure",
      "Vulkan fails initializing",
      "Failed to initialize graphics",
      "InitializeEngineGraphics failed",
      "Vulkan device error",
      "METAL unsupported",
      "dxmt error",
      "err:mfplat:x",
      "Media Foundation",
      "WindowsVideoMedia",
      "CreateObjectFromByteStream",
      "0xC00D36BB",
      "winegstreamer decoder error",
      "H.264 missing",
      "h264 not supported",
      "AAC critical",
      "hevc cannot",
      "gst_video_info_from_caps failed",
      "EOS_NotConfigured error",
      "GameOverlayUI failed",
      "Steam overlay not found",
      "EOS not configured",
      "Restart webhelper process",
      "Timed out waiting for webhelper init",
      "Failed creating offscreen shared JS context",
      "SteamChrome_MasterStream_1234 when set to fail if created",
      "killing unresponsive browser",
      "\u212Ailling unresponsive browser",
      "Denuvo driver load failed",
      "MODULE error: drm check",
      "Denuvo Anti-Cheat service could not start",
      "DRM module blocked",
      "Download failed: http error 503",
      "download hosts exhausted",
      "Exhausted the list of download hosts",
      "Exhausted list of download hosts",
      "connection refused by host",
      "TLS handshake failed",
      "DNS timeout",
      "I/O Operation Failed error",
      "WebSocket reset",
      "certificate invalid",
      "timed out: error",
      "wine: Unhandled page fault on read access",
      "_wassert: !status mmdevapi_private.h",
      "Assertion failed: !status && \"x\", file mmdevapi_private.h, line 9",
      "wine: Unhandled exception 0xc0000005 in thread 24",
      "virtual_setup_exception in stack overflow",
      "EXCEPTION_STACK_OVERFLOW",
      "Unhandled exception code 0xc00000fd",
      "nested exception on signal stack",
      "c00000fd",
      "The referenced script (Unknown) on this Behaviour is missing!",
      "NullReferenceException error",
      "Unreal: save failed",
      "config not found",
      "missing asset exception",
      "cannot find resource: error",
      "assert failed",
      "\u017Fcript error",
      "0024:fixme:ntdll:stub",
      "trace:seh:x",
      "Info/GameAnalytics: x",
      "Debug/GameAnalytics: y",
      " - Using Device #1: x",
      "libgstpython",
      "Python3.framework",
      "gldriverquery",
      "ssl_client_socket",
      "network_change_notifier",
      "address_sorter_win",
      "net_errors_win",
      "browser_management_service",
      "EnterpriseLogoUrl",
      "cminterface",
      "update_hosts_cached",
      "Failed to load cached hosts file",
      "Overlay will not load, because the binary's path is not configured",
      "load BEClient_x64.dll failed error",
      "started EasyAntiCheat_EOS.EXE",
      "driver BEDaisy.SYS loaded",
  };
  // Splits the sources of the table back into their lines. The loop keeps the returned vector
  // alive for as long as it runs.
  for (const auto& c : cases())
    for (const auto& s : c.sources)
      for (std::size_t at = 0, end; at < s.text.size(); at = end + 1) {
        end = s.text.find('\n', at);
        // A last line without a line feed ends at the end of the text; the step to end + 1 then
        // passes the size and stops the loop.
        if (end == std::string::npos) end = s.text.size();
        lines.push_back(s.text.substr(at, end - at));
      }
  // Each line also in upper, lower and alternating case, and inside a stamped line.
  std::vector<std::string> corpus;
  for (const auto& line : lines) {
    std::string upper = line, lower = line, alternating = line;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Without the cast a byte above 0x7F could be negative as a char, which toupper and tolower
      // do not allow.
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // The bytes of a UTF-8 sequence stay as they are in every variant, so the special letters
      // remain whole.
      if (c >= 0x80) continue;
      upper[i] = static_cast<char>(std::toupper(c));
      lower[i] = static_cast<char>(std::tolower(c));
      alternating[i] = static_cast<char>(i % 2 ? std::toupper(c) : std::tolower(c));
    }
    // Five variants for each line. The last one puts text before and after it, so a word test that
    // relies on the start or end of the line would show up. Each variant is a copy, which is why
    // it can be moved into the corpus.
    for (auto variant : {line, upper, lower, alternating, "[2026-01-31 12:00:00] " + line + " (after)"})
      corpus.push_back(std::move(variant));
  }

  const auto& tables = diagnosticsources::standardClassifierTables();
  auto patterns = DiagnosticsClassifier::rulePatterns(tables);
  // The noise pattern goes to the end of both lists, so that one index serves the pattern, its
  // name and the word test. With 25 rules the noise stands at index 25.
  patterns.push_back(DiagnosticsClassifier::noisePattern());
  auto names = DiagnosticsClassifier::ruleNames();
  names.push_back("noise");
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    const auto pattern = DiagnosticsRegex::compile(patterns[index]);
    int matched = 0;
    for (const auto& line : corpus) {
      // Only one direction is checked. A word test that passes a line the pattern then refuses
      // costs a little time, but one that stops a line the pattern would match loses evidence.
      if (!DiagnosticsRegex::matches(*pattern, line)) continue;
      ++matched;
      EXPECT_TRUE(DiagnosticsClassifier::mayMatch(tables, index, line)) << names[index] << ": " << line;
    }
    // Without this a pattern that meets no line at all would pass the loop above with nothing
    // checked.
    EXPECT_GT(matched, 0) << names[index] << " is met by a line of the corpus";
  }
  // The protected components' words pass every line that names one.
  const std::size_t components = names.size() + 1;
  int named = 0;
  for (const auto& line : corpus) {
    // The detector decides here which lines name a protected component, in place of a pattern. The
    // word table for them has an index of its own behind those of the rules and the noise.
    if (!outcomes::AntiCheatDetector::protectedLogComponentMatch(line)) continue;
    ++named;
    EXPECT_TRUE(DiagnosticsClassifier::mayMatch(tables, components, line)) << line;
  }
  EXPECT_GT(named, 0);
  // The test screens: a plain line is tried against no pattern.
  for (std::size_t index = 0; index < patterns.size(); ++index)
    EXPECT_FALSE(DiagnosticsClassifier::mayMatch(tables, index, "Steam client line: content update check finished"))
        << names[index];
}

TEST(DiagnosticsClassifier, ManyThreadsShareTheTables) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized while they run. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<Category> seen(4);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] {
      seen[i] = DiagnosticsClassifier::classify(diagnosticsources::standardClassifierTables(), {source("games/a", {"Vulkan device error"})},
                                                nullptr, std::nullopt, nullptr, false)
                    .primaryCategory;
    });
  }
  // All threads must have ended before the results are read, and a thread object that is still
  // joinable when destroyed would end the program.
  for (auto& thread : threads) thread.join();
  for (auto category : seen) EXPECT_EQ(category, Category::graphicsBackendFailure);
}

}  // namespace
}  // namespace kelmar::diagnostics
