/*
 * Turns a package's log texts into a list of evidence lines and one failure category. classify
 * puts a launch timeout first, keeps a single runtime-prepare log, and has SourcePass objects cut
 * each text to its time window, drop noise and other processes' lines, and record the first rule
 * that a remaining line matches. Compiled patterns and the word screen sit in the immutable Tables
 * that the passes share, while ICU matchers carry state and belong to one pass. The order of the
 * evidence matters, because it decides where the read limit stops and which lines are reported, so
 * the threads' results are joined in source order. Strong rules settle the category first, and the
 * vote counts only when none of them applies.
 */
#include "diagnostics/DiagnosticsClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include "async/ConcurrentFor.h"
#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsRegex.h"
#include "diagnostics/DiagnosticsWordScreen.h"
#include "diagnostics/SteamSessionLogFilter.h"
#include "diagnostics/SteamShutdownWindow.h"
#include "history/SteamLogTime.h"

namespace kelmar::diagnostics {

using Category = DiagnosticsFailureCategory;

namespace {

// The alternatives of a Windows crash, shared by three patterns.
constexpr std::string_view kCrashAlternatives =
    R"(\b(?:c0000005|c00000fd)\b|\bEXCEPTION_(?:ACCESS_VIOLATION|STACK_OVERFLOW)\b|\bUnhandled exception\s+(?:code\s+)?(?:0x)?[0-9a-f]{8}\b|\bvirtual_setup_exception\b[^\r\n]{0,80}\bstack overflow\b|\bnested exception on signal stack\b)";
// Needs three parts in this order on one line: an assertion marker, "!status" and
// "mmdevapi_private.h". It carries no case flag of its own; both users put one in front.
constexpr std::string_view kAudioAssertion = R"((?:\b_wassert\b|Assertion failed:)[^\r\n]*!status[^\r\n]*mmdevapi_private\.h)";

// A rule as text. Tables compiles it into a Rule, and ruleNames reads nothing but the name.
struct RuleSpec {
  Category category;
  std::string_view name;
  std::string pattern;
  bool steamSourceOnly = false;
  // Patterns each of which the line must hold somewhere for `pattern` to match it. The
  // lookahead rules try every start of a line against up to 320 following characters;
  // these plain searches, one pass each, rule out nearly every line first and never
  // change an answer (each is a part the rule itself must find).
  std::vector<std::string> prerequisites = {};
};

// The order is the precedence, since a line goes to the first rule that matches. "Library
// d3d10core.dll ... not found" fits both missing_d3d10_bridge and missing_runtime_component, and
// gets the first because it stands higher. The fragment is inserted unescaped, so it must be a
// valid expression. A new rule also needs an entry in ruleWords. Rules built from lookaheads
// accept their parts in either order on the line.
std::vector<RuleSpec> ruleSpecs(const std::string& crashModuleFragment) {
  const std::string crash(kCrashAlternatives);
  return {
      {Category::runtimeMissingComponent, "missing_directx_redist",
       R"((?i)\bunimplemented function (?:d3dx9_\d+|d3dx10(?:_\d+)?|d3dx11_\d+|d3dcompiler_\d+|d3dcsx_\d+|xinput1_\d+|xaudio2_\d+|x3daudio1_\d+|xactengine\d_\d+|xapofx1_\d+)\.dll\.)"},
      {Category::runtimeMissingComponent, "missing_d3d10_bridge",
       R"((?i)\b(import_dll|Library)\b.*\b(d3d10_1\.dll|d3d10core\.dll|d2d1\.dll)\b.*\b(not found|needed by|missing|failed)\b)"},
      {Category::runtimeMissingComponent, "missing_gnutls_or_iconv",
       R"((?i)\b(libgnutls|gnutls|libiconv)\b.*\b(missing|not found|failed|no encryption support)\b)"},
      {Category::runtimeMissingComponent, "missing_d3dmetal",
       R"((?i)\b(D3DMetal|libd3dshared|MoltenVK)\b.*\b(missing|not found|failed|cannot|invalid)\b)"},
      {Category::runtimeMissingComponent, "wine_library_load_failed",
       R"((?i)\bLoading library\s+[^\r\n]+?\.dll\b[^\r\n]*?\bfailed\s+\(error\s+(?:0x)?[0-9a-f]{8}\))"},
      {Category::runtimeMissingComponent, "missing_runtime_component",
       R"((?i)\b(runtime|component|dll|dylib|framework)\b.*\b(missing|not found|no such file|could not load|failed to load)\b)"},
      {Category::graphicsBackendFailure, "gpu_process_crash",
       R"((?i)(\bDXGI_ERROR_DEVICE_(REMOVED|HUNG|RESET)\b|\bVK_ERROR_DEVICE_LOST\b|\b(GPU process|CreateCommandBuffer|GPU state invalid|DXGI_ERROR[A-Z_]*|device (removed|lost)|D3D1[12]CreateDevice|swap[_ ]?chain[a-z_]*|command queue|Metal device)\b.*\b(fail|failed|invalid|crash|error|hang|lost)\b))"},
      {Category::graphicsBackendFailure, "d2d_d3d10_device_failure",
       R"((?i)\b(d3d10_create_device1|d2d_factory_get_device)\b.*\b(Failed to create (a )?device|hr 0x80004005|0x80004005)\b)"},
      {Category::graphicsBackendFailure, "graphics_module_seh_crash",
       "(?i)(?=[^\\r\\n]{0,320}(?:" + crash + "))(?=[^\\r\\n]{0,320}" + crashModuleFragment + ")[^\\r\\n]{0,320}",
       false,
       {"(?i)(?:" + crash + ")", "(?i)(?:" + crashModuleFragment + ")"}},
      {Category::graphicsBackendFailure, "graphics_backend_init_failed",
       R"((?i)(?=[^\r\n]{0,200}\b(?:DXVK|DXMT|D3DMetal|MoltenVK|Vulkan)\b)(?=[^\r\n]{0,200}\bfail(?:ed|ure|s)?\b)(?=[^\r\n]{0,200}\binitiali[sz]\w*\b)[^\r\n]{0,200})",
       false,
       {R"((?i)\b(?:DXVK|DXMT|D3DMetal|MoltenVK|Vulkan)\b)", R"((?i)\bfail(?:ed|ure|s)?\b)", R"((?i)\binitiali[sz]\w*\b)"}},
      {Category::graphicsBackendFailure, "engine_graphics_init_failed",
       R"((?i)\b(?:Failed to initialize graphics|InitializeEngineGraphics failed)\b)"},
      {Category::graphicsBackendFailure, "vulkan_or_metal_error",
       R"((?i)\b(Vulkan|MoltenVK|Metal|D3DMetal|DXVK|DXMT)\b.*\b(error|failed|unsupported|device)\b)"},
      {Category::mediaFailure, "media_foundation_video",
       R"((?i)\b(Media Foundation|WindowsVideoMedia|err:mfplat|CreateObjectFromByteStream|0xc00d36bb)\b)"},
      {Category::mediaFailure, "gstreamer_decoder",
       R"((?i)\b(GStreamer|winegstreamer|h\.?264|hevc|aac|decoder|gst_video_info_from_caps)\b.*\b(error|failed|missing|not support|critical|cannot)\b)"},
      {Category::steamOverlayOrEOS, "steam_or_eos_overlay",
       R"((?i)\b(EOS|EOS_NotConfigured|OverlayPath|Steam overlay|GameOverlayUI|overlay)\b.*\b(error|failed|missing|not configured|not found)\b)"},
      {Category::steamOverlayOrEOS, "steam_webhelper_crash_loop",
       R"((?i)\b(Restart webhelper process|Timed out waiting for webhelper init|Failed creating offscreen shared JS context|SteamChrome_MasterStream_[^\s]* when set to fail if created)\b)"},
      {Category::steamOverlayOrEOS, "steam_webhelper_hang", R"((?i)\bkilling unresponsive browser\b)"},
      {Category::antiCheatOrDRM, "protected_drm_startup_failure",
       R"((?i)(?=[^\r\n]{0,260}\b(?:Denuvo(?:\s+Anti[- ]?Cheat)?|DRM)\b)(?=[^\r\n]{0,260}\b(?:driver|service|module)\b)(?=[^\r\n]{0,260}\b(?:fail(?:ed|ure)?|error|blocked|unsupported|could not|unable to)\b)[^\r\n]{0,260})",
       false,
       {R"((?i)\b(?:Denuvo(?:\s+Anti[- ]?Cheat)?|DRM)\b)", R"((?i)\b(?:driver|service|module)\b)",
        R"((?i)\b(?:fail(?:ed|ure)?|error|blocked|unsupported|could not|unable to)\b)"}},
      {Category::networkFailure, "steam_download_failure",
       R"((?i)\b(?:Download failed:\s*http error\s+\d+\b|(?:download )?hosts exhausted\b|Exhausted (?:the )?list of download hosts\b))",
       true},
      {Category::networkFailure, "network_error",
       R"((?i)\b(WebSocket|DNS|connection|network|I/O Operation Failed|timeout|timed out|TLS|SSL|certificate)\b.*\b(failed|error|refused|reset|timeout|invalid)\b)"},
      {Category::unknown, "unhandled_page_fault", R"((?i)\bUnhandled page fault\b)"},
      {Category::unknown, "wine_audio_unix_call_assertion", "(?i)" + std::string(kAudioAssertion)},
      {Category::unknown, "generic_seh_crash", "(?i)(?:" + crash + ")"},
      {Category::gameBugOrContent, "unity_missing_script_reference",
       R"((?i)\bThe referenced script\b[^\r\n]*\bis missing\b)"},
      {Category::gameBugOrContent, "game_content_error",
       R"((?i)\b(NullReferenceException|assert|missing asset|cannot find|resource|save|config|script|Unity|Unreal)\b.*\b(error|failed|missing|cannot|exception|not found)\b)"},
  };
}

// The words each rule's pattern must find (ignoring case), a word of every group: read
// off the pattern, each group one part it cannot match without. Lines that lack them
// are never tried against the pattern.
using Requirement = DiagnosticsWordScreen::Requirement;

// One lower-case word for each branch of kCrashAlternatives. A branch added there without a word
// here would be screened out before its expression is tried.
const std::vector<std::string> kCrashWords = {"c0000005", "c00000fd", "exception_access_violation",
                                              "exception_stack_overflow", "unhandled exception",
                                              "virtual_setup_exception", "nested exception on signal stack"};
// Three groups and not one, because the pattern needs a part from each; merged into one group, any
// single word would let a line through.
const std::vector<std::string> kAudioAssertionWords[] = {{"_wassert", "assertion failed:"}, {"!status"},
                                                         {"mmdevapi_private.h"}};

// A word may be shorter than the pattern's term to cover several spellings: "initiali" covers
// initialise and initialize, "createdevice" covers D3D11CreateDevice and D3D12CreateDevice, and
// "swap" covers swap chain, swap_chain and swapchain. A word that is too wide costs only a wasted
// regex search, but one that is too narrow hides matches without any error.
Requirement ruleWords(std::string_view rule) {
  // Never freed, so the table stays readable while other static objects are destroyed at exit. The
  // language makes its first initialisation thread-safe.
  static const std::map<std::string_view, Requirement>& table = *new std::map<std::string_view, Requirement>{
      {"missing_directx_redist", {{"unimplemented function"}, {".dll."}}},
      {"missing_d3d10_bridge",
       {{"import_dll", "library"}, {"d3d10_1.dll", "d3d10core.dll", "d2d1.dll"}, {"not found", "needed by", "missing", "failed"}}},
      {"missing_gnutls_or_iconv", {{"gnutls", "libiconv"}, {"missing", "not found", "failed", "no encryption support"}}},
      {"missing_d3dmetal",
       {{"d3dmetal", "libd3dshared", "moltenvk"}, {"missing", "not found", "failed", "cannot", "invalid"}}},
      {"wine_library_load_failed", {{"loading library"}, {".dll"}, {"failed"}, {"(error"}}},
      {"missing_runtime_component",
       {{"runtime", "component", "dll", "dylib", "framework"},
        {"missing", "not found", "no such file", "could not load", "failed to load"}}},
      {"gpu_process_crash",
       {{"dxgi_error", "vk_error_device_lost", "gpu process", "createcommandbuffer", "gpu state invalid", "device removed",
         "device lost", "createdevice", "swap", "command queue", "metal device"}}},
      {"d2d_d3d10_device_failure",
       {{"d3d10_create_device1", "d2d_factory_get_device"}, {"failed to create", "0x80004005"}}},
      {"graphics_module_seh_crash", {kCrashWords}},
      {"graphics_backend_init_failed", {{"dxvk", "dxmt", "d3dmetal", "moltenvk", "vulkan"}, {"fail"}, {"initiali"}}},
      {"engine_graphics_init_failed", {{"failed to initialize graphics", "initializeenginegraphics failed"}}},
      {"vulkan_or_metal_error",
       {{"vulkan", "moltenvk", "metal", "dxvk", "dxmt"}, {"error", "failed", "unsupported", "device"}}},
      {"media_foundation_video",
       {{"media foundation", "windowsvideomedia", "err:mfplat", "createobjectfrombytestream", "0xc00d36bb"}}},
      {"gstreamer_decoder",
       {{"gstreamer", "h264", "h.264", "hevc", "aac", "decoder", "gst_video_info_from_caps"},
        {"error", "failed", "missing", "not support", "critical", "cannot"}}},
      {"steam_or_eos_overlay", {{"eos", "overlay"}, {"error", "failed", "missing", "not configured", "not found"}}},
      {"steam_webhelper_crash_loop",
       {{"restart webhelper process", "timed out waiting for webhelper init", "failed creating offscreen shared js context",
         "steamchrome_masterstream_"}}},
      {"steam_webhelper_hang", {{"killing unresponsive browser"}}},
      {"protected_drm_startup_failure",
       {{"denuvo", "drm"}, {"driver", "service", "module"},
        {"fail", "error", "blocked", "unsupported", "could not", "unable to"}}},
      {"steam_download_failure", {{"download failed:", "hosts exhausted", "list of download hosts"}}},
      {"network_error",
       {{"websocket", "dns", "connection", "network", "i/o operation failed", "timeout", "timed out", "tls", "ssl",
         "certificate"},
        {"failed", "error", "refused", "reset", "timeout", "invalid"}}},
      {"unhandled_page_fault", {{"unhandled page fault"}}},
      {"wine_audio_unix_call_assertion",
       {kAudioAssertionWords[0], kAudioAssertionWords[1], kAudioAssertionWords[2]}},
      {"generic_seh_crash", {kCrashWords}},
      {"unity_missing_script_reference", {{"the referenced script"}, {"is missing"}}},
      {"game_content_error",
       {{"nullreferenceexception", "assert", "missing asset", "cannot find", "resource", "save", "config", "script", "unity",
         "unreal"},
        {"error", "failed", "missing", "cannot", "exception", "not found"}}},
  };
  const auto it = table.find(rule);
  // A rule without words stops the building of Tables, because the screen's entries are paired
  // with the rules by position and a gap would shift all that follow.
  if (it == table.end()) throw std::logic_error("a classifier rule has no words: " + std::string(rule));
  return it->second;
}

// The noise exclusion's words (one group: its alternatives).
const Requirement kNoiseWords = {
    {"fixme:", "trace:", "libgstpython", "python3.framework", "gldriverquery", "ssl_client_socket",
     "network_change_notifier", "address_sorter_win", "net_errors_win", "browser_management_service", "enterpriselogourl",
     "cminterface", "update_hosts_cached", "failed to load cached hosts file",
     "overlay will not load, because the binary's path is not configured", "/gameanalytics:", " - using device #"}};

// The compiled form of a RuleSpec, with the text kept for rulePatterns. ICU matchers refer back to
// the RegexPattern that made them, so a Rule must outlive the matchers of a SourcePass.
struct Rule {
  Category category;
  std::string name;
  std::string pattern;
  std::unique_ptr<icu::RegexPattern> regex;
  bool steamSourceOnly;
  std::vector<std::unique_ptr<icu::RegexPattern>> prerequisites;
};

// The patterns that do not depend on the neighbours.
constexpr std::string_view kNoise =
    R"((?i)(\b(fixme|trace):[a-z_]+:|libgstpython|Python3\.framework|gldriverquery|ssl_client_socket|network_change_notifier|address_sorter_win|net_errors_win|browser_management_service|EnterpriseLogoUrl|cminterface|update_hosts_cached|Failed to load cached hosts file|Overlay will not load, because the binary's path is not configured|\b(?:Verbose|Info|Debug)/GameAnalytics:| - Using Device #\d+:))";

// Expressions that are the same for every classifier, compiled together on the first call of
// fixed().
struct FixedPatterns {
  std::unique_ptr<icu::RegexPattern> noise = DiagnosticsRegex::compile(kNoise);
  // Covers what the rules generic_seh_crash, wine_audio_unix_call_assertion and
  // unhandled_page_fault look for, in one expression, so containsRuntimeAbort can ask once per
  // line. A change to the page fault rule must be repeated here, as that text is not shared.
  std::unique_ptr<icu::RegexPattern> runtimeAbort = DiagnosticsRegex::compile(
      "(?i)(?:" + std::string(kCrashAlternatives) + ")|" + std::string(kAudioAssertion) + R"(|\bUnhandled page fault\b)");
  // Matches a header line that sets mscoree to nothing, such as
  // "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=". With "mscoree=n" it does not match, since a
  // semicolon or the line's end must follow the equals sign. The m flag lets the header stand on
  // any line of the text.
  std::unique_ptr<icu::RegexPattern> mscoreeDisabledHeader =
      DiagnosticsRegex::compile(R"((?im)^WINEDLLOVERRIDES(?:\.maintenance)?=(?:[^\r\n]*[;,])?mscoree=(?:;|$))");
  // Only a miss reported for a file below Microsoft.NET\Framework or Framework64 counts. Each
  // separator may be a run of backslashes, so plain and escaped paths both match.
  std::unique_ptr<icu::RegexPattern> expectedMscoreeMiss = DiagnosticsRegex::compile(
      R"((?i)\bLibrary mscoree\.dll \((?:which is )?needed by [^)\r\n]*?\\+Microsoft\.NET\\+Framework(?:64)?\\+[^)\r\n]*\) not found)");
  // After the time stamp, "Downloading update (1,024 of 20,480 KB)..." gives the groups "1,024"
  // and "20,480". The words around the numbers are free, so the text may be in another language;
  // only the brackets and KB are fixed.
  std::unique_ptr<icu::RegexPattern> updateProgress = DiagnosticsRegex::compile(
      "^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] [^(\\r\\n]*\\(\\D*?(\\d[\\d,]*)\\D+?(\\d[\\d,]*)\\s*KB\\)(?:\\.{3}|\u2026)?\\s*$");
  // The line that may follow the last progress line. stalledUpdateEvidence takes it off to reach
  // the progress below it.
  std::unique_ptr<icu::RegexPattern> killedDownload =
      DiagnosticsRegex::compile(R"(^(?:\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )?Download failed after \d+ bytes\.?\s*$)");
  // At least one decimal digit is required, so "face" stays a word while "12", "c0000005" and
  // "0x7ff1" count as variable. Only lower-case hex is known here, so the text must be lowercased
  // first.
  std::unique_ptr<icu::RegexPattern> signatureVariable = DiagnosticsRegex::compile(R"(\b(?:0x)?[0-9a-f]*[0-9][0-9a-f]*\b)");
  std::unique_ptr<icu::RegexPattern> whiteSpaceRun = DiagnosticsRegex::compile(R"(\s+)");
};

// The overrides header's pattern needs its variable's name (in any case).
bool mayNameOverrides(std::string_view text) {
  // This screen holds a single requirement, hence index 0 below. The scan spares most texts the
  // multi-line expression.
  static const DiagnosticsWordScreen& screen = *new DiagnosticsWordScreen({{{"winedlloverrides"}}});
  return screen.read(text).mayMeet(0);
}

// Patterns may be shared between threads, but each caller must make its own Matcher from them.
const FixedPatterns& fixed() {
  static const FixedPatterns& patterns = *new FixedPatterns();
  return patterns;
}

// When an attributed run shows a crash of its own, lines of these rules lose their vote in
// classify but can still be reported.
const std::set<std::string, std::less<>> kVotesOnlyWithoutCrash = {"steam_download_failure",
                                                                   "unity_missing_script_reference"};
// Any one of these in an attributed run's evidence counts as that crash.
const std::set<std::string, std::less<>> kRunCrashRules = {"generic_seh_crash", "unhandled_page_fault",
                                                           "graphics_module_seh_crash"};
// One hit decides the category before any vote. With an attribution, missing_directx_redist is
// renamed to a name that is not in this set, so it no longer decides.
const std::set<std::string, std::less<>> kStrongRuntimeMissingRules = {
    "missing_directx_redist", "missing_d3d10_bridge", "missing_gnutls_or_iconv", "missing_d3dmetal"};
const std::set<std::string, std::less<>> kStrongProtectedStartupRules = {"protected_component",
                                                                         "protected_drm_startup_failure"};
// Lines worth showing that do not point to a cause. They never enter the vote, and evidence made
// of nothing else gives unknown. The two web helper rules still count through the repeat checks in
// primaryCategory. The names are those left after attributedRuleName, so a rename there must be
// followed here.
const std::set<std::string, std::less<>> kNonAttributingRules = {
    "generic_seh_crash",     "steam_client_network_error", "missing_directx_redist_unattributed",
    "wine_audio_unix_call_assertion", "unhandled_page_fault", "steam_webhelper_hang",
    "steam_webhelper_crash_loop", "steam_launch_inactivity_timeout"};

using DiagnosticsRegex::unicode;

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The prefix of a source's name, in exact case, selects its time filter, whether shutdown lines
// are skipped and which rules may apply.
bool isApplicationSource(std::string_view name) { return name.starts_with("kelmar/"); }
bool isSteamClientSource(std::string_view name) { return name.starts_with("steam/"); }

// The UTF-8 length of the line break starting at `at`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
  // The caller must pass a position inside the text. The cast keeps bytes from 0x80 up from
  // comparing as negative where char is signed.
  const auto byte = static_cast<unsigned char>(text[at]);
  // A carriage return with its line feed is one break of two bytes; taken singly they would add an
  // empty line between each pair of lines.
  if (byte == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  if (byte >= 0x0A && byte <= 0x0D) return 1;
  if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
  // The line separator is E2 80 A8 and the paragraph separator E2 80 A9. Other characters that
  // begin with E2, such as the ellipsis, fall through to 0.
  if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// Whether one of the eight bytes of `word` may begin a line break: one below 0x0E, or
// one outside ASCII (NEL and the line and paragraph separators begin with 0xC2, 0xE2).
// Never false for a word that holds one; now and then true for one that does not.
bool mayHoldLineBreak(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  // A line feed gives 0x0A - 0x0E = 0xFC, whose top bit is set, while a space gives 0x12, whose
  // top bit is clear. Or-ing the word itself catches bytes from 0x80 up. A borrow from a lower
  // byte can raise a false alarm but cannot hide a break, since a byte below 0x0E keeps its top
  // bit set even after losing one more. A tab is such a false alarm.
  return ((word - kOnes * 0x0E) | word) & (kOnes * 0x80);
}

// Every line, empty ones kept; an empty text is one empty line. Most of a log is ASCII
// text far from a line break, so it is passed over eight bytes at a time.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The lines are views into the text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    // memcpy reads from any alignment, and the comma tests the word only once it is loaded. Fewer
    // than eight bytes left, or a suspect word, falls to the single-byte path. A break cannot be
    // cut in two by a skip, because the first byte of each kind of break already stops it.
    if (std::uint64_t word; at + sizeof word <= text.size() &&
                            (std::memcpy(&word, text.data() + at, sizeof word), !mayHoldLineBreak(word))) {
      at += sizeof word;
      continue;
    }
    if (const auto length = lineBreakLength(text, at)) {
      lines.push_back(text.substr(start, at - start));
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  // What follows the last break is a line even when empty: "a\n" gives "a" and "".
  lines.push_back(text.substr(start));
  return lines;
}

// Lines made only of blanks are kept, so stalledUpdateEvidence drops those itself.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  auto lines = splitLines(text);
  std::erase_if(lines, [](std::string_view line) { return line.empty(); });
  return lines;
}

// One reusable ICU matcher. It keeps a reference to the text it was last given, so that string
// must stay alive until the groups are read. It holds search state, so two threads must not use
// the same one.
class Matcher {
 public:
  explicit Matcher(const icu::RegexPattern& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(pattern.matcher(status));
    if (U_FAILURE(status)) throw std::logic_error("diagnostics matcher cannot be made");
  }
  // Starts from the beginning of the text each time. An ICU error during the search, such as a
  // backtracking limit on a long line, counts as no match, so one odd line does not end the
  // classification.
  bool find(const icu::UnicodeString& text) {
    matcher_->reset(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(status);
    return U_SUCCESS(status) && found;
  }
  icu::RegexMatcher& matcher() { return *matcher_; }

 private:
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

// All that is compiled from the neighbours. Nothing changes after construction, so the passes of
// several threads read it without a lock. Position r means the same rule in rules(), in the screen
// and in a SourcePass.
class DiagnosticsClassifier::Tables {
 public:
  explicit Tables(Neighbours neighbours) : neighbours_(std::move(neighbours)) {
    // Reads the member, as the parameter has already been moved from.
    for (auto& spec : ruleSpecs(neighbours_.crashModuleRegexFragment)) {
      std::vector<std::unique_ptr<icu::RegexPattern>> prerequisites;
      for (const auto& prerequisite : spec.prerequisites) prerequisites.push_back(DiagnosticsRegex::compile(prerequisite));
      rules_.push_back({spec.category, std::string(spec.name), spec.pattern, DiagnosticsRegex::compile(spec.pattern),
                        spec.steamSourceOnly, std::move(prerequisites)});
    }
  }
  const std::vector<Rule>& rules() const { return rules_; }
  const Neighbours& neighbours() const { return neighbours_; }
  // The rules' words in their order, then the noise exclusion's, the expected mscoree
  // miss's and the protected components'.
  const DiagnosticsWordScreen& screen() const { return screen_; }
  // With 25 rules at 0 to 24, noise is entry 25, the mscoree miss 26 and the protected components
  // 27. These offsets must follow the order in which requirements() adds its entries.
  std::size_t noiseIndex() const { return rules_.size(); }
  std::size_t mscoreeMissIndex() const { return rules_.size() + 1; }
  std::size_t protectedComponentIndex() const { return rules_.size() + 2; }

 private:
  static std::vector<Requirement> requirements(const Neighbours& neighbours) {
    std::vector<Requirement> all;
    for (const auto& name : DiagnosticsClassifier::ruleNames()) all.push_back(ruleWords(name));
    all.push_back(kNoiseWords);
    all.push_back({{"mscoree.dll"}});  // the expected miss names the library
    // An entry is added even when there are no words, so that protectedComponentIndex stays in
    // range.
    if (neighbours.protectedComponentWords.empty()) all.push_back({});
    else all.push_back({neighbours.protectedComponentWords});
    return all;
  }

  // Must be declared before screen_, whose initialiser reads it; members are initialised in the
  // order of declaration.
  Neighbours neighbours_;
  std::vector<Rule> rules_;
  DiagnosticsWordScreen screen_{requirements(neighbours_)};
};

namespace {

using Tables = DiagnosticsClassifier::Tables;

// Renames hits that mean less in a given scope, while the category stays as the rule gave it. A
// network_error in a steam/ source becomes steam_client_network_error once a run or a game is in
// question, and so loses its vote; the same line in another source keeps both. The redist rename
// needs an attribution and ignores gameScoped.
std::string attributedRuleName(const std::string& name, std::string_view source,
                               const DiagnosticsRunAttribution* attribution, bool gameScoped) {
  if (name == "network_error" && isSteamClientSource(source) && (attribution || gameScoped)) {
    return "steam_client_network_error";
  }
  if (!attribution) return name;
  if (name == "missing_directx_redist") return "missing_directx_redist_unattributed";
  return name;
}

// With an attribution, application and Steam sources are cut to the run's window and other sources
// are read whole. Without one, only application sources are cut, and only if a session window is
// given. An attribution therefore makes the session window irrelevant.
std::string attributableText(const DiagnosticsLogSource& source, const DiagnosticsRunAttribution* attribution,
                             const std::optional<DiagnosticsSessionWindow>& sessionWindow) {
  // A function, so the calendar is looked up only on the paths that filter.
  const auto calendar = [] { return SteamSessionLogFilter::Calendar::current(); };
  if (attribution) {
    if (isApplicationSource(source.name)) {
      return SteamSessionLogFilter::dropLinesStampedOutside(source.text, attribution->windowStart,
                                                            attribution->windowEnd, calendar());
    }
    if (isSteamClientSource(source.name)) {
      return SteamSessionLogFilter::filterWithCoverage(source.text, attribution->windowStart, attribution->windowEnd,
                                                       calendar(), true)
          .text;
    }
    return source.text;
  }
  if (sessionWindow && isApplicationSource(source.name)) {
    return SteamSessionLogFilter::dropLinesStampedOutside(source.text, sessionWindow->start, sessionWindow->end,
                                                          calendar());
  }
  return source.text;
}

bool isRuntimePrepareSource(std::string_view name) {
  return Text::asciiLowercased(name).find("steam-baseline-runtime-prepare.log") != std::string::npos;
}

// Of several runtime-prepare logs only the newest is kept, so failures of earlier attempts do not
// count against the present one. Other sources all stay, in their order. The result points into
// the given vector, which must outlive it.
std::vector<const DiagnosticsLogSource*> currentAttemptSources(const std::vector<DiagnosticsLogSource>& sources) {
  const DiagnosticsLogSource* pick = nullptr;
  for (const auto& source : sources) {
    if (!isRuntimePrepareSource(source.name)) continue;
    // A captured time beats none, and on a tie the earlier entry stays: with times none, 5, 9 and
    // 9, the third source is picked.
    if (!pick || (source.capturedAt && (!pick->capturedAt || *pick->capturedAt < *source.capturedAt))) pick = &source;
  }
  std::vector<const DiagnosticsLogSource*> kept;
  for (const auto& source : sources) {
    if (!isRuntimePrepareSource(source.name) || &source == pick) kept.push_back(&source);
  }
  return kept;
}

// Reads "1,024" as 1024. The expression's \d also accepts digits of other scripts, which are
// refused here, as is anything else outside 0 to 9.
std::optional<std::uint64_t> decimal(const icu::UnicodeString& group) {
  std::string digits;
  for (char c : utf8(group)) {
    if (c == ',') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  // Nineteen nines are still below 2^64, so stoull cannot overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  return std::stoull(digits);
}

// Finds an update download that was short of its total when the log ended. Only the last non-blank
// line counts, after one closing failure line is removed: 1,024 of 20,480 KB is evidence, 20,480
// of 20,480 KB is not. run asks for this only when the launch watchdog timed out, since an
// unfinished download alone proves nothing.
std::optional<DiagnosticsEvidence> stalledUpdateEvidence(std::string_view text, const std::string& source) {
  if (!source.ends_with("bootstrap_log.txt")) return std::nullopt;
  std::vector<std::string_view> lines;
  for (auto line : nonEmptyLines(text)) {
    if (!Text::trimmedBlanks(line).empty()) lines.push_back(line);
  }
  const auto& patterns = fixed();
  if (!lines.empty() && DiagnosticsRegex::matches(*patterns.killedDownload, lines.back())) lines.pop_back();
  if (lines.empty()) return std::nullopt;
  Matcher progress(*patterns.updateProgress);
  // Kept in a variable because the matcher refers to it until both groups are read.
  const auto last = unicode(lines.back());
  if (!progress.find(last)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const auto done = decimal(progress.matcher().group(1, status));
  const auto total = decimal(progress.matcher().group(2, status));
  if (U_FAILURE(status) || !done || !total || *done >= *total) return std::nullopt;
  return DiagnosticsEvidence{Category::networkFailure, "steam_update_download_stalled", source,
                             DiagnosticsClassifier::compact(lines.back())};
}

// NaN and infinity have no defined result in llround and print as 0. Halves round away from zero,
// so 89.5 becomes 90.
std::string roundedSeconds(double seconds) {
  if (!std::isfinite(seconds)) return "0";
  return std::to_string(static_cast<long long>(std::llround(seconds)));
}

// Gives nothing without watchdog facts or when no timeout was recorded. The item explains the
// ending but does not vote, as its rule is among kNonAttributingRules.
std::optional<DiagnosticsEvidence> launchTimeoutEvidence(const DiagnosticsLaunchWatchdogFacts* watchdog) {
  if (!watchdog || !watchdog->timedOutAt) return std::nullopt;
  std::string message = "Steam launch timed out after " + roundedSeconds(watchdog->inactivityTimeoutSeconds) +
                        "s without credible progress";
  message += "; started " + Json::iso8601(watchdog->startedAt);
  message += ", last activity " + Json::iso8601(watchdog->lastActivityAt);
  if (watchdog->lastActivitySource) message += " from " + *watchdog->lastActivitySource;
  message += ", activities " + std::to_string(watchdog->activityCount);
  // Measured from the last activity and not from the start, so it can be compared with the
  // configured limit at the head of the message.
  const double inactive = std::chrono::duration<double>(*watchdog->timedOutAt - watchdog->lastActivityAt).count();
  message += ", inactive " + roundedSeconds(inactive) + "s";
  message += ", timed out " + Json::iso8601(*watchdog->timedOutAt);
  if (watchdog->timeoutReason) message += " (" + *watchdog->timeoutReason + ")";
  return DiagnosticsEvidence{Category::unknown, "steam_launch_inactivity_timeout", "steam-session.json/launchWatchdog",
                             std::move(message)};
}

// Keeps a chatty log from winning by repetition. Lines that differ only in numbers share a
// signature, so "error 12" and "error 15" from one rule and source give one vote. Beyond that, one
// rule in one source gives at most three votes, however many distinct lines it has.
std::map<Category, int> voteCounts(const std::vector<const DiagnosticsEvidence*>& items) {
  std::unordered_set<std::string> seen;
  std::map<std::pair<std::string, std::string>, int> perSourceRule;
  std::map<Category, int> votes;
  for (const auto* item : items) {
    // The separator keeps neighbouring fields from running together, as "a" with "bc" and "ab"
    // with "c" otherwise would.
    std::string key = item->source + '\x01' + item->rule + '\x01' + DiagnosticsClassifier::normalizedSignature(item->line);
    if (!seen.insert(std::move(key)).second) continue;
    auto& count = perSourceRule[{item->source, item->rule}];
    if (count >= 3) continue;
    ++count;
    ++votes[item->category];
  }
  return votes;
}

// The checks run from strongest to weakest: a missing runtime component, repeated web helper
// trouble, a protected component, then the vote. Moving one changes the answer for logs that hold
// several kinds of failure. No evidence at all gives unknown.
Category primaryCategory(const std::vector<const DiagnosticsEvidence*>& items) {
  if (items.empty()) return Category::unknown;
  const auto hasRule = [&](const auto& names) {
    return std::any_of(items.begin(), items.end(), [&](const auto* item) { return names.contains(item->rule); });
  };
  if (hasRule(kStrongRuntimeMissingRules)) return Category::runtimeMissingComponent;
  // Hang lines count even when identical, so two of any text are enough.
  if (std::count_if(items.begin(), items.end(), [](const auto* item) { return item->rule == "steam_webhelper_hang"; }) >= 2) {
    return Category::steamOverlayOrEOS;
  }
  // A loop needs two different lines; one line copied into two logs is not a second restart.
  std::set<std::string> loopLines;
  for (const auto* item : items) {
    if (item->rule == "steam_webhelper_crash_loop") loopLines.insert(item->line);
  }
  if (loopLines.size() >= 2) return Category::steamOverlayOrEOS;
  if (hasRule(kStrongProtectedStartupRules)) return Category::antiCheatOrDRM;
  std::vector<const DiagnosticsEvidence*> attributing;
  for (const auto* item : items) {
    if (!kNonAttributingRules.contains(item->rule)) attributing.push_back(item);
  }
  if (attributing.empty()) return Category::unknown;
  const auto votes = voteCounts(attributing);
  const auto votesOf = [&](Category category) {
    const auto it = votes.find(category);
    return it == votes.end() ? 0 : it->second;
  };
  // The starting value holds rank 0, so it survives a tie but falls to any category with more
  // votes. With two votes each for media and network and one for graphics, media wins because its
  // rank is 2 and network's is 5. The ranks break ties, so the order of this list does not matter.
  Category best = Category::runtimeMissingComponent;
  for (Category category : {Category::graphicsBackendFailure, Category::mediaFailure, Category::steamOverlayOrEOS,
                            Category::antiCheatOrDRM, Category::networkFailure, Category::gameBugOrContent,
                            Category::unknown}) {
    if (votesOf(category) > votesOf(best) ||
        (votesOf(category) == votesOf(best) && priorityIndex(category) < priorityIndex(best))) {
      best = category;
    }
  }
  return best;
}

// Cuts the list to the limit, giving lines of the primary category the first claim. With a limit
// of 3, primary network and the categories media, network, media, network, media, the first pass
// takes the 2nd and 4th, the second pass adds the 1st, and the result is the 1st, 2nd and 4th.
std::vector<DiagnosticsEvidence> reportedEvidence(std::vector<DiagnosticsEvidence> evidence, Category primary) {
  constexpr auto limit = DiagnosticsClassifier::kReportedEvidenceLimit;
  if (evidence.size() <= limit) return evidence;
  std::vector<bool> chosen(evidence.size(), false);
  std::size_t count = 0;
  for (std::size_t i = 0; i < evidence.size() && count < limit; ++i) {
    // Unattributed redist lines get no preference, even when their category is the primary one,
    // and only fill places left over.
    if (evidence[i].category == primary && evidence[i].rule != "missing_directx_redist_unattributed") {
      chosen[i] = true;
      ++count;
    }
  }
  for (std::size_t i = 0; i < evidence.size() && count < limit; ++i) {
    if (!chosen[i]) {
      chosen[i] = true;
      ++count;
    }
  }
  std::vector<DiagnosticsEvidence> reported;
  // Walks the flags and not the order of choice, so the reported lines keep the order in which
  // they were found.
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    if (chosen[i]) reported.push_back(std::move(evidence[i]));
  }
  return reported;
}

}  // namespace

// Allows a minute on both sides of the run, for lines written just before its recorded start or
// just after its end. A run with no end is taken to last until now.
DiagnosticsRunAttribution DiagnosticsRunAttribution::of(const history::DiagnosticsCompatibilityRunSnapshot& run,
                                                        DiagnosticsDate now) {
  constexpr std::chrono::seconds margin{60};
  DiagnosticsRunAttribution attribution;
  // Keeps the low 32 bits and reads them as signed, the type in which the neighbours report ids:
  // 0x10000002A becomes 42.
  attribution.processIDs.insert(static_cast<std::int32_t>(static_cast<std::uint32_t>(run.processID & 0xFFFFFFFF)));
  attribution.windowStart = history::SteamLogTime::movedBy(run.startedAt, -margin);
  attribution.windowEnd = history::SteamLogTime::movedBy(run.endedAt.value_or(now), margin);
  return attribution;
}

// The result does not change afterwards, so one set of tables can serve many classify calls, also
// at the same time.
std::shared_ptr<const DiagnosticsClassifier::Tables> DiagnosticsClassifier::compile(Neighbours neighbours) {
  return std::make_shared<const Tables>(std::move(neighbours));
}

// Names do not depend on the crash module fragment, so any valid fragment serves here. The order
// is that of Tables::rules().
std::vector<std::string> DiagnosticsClassifier::ruleNames() {
  std::vector<std::string> names;
  for (const auto& spec : ruleSpecs("x")) names.emplace_back(spec.name);
  return names;
}

std::vector<std::string> DiagnosticsClassifier::rulePatterns(const Tables& tables) {
  std::vector<std::string> patterns;
  for (const auto& rule : tables.rules()) patterns.push_back(rule.pattern);
  return patterns;
}

std::string DiagnosticsClassifier::noisePattern() { return std::string(kNoise); }

// The index is a position in ruleNames(). False rules the pattern out; true means only that the
// pattern is worth trying.
bool DiagnosticsClassifier::mayMatch(const Tables& tables, std::size_t index, std::string_view line) {
  return tables.screen().read(line).mayMeet(index);
}

// Shortens a line to 320 characters as a reader counts them, so a letter with its combining marks
// is one. A line of 400 keeps its first 317 and gets "..."; one of exactly 320 stays whole. If ICU
// cannot supply the iterator, the trimmed line is returned uncut.
std::string DiagnosticsClassifier::compact(std::string_view line) {
  const std::string trimmed = Text::trimmed(line);
  // A text of at most 320 UTF-16 units has at most 320 characters.
  const auto text = unicode(trimmed);
  if (text.length() <= static_cast<int32_t>(kEvidenceLineCharacters)) return trimmed;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale makes the cut independent of the user's language settings.
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return trimmed;
  characters->setText(text);
  std::size_t count = 0;
  int32_t cut = 0;
  for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) {
    ++count;
    // Remembers the boundary that leaves room for the three dots. It lies between whole
    // characters, so no surrogate pair is split.
    if (count == kEvidenceLineCharacters - 3) cut = at;
    // One character past the limit is proof enough, so the rest of a very long line is not walked.
    if (count > kEvidenceLineCharacters) break;
  }
  if (count <= kEvidenceLineCharacters) return trimmed;
  return utf8(text.tempSubString(0, cut)) + "...";
}

// Reduces a line to what repeats of it have in common: "Exception C0000005 at  0x7FF1" becomes
// "exception # at #". voteCounts uses the result as a key, so a change here changes how many votes
// a log can give.
std::string DiagnosticsClassifier::normalizedSignature(std::string_view line) {
  const auto& patterns = fixed();
  UErrorCode status = U_ZERO_ERROR;
  Matcher variables(*patterns.signatureVariable);
  auto text = unicode(Text::lowercased(line));
  variables.matcher().reset(text);
  auto replaced = variables.matcher().replaceAll(icu::UnicodeString(u"#"), status);
  Matcher spaces(*patterns.whiteSpaceRun);
  spaces.matcher().reset(replaced);
  auto single = spaces.matcher().replaceAll(icu::UnicodeString(u" "), status);
  // ICU calls do nothing once the status holds an error, so this one test covers both
  // replacements. The fallback still ignores case and outer blanks.
  if (U_FAILURE(status)) return Text::trimmedBlanks(Text::lowercased(line));
  return Text::trimmedBlanks(utf8(single));
}

// Looks at the whole text with no time window or process filter, and stops at the first abort line
// that is not noise.
bool DiagnosticsClassifier::containsRuntimeAbort(std::string_view text) {
  const auto& patterns = fixed();
  Matcher noise(*patterns.noise);
  Matcher abort(*patterns.runtimeAbort);
  for (auto line : nonEmptyLines(text)) {
    const auto unicodeLine = unicode(line);
    if (!noise.find(unicodeLine) && abort.find(unicodeLine)) return true;
  }
  return false;
}

namespace {

// One thread's pass over sources: its own matchers, as ICU's are not shared.
class SourcePass {
 public:
  // Keeps references to the tables and the session window and a pointer to the attribution, so all
  // three must outlive the pass.
  SourcePass(const Tables& tables, const DiagnosticsRunAttribution* attribution,
             const std::optional<DiagnosticsSessionWindow>& sessionWindow, bool watchdogTimedOut, bool gameScoped)
      : tables_(tables),
        attribution_(attribution),
        sessionWindow_(sessionWindow),
        watchdogTimedOut_(watchdogTimedOut),
        gameScoped_(gameScoped),
        noise_(*fixed().noise),
        expectedMscoreeMiss_(*fixed().expectedMscoreeMiss),
        prerequisites_(tables.rules().size()) {
    rules_.reserve(tables.rules().size());
    // Matchers are stored at their rule's position, which run and mayMatch rely on when they index
    // by r.
    for (std::size_t r = 0; r < tables.rules().size(); ++r) {
      rules_.emplace_back(*tables.rules()[r].regex);
      for (const auto& prerequisite : tables.rules()[r].prerequisites) prerequisites_[r].emplace_back(*prerequisite);
    }
  }

  // Adds the source's evidence to `evidence`, stopping once that holds the read limit.
  void run(const DiagnosticsLogSource& source, std::vector<DiagnosticsEvidence>& evidence) {
    const auto& patterns = fixed();
    const auto& tables = tables_;
    const auto& neighbours = tables.neighbours();
    const auto* attribution = attribution_;
    const bool runLinesOnly = attribution && source.runLinesOnly;
    const std::string working = attributableText(source, attribution, sessionWindow_);
    if (watchdogTimedOut_) {
      if (auto stalled = stalledUpdateEvidence(working, source.name)) evidence.push_back(std::move(*stalled));
    }
    // Whether the source's header disables mscoree: asked only of a line the expected
    // miss matches, and then once.
    std::optional<bool> mscoreeDisabledAnswer;
    const auto mscoreeDisabled = [&] {
      if (!mscoreeDisabledAnswer) {
        // Asks the full text and not the filtered one, so the answer does not depend on what the
        // time window left.
        mscoreeDisabledAnswer = mayNameOverrides(source.text) &&
                                DiagnosticsRegex::matches(*patterns.mscoreeDisabledHeader, source.text);
      }
      return *mscoreeDisabledAnswer;
    };
    // Views into working. Empty lines stay in, so that the index handed to pageFaultOwner fits the
    // list handed over with it.
    const auto lines = splitLines(working);
    const bool steamSource = isSteamClientSource(source.name);
    const bool shutdownApplies = steamSource || isApplicationSource(source.name);
    const bool steamOrApplication = shutdownApplies;
    bool afterShutdown = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const std::string_view line = lines[index];
      // Comes before the other filters so that it sees each line of such a source in order,
      // including those dropped further down. afterShutdown starts afresh for each source.
      if (shutdownApplies && SteamShutdownWindow::skips(line, afterShutdown, !steamSource)) continue;
      // ICU's text is made only for a line that an expression may match.
      std::optional<icu::UnicodeString> converted;
      const auto text = [&]() -> const icu::UnicodeString& {
        if (!converted) converted = unicode(line);
        return *converted;
      };
      // One scan of the line answers for all the rules and the three extra entries.
      const auto words = tables.screen().read(line);
      // The tests run from cheap to costly; the header is searched only after the line itself has
      // matched.
      if (words.mayMeet(tables.mscoreeMissIndex()) && expectedMscoreeMiss_.find(text()) && mscoreeDisabled()) continue;
      // Stricter than the process check below: a fault with no known owner is dropped, where
      // another line without an id would be kept. Otherwise another program's crash could be
      // charged to this run.
      if (attribution && line.starts_with("wine: Unhandled page fault")) {
        const auto owner = neighbours.pageFaultOwner ? neighbours.pageFaultOwner(index, lines) : std::nullopt;
        if (!owner || !attribution->processIDs.contains(*owner)) continue;
      }
      if (words.mayMeet(tables.noiseIndex()) && noise_.find(text())) continue;
      std::optional<std::int32_t> processID;
      if (attribution && neighbours.processID) processID = neighbours.processID(line);
      // A line that names another process is dropped. One that names none passes, unless the
      // source is marked runLinesOnly, where only lines proven to be the run's own count.
      if (attribution && processID && !attribution->processIDs.contains(*processID)) continue;
      if (runLinesOnly && !processID) continue;
      // Tested before the rules and in place of them, so a protected component's line gives one
      // item and cannot also count as, say, a missing component.
      if (neighbours.protectedComponent && words.mayMeet(tables.protectedComponentIndex()) &&
          neighbours.protectedComponent(line)) {
        evidence.push_back(
            {Category::antiCheatOrDRM, "protected_component", source.name, DiagnosticsClassifier::compact(line)});
      } else {
        for (std::size_t r = 0; r < rules_.size(); ++r) {
          const auto& rule = tables.rules()[r];
          // Such rules run on application sources as well as on Steam's own, despite the flag's
          // name.
          if (rule.steamSourceOnly && !steamOrApplication) continue;
          // The word screen comes first, then the prerequisites, then the rule's own expression,
          // so the slow searches see few lines.
          if (!words.mayMeet(r) || !mayMatch(r, text()) || !rules_[r].find(text())) continue;
          evidence.push_back({rule.category, attributedRuleName(rule.name, source.name, attribution, gameScoped_),
                              source.name, DiagnosticsClassifier::compact(line)});
          break;
        }
      }
      // During the threaded reading the list holds one source's items; in the repeated reading it
      // also holds those of earlier sources, and the same test stops sooner.
      if (evidence.size() >= DiagnosticsClassifier::kReadEvidenceLimit) break;
    }
  }

 private:
  // A rule without prerequisites passes, as all_of is true for an empty list.
  bool mayMatch(std::size_t r, const icu::UnicodeString& text) {
    return std::all_of(prerequisites_[r].begin(), prerequisites_[r].end(), [&](Matcher& m) { return m.find(text); });
  }

  const Tables& tables_;
  const DiagnosticsRunAttribution* attribution_;
  const std::optional<DiagnosticsSessionWindow>& sessionWindow_;
  bool watchdogTimedOut_;
  bool gameScoped_;
  Matcher noise_;
  Matcher expectedMscoreeMiss_;
  std::vector<Matcher> rules_;
  std::vector<std::vector<Matcher>> prerequisites_;
};

}  // namespace

// A null attribution means the whole package is judged and not one run, and a null launchWatchdog
// means there is no launch to report on. With no sources and no timeout the answer is unknown with
// an empty list.
DiagnosticsClassification DiagnosticsClassifier::classify(const Tables& tables,
                                                          const std::vector<DiagnosticsLogSource>& sources,
                                                          const DiagnosticsRunAttribution* attribution,
                                                          const std::optional<DiagnosticsSessionWindow>& sessionWindow,
                                                          const DiagnosticsLaunchWatchdogFacts* launchWatchdog,
                                                          bool gameScoped) {
  std::vector<DiagnosticsEvidence> evidence;
  // Stands ahead of any log line and counts towards the read limit.
  if (auto timeout = launchTimeoutEvidence(launchWatchdog)) evidence.push_back(std::move(*timeout));
  const bool watchdogTimedOut = launchWatchdog && launchWatchdog->timedOutAt;
  const auto current = currentAttemptSources(sources);

  // The sources are read on a few threads at once, each into a list of its own, each
  // thread with its passes' matchers.
  std::mutex passesMutex;
  // Finished passes wait here for reuse, since making one means creating matchers for all rules.
  // There are never more than the number of sources read at once.
  std::vector<std::unique_ptr<SourcePass>> passes;
  const auto takePass = [&] {
    {
      // The lock covers only the list; a new pass is built after it is released, so threads do not
      // wait for each other's matchers.
      const std::lock_guard lock(passesMutex);
      if (!passes.empty()) {
        auto pass = std::move(passes.back());
        passes.pop_back();
        return pass;
      }
    }
    return std::make_unique<SourcePass>(tables, attribution, sessionWindow, watchdogTimedOut, gameScoped);
  };
  const auto givePass = [&](std::unique_ptr<SourcePass> pass) {
    const std::lock_guard lock(passesMutex);
    passes.push_back(std::move(pass));
  };
  // Sized beforehand, so each thread writes to an element of its own and needs no lock.
  std::vector<std::vector<DiagnosticsEvidence>> found(current.size());
  async::concurrentFor(current.size(), [&](std::size_t index) {
    auto pass = takePass();
    pass->run(*current[index], found[index]);
    givePass(std::move(pass));
  });
  // Joined in order, the lists are what one pass over all sources finds while the read
  // limit is out of reach. From the source that would reach it on, that pass decides,
  // since where it stops depends on what came before.
  for (std::size_t index = 0; index < current.size(); ++index) {
    // Were the limit 100, 60 held and 30 found would be joined. With 90 held and 10 found, the
    // source's own list is discarded and the source is read again straight into evidence.
    if (evidence.size() + found[index].size() < kReadEvidenceLimit) {
      std::move(found[index].begin(), found[index].end(), std::back_inserter(evidence));
      continue;
    }
    auto pass = takePass();
    for (; index < current.size(); ++index) pass->run(*current[index], evidence);
    break;
  }

  // Pointers into evidence, so the category must be settled before the list is moved into
  // reportedEvidence.
  std::vector<const DiagnosticsEvidence*> voting;
  // Without an attribution a crash line may belong to another program, so it takes no vote away.
  const bool runCrash = attribution && std::any_of(evidence.begin(), evidence.end(), [](const auto& item) {
                          return kRunCrashRules.contains(item.rule);
                        });
  for (const auto& item : evidence) {
    // For example, a failed Steam download beside a page fault of the run itself stays in the
    // evidence but does not make the answer networkFailure.
    if (runCrash && kVotesOnlyWithoutCrash.contains(item.rule)) continue;
    voting.push_back(&item);
  }
  DiagnosticsClassification result;
  result.primaryCategory = primaryCategory(voting);
  result.evidence = reportedEvidence(std::move(evidence), result.primaryCategory);
  return result;
}

}  // namespace kelmar::diagnostics
