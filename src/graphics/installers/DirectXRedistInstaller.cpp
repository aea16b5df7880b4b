/*
 * Finds out whether a Steam bottle needs the DirectX redistributable, runs its installer through
 * Wine, and keeps a small JSON record of the attempts. The install routine reads that record
 * first, finishes any clean-up it still asks for, then checks the game manifests, the DLLs and the
 * attempt count before launching. The record is written before the launch and updated after it, so
 * an interrupted run is noticed by the next call. The diagnostics snapshot uses the same DLL
 * probes and the same record, but changes nothing.
 */
#include "graphics/installers/DirectXRedistInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "library/KeyValues.h"
#include "library/PEImportAnalyzer.h"
#include "localization/L10n.h"
#include "steam/LingeringProcessCleanup.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::graphics::installers::DirectXRedistInstaller {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kLogOperation = "DirectX redist";
constexpr std::string_view kBuiltinMark = "Wine builtin DLL";
constexpr std::size_t kProbeReadBytes = 128;
constexpr std::size_t kProbeMinimumBytes = 80;
// A bottle's registry file is read whole, up to this.
constexpr std::uint64_t kRegistryReadLimit = std::uint64_t{256} << 20;

// Matching is exact and case-sensitive. An unknown name gives no value, which the decoders below
// turn into an error.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view raw) {
  for (const auto& [value, name] : table) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

// These names go into the encoded snapshot and are matched again on decoding, so renaming one
// makes snapshots encoded earlier fail to decode.
constexpr std::array<std::pair<DLLKind, std::string_view>, 4> kDLLKindNames = {
    {{DLLKind::native, "native"}, {DLLKind::builtin, "builtin"}, {DLLKind::missing, "missing"},
     {DLLKind::invalid, "invalid"}}};
constexpr std::array<std::pair<SteamMarker, std::string_view>, 4> kMarkerNames = {
    {{SteamMarker::unreadable, "unreadable"}, {SteamMarker::absent, "absent"}, {SteamMarker::zero, "zero"},
     {SteamMarker::set, "set"}}};

// An integer field that must be a JSON integer within T's range, as a strict decoder
// reads it.
template <class T>
std::optional<T> integerField(const json& object, const char* key, bool required) {
  // The JSON library's find returns end() on a value that is not an object, so without this test
  // an optional field looked up in an array would pass as merely absent.
  if (!object.is_object()) throw Json::DecodingError(std::string("expected an object holding \"") + key + "\"");
  const auto it = object.find(key);
  // An explicit null is treated like a missing key: an error for a required field, no value for an
  // optional one.
  if (it == object.end() || it->is_null()) {
    if (required) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
    return std::nullopt;
  }
  const auto bad = [&] { return Json::DecodingError(std::string("bad value for \"") + key + "\""); };
  if (auto value = Json::integerNumber<T>(*it)) return value;
  throw bad();
}

json kindsObject(const std::map<std::string, DLLKind>& kinds) {
  json object = json::object();
  for (const auto& [name, kind] : kinds) object[name] = std::string(rawValue(kind));
  return object;
}

std::map<std::string, DLLKind> decodeKinds(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  std::map<std::string, DLLKind> kinds;
  for (const auto& [name, value] : it->items()) {
    // One unknown or non-string kind rejects the whole map, so a decoded map has no silently
    // dropped entries.
    const auto kind = value.is_string() ? dllKindFromRawValue(value.get<std::string>()) : std::nullopt;
    if (!kind) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
    kinds.emplace(name, *kind);
  }
  return kinds;
}

// Gives one entry per probe name, including DLLs that are not there, which appear as missing. The
// machine is the one expected in that folder, so the same file can be judged differently in the
// two folders.
std::map<std::string, DLLKind> kinds(const Path& windowsFolder, std::string_view folder, std::uint16_t machine) {
  std::map<std::string, DLLKind> out;
  for (const auto name : probeDLLs) out[std::string(name)] = dllKind(windowsFolder / folder / name, machine);
  return out;
}

bool isReadableFile(const Path& url) {
  std::error_code error;
  if (!fs::is_regular_file(url, error)) return false;
  return ::access(url.c_str(), R_OK) == 0;
}

// The line ends the platform's line splitting knows; empty lines dropped.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  // Ends the current line at end and resumes at next. It moves both the line start and the scan
  // position, so a separator of several bytes is skipped whole; a line of length zero is not
  // stored.
  const auto cut = [&](std::size_t end, std::size_t next) {
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = next;
    i = next;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, i + 1);
    } else if (c == '\r') {
      // CR followed by LF is one line end, while a lone CR is one by itself. For example, a CR LF
      // LF b gives the two lines a and b.
      cut(i, (i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, i + 2);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, i + 3);
    } else {
      ++i;
    }
  }
  // Stores the last line when the text does not end in a separator.
  cut(text.size(), text.size());
  return lines;
}

// A base-16 number that fits in 32 bits, with the optional sign the platform's integer
// parsing accepts (a minus only before zero, for an unsigned number).
std::optional<std::uint32_t> hexUInt32(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus sign, and no minus for an
  // unsigned type.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: 00000001 gives 1, but 0x1 stops at the x and gives nothing, and
  // 100000000 is refused as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

// The shortest decimal form that reads back to the same double, always with a
// fractional part.
std::string shortestDecimal(double value) {
  char buffer[64];
  // Positional notation as the platform prints such numbers; exponents only for huge ones.
  const auto format = std::abs(value) < 1e16 ? std::chars_format::fixed : std::chars_format::general;
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // A whole number comes out without a point, so 1700000000 becomes 1700000000.0, while
  // 1700000000.5 stays as it is. This text becomes part of the file identity that is compared
  // between runs, so changing the format makes recorded identities differ.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// ---- Values ----

std::string_view rawValue(DLLKind kind) {
  for (const auto& [value, name] : kDLLKindNames) {
    if (value == kind) return name;
  }
  return "invalid";
}
std::optional<DLLKind> dllKindFromRawValue(std::string_view raw) { return fromRaw(kDLLKindNames, raw); }

std::string_view rawValue(SteamMarker marker) {
  for (const auto& [value, name] : kMarkerNames) {
    if (value == marker) return name;
  }
  return "absent";
}
std::optional<SteamMarker> steamMarkerFromRawValue(std::string_view raw) { return fromRaw(kMarkerNames, raw); }

json encode(const State& state) {
  json object = json::object();
  object["runtimeIdentity"] = state.runtimeIdentity;
  object["attempts"] = state.attempts;
  Json::setOptional(object, "lastExitCode", state.lastExitCode);
  Json::setOptional(object, "cleanupPending", state.cleanupPending);
  return object;
}

// The identity and the attempt count are required; the exit code and the clean-up flag may be
// missing or null. A record without the flag is later treated as having no clean-up pending.
State decodeState(const json& object) {
  State state;
  state.runtimeIdentity = Json::required<std::string>(object, "runtimeIdentity");
  if (!object.at("runtimeIdentity").is_string()) throw Json::DecodingError("bad value for \"runtimeIdentity\"");
  state.attempts = *integerField<std::int64_t>(object, "attempts", true);
  state.lastExitCode = integerField<std::int32_t>(object, "lastExitCode", false);
  const auto pending = object.find("cleanupPending");
  if (pending != object.end() && !pending->is_null()) {
    if (!pending->is_boolean()) throw Json::DecodingError("bad value for \"cleanupPending\"");
    state.cleanupPending = pending->get<bool>();
  }
  return state;
}

std::optional<State> readState(const Path& url) {
  // The record lies in the bottle: read without blocking, within a bound far above it.
  constexpr std::uint64_t kStateLimit = 64 * 1024;
  const auto bytes = readOutsideFile(url, kStateLimit);
  if (!bytes) return std::nullopt;
  // A damaged record is treated like none at all, so the installation logic then counts from a
  // first attempt again.
  try {
    return decodeState(Json::parse(*bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Failure is returned, not thrown, so the caller can choose: the install routine refuses to launch
// if the write before the launch fails, but carries on when a later one does.
bool write(const State& state, const Path& url) {
  try {
    AtomicFile::write(url, Json::write(encode(state), {.style = Json::Style::compact}));
    return true;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Record DirectX redist attempt", error);
    return false;
  }
}

Path stateURL(const Path& steamPrefixURL) { return steamPrefixURL / stateRelativePath; }

// A single DLL that is builtin, missing or invalid in either folder is enough for false. Two empty
// maps would give true, so the answer has meaning only once the maps have been filled by the
// probes.
bool Status::isInstalled() const {
  for (const auto* folder : {&system32, &syswow64}) {
    for (const auto& [name, kind] : *folder) {
      if (kind != DLLKind::native) return false;
    }
  }
  return true;
}

json encode(const DiagnosticsSnapshot& snapshot) {
  json object = json::object();
  object["installerPresent"] = snapshot.installerPresent;
  object["steamMarker"] = std::string(rawValue(snapshot.steamMarker));
  object["system32"] = kindsObject(snapshot.system32);
  object["syswow64"] = kindsObject(snapshot.syswow64);
  Json::setOptional(object, "kelmarAttempts", snapshot.kelmarAttempts);
  Json::setOptional(object, "kelmarLastExitCode", snapshot.kelmarLastExitCode);
  return object;
}

DiagnosticsSnapshot decodeDiagnosticsSnapshot(const json& object) {
  DiagnosticsSnapshot snapshot;
  // The end iterator stands in for a value that is not an object. The test below compares with it
  // before dereferencing, so the order of its conditions matters.
  const auto present = object.is_object() ? object.find("installerPresent") : object.end();
  if (!object.is_object() || present == object.end() || !present->is_boolean()) {
    throw Json::DecodingError("missing key \"installerPresent\"");
  }
  snapshot.installerPresent = present->get<bool>();
  const auto marker = object.find("steamMarker");
  const auto markerValue = (marker != object.end() && marker->is_string())
                               ? steamMarkerFromRawValue(marker->get<std::string>())
                               : std::nullopt;
  // Covers a missing key, a value that is not a string and an unknown name alike.
  if (!markerValue) throw Json::DecodingError("bad value for \"steamMarker\"");
  snapshot.steamMarker = *markerValue;
  snapshot.system32 = decodeKinds(object, "system32");
  snapshot.syswow64 = decodeKinds(object, "syswow64");
  snapshot.kelmarAttempts = integerField<std::int64_t>(object, "kelmarAttempts", false);
  snapshot.kelmarLastExitCode = integerField<std::int32_t>(object, "kelmarLastExitCode", false);
  return snapshot;
}

// ---- Probes ----

std::optional<Path> installerURL(const std::vector<Path>& libraryURLs) {
  // The order of the libraries decides: the first one holding a readable installer wins.
  for (const auto& library : libraryURLs) {
    const Path candidate = library / installerRelativePath;
    if (isReadableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// Without a list, all libraries of the bottle are looked up. A given list is used as it stands, so
// an empty one skips the installer search and leaves only the DLL probes, which is what the check
// after an installer run wants.
Status status(const Path& steamPrefixURL, const std::optional<std::vector<Path>>& libraryURLs) {
  const Path windowsFolder = steamPrefixURL / "drive_c/windows";
  const std::vector<Path> libraries =
      libraryURLs ? *libraryURLs : library::SteamLibraryInventoryScanner::allLibraryURLs(steamPrefixURL);
  Status result;
  if (const auto installer = installerURL(libraries)) result.installerPath = installer->string();
  result.system32 = kinds(windowsFolder, "system32", kMachineAMD64);
  result.syswow64 = kinds(windowsFolder, "syswow64", kMachineI386);
  return result;
}

// The tests go from coarse to fine: no file is missing, a wrong or unreadable PE machine is
// invalid, and only then does the file's head separate Wine's own DLLs from native ones. A 32-bit
// DLL in system32 is therefore invalid, even though it is native code.
DLLKind dllKind(const Path& url, std::uint16_t machine) {
  std::error_code error;
  if (!fs::exists(url, error)) return DLLKind::missing;
  const auto found = library::PEImportAnalyzer::validatedMachine(url);
  if (!found || *found != machine) return DLLKind::invalid;
  // A bottle's DLL, read without blocking and only as far as the mark can lie.
  const auto head = readOutsideFileHead(url, kProbeReadBytes);
  // A file too short to judge is called invalid; otherwise the absence of the mark would make it
  // pass as native.
  if (!head || head->size() < kProbeMinimumBytes) return DLLKind::invalid;
  return head->find(kBuiltinMark) != std::string::npos ? DLLKind::builtin : DLLKind::native;
}

// Lines are lowercased before comparing, so the section and value prefixes must be lower case
// themselves or nothing matches.
SteamMarker steamMarker(std::string_view systemRegistry) {
  bool inside = false;
  for (const auto rawLine : nonEmptyLines(systemRegistry)) {
    const std::string line = Text::lowercased(rawLine);
    if (line.starts_with('[')) {
      // The next section header after the matching one ends the search, so a value of the same
      // name in a later section is not picked up.
      if (inside) break;
      inside = line.starts_with(steamMarkerSection);
      continue;
    }
    if (!inside || !line.starts_with(steamMarkerValuePrefix)) continue;
    const auto value = hexUInt32(std::string_view(line).substr(steamMarkerValuePrefix.size()));
    // After the prefix, 00000001 gives set and 00000000 gives zero. Text that is not a 32-bit hex
    // number is passed over, and if nothing else in the section fits, the result is absent.
    if (value) return *value != 0 ? SteamMarker::set : SteamMarker::zero;
  }
  return SteamMarker::absent;
}

DiagnosticsSnapshot diagnosticsSnapshot(const Path& steamPrefixURL) {
  const Status current = status(steamPrefixURL, std::nullopt);
  DiagnosticsSnapshot snapshot;
  snapshot.installerPresent = current.installerPath.has_value();
  snapshot.system32 = current.system32;
  snapshot.syswow64 = current.syswow64;
  try {
    const auto text = readOutsideFile(steamPrefixURL / "system.reg", kRegistryReadLimit);
    // A registry file that cannot be read or is not valid UTF-8 is kept apart from one that was
    // read and lacks the marker.
    snapshot.steamMarker = text && Text::isValidUTF8(*text) ? steamMarker(*text) : SteamMarker::unreadable;
  } catch (const std::exception&) {
    snapshot.steamMarker = SteamMarker::unreadable;
  }
  // Without a usable record both fields stay unset, which differs from a record with zero
  // attempts.
  if (const auto record = readState(stateURL(steamPrefixURL))) {
    snapshot.kelmarAttempts = record->attempts;
    snapshot.kelmarLastExitCode = record->lastExitCode;
  }
  return snapshot;
}

// ---- Helpers of the installation ----

std::string windowsPath(const Path& url, const Path& steamPrefixURL) {
  const std::string drive = library::standardizedPath(steamPrefixURL / "drive_c").string();
  const std::string path = library::standardizedPath(url).string();
  std::string result;
  // The slash after the prefix is needed so that a sibling such as drive_c2 is not taken for the C
  // drive. With the bottle at /b, /b/drive_c/Games/a.exe becomes C:\Games\a.exe, and /mnt/a.exe
  // becomes Z:\mnt\a.exe, Z: being Wine's usual name for the Unix root.
  if (path.size() > drive.size() && path.starts_with(drive) && path[drive.size()] == '/') {
    result = "C:" + path.substr(drive.size());
  } else {
    result = "Z:" + path;
  }
  for (auto& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

// Joins path, size and modification time, as in /w/wine|1234|1700000000.0, so replacing the Wine
// binary in place normally changes the result too. If the file cannot be examined, the last two
// parts are -1 and -1.0.
std::string fileIdentity(const Path& url) {
  struct stat info {};
  std::string size = "-1";
  std::string modified = "-1.0";
  // The attributes of the item itself: a link is not followed.
  if (::lstat(url.c_str(), &info) == 0) {
    size = std::to_string(static_cast<std::int64_t>(info.st_size));
    modified = shortestDecimal(static_cast<double>(info.st_mtim.tv_sec) +
                               static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
  }
  return url.string() + "|" + size + "|" + modified;
}

// Refuses the installation if a file bearing one of the package's name prefixes is a symlink in
// either system folder, since writing through a link can change a file elsewhere. A folder that
// does not exist passes, as it holds no links.
bool packageTargetsAreSafe(const Path& bottleURL) {
  for (const std::string_view folderName : {"system32", "syswow64"}) {
    const Path folder = bottleURL / "drive_c/windows" / folderName;
    std::error_code error;
    if (!fs::exists(folder, error)) continue;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, error);
    // The entries are collected before any is judged, so a listing that fails halfway refuses the
    // installation instead of passing on a partial view.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
    if (error) {
      core::KelmarLog::info(kLogOperation, "Skipped: cannot list " + std::string(folderName) + ": " + error.message());
      return false;
    }
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      // Windows file names ignore case, so the name is lowercased before it is compared with the
      // prefixes.
      const std::string lower = Text::lowercased(name);
      bool matches = false;
      for (const auto prefix : packageFilePrefixes) matches = matches || lower.starts_with(prefix);
      if (!matches) continue;
      std::error_code linkError;
      if (entry.is_symlink(linkError)) {
        core::KelmarLog::info(kLogOperation,
                              "Skipped: " + std::string(folderName) + "/" + name + " is a symlink");
        return false;
      }
    }
  }
  return true;
}

// ---- Installation ----

InstallationError::InstallationError(Case c) : Error(domain, static_cast<long>(c)), case_(c) {}

InstallationError InstallationError::processesNotStopped() { return InstallationError(Case::processesNotStopped); }

std::string InstallationError::description() const {
  return L10n::tr("Kelmar could not confirm that DirectX installation has stopped. Steam was not started. Please try again.");
}

// Looks for the quoted id inside the first SharedDepots block of a manifest. The block is taken to
// end at the first closing brace, so it has to be flat.
bool dependsOnRedist(std::string_view manifestText) {
  // The platform's regular expressions are ICU's: \s is Unicode white space.
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\"SharedDepots\"\\s*\\{[^}]*\\}"), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }());
  // If the pattern could not be compiled, no game counts as dependent and nothing is installed.
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(manifestText.data(), static_cast<int32_t>(manifestText.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return false;
  const icu::UnicodeString match = matcher->group(status);
  if (U_FAILURE(status)) return false;
  // The quotes are part of the search, so a longer number that contains these digits does not
  // match.
  return match.indexOf(icu::UnicodeString::fromUTF8("\"228990\"")) >= 0;
}

// Needs a dependent game, an installer on disk and at least one probe DLL that is not native. The
// attempt limit applies per Wine binary: a record at the limit blocks the same identity, while a
// different one may try again.
bool shouldInstall(bool hasDependentGame, const Status& status, const std::optional<State>& state,
                   const std::string& runtimeIdentity) {
  if (!hasDependentGame || !status.installerPath || status.isInstalled()) return false;
  return !state || state->runtimeIdentity != runtimeIdentity || state->attempts < kMaximumAttempts;
}

namespace {

// Uses an injected function where one is set and the real call otherwise. It holds the seams by
// reference, so they must outlive it.
struct Defaults {
  explicit Defaults(const InstallSeams& seams) : seams(seams) {}
  const InstallSeams& seams;

  std::int32_t runMaintenance(const std::string& bottle, const std::vector<std::string>& arguments,
                              const core::WineRuntimeLocating& runtime, double timeLimit, std::stop_token stop) const {
    if (seams.runMaintenance) return seams.runMaintenance(bottle, arguments, runtime, timeLimit, stop);
    return core::WineRunner::runMaintenance(bottle, arguments, runtime, timeLimit, {}, stop);
  }
  std::int32_t shutdown(const std::string& bottle, const core::WineRuntimeLocating& runtime) const {
    if (seams.shutdown) return seams.shutdown(bottle, runtime);
    return core::WineRunner::shutdown(bottle, runtime, kShutdownTimeLimitSeconds);
  }
  bool cleanup(const Path& bottleURL) const {
    if (seams.cleanup) return seams.cleanup(bottleURL);
    // The baseline runtime's default root; the baseline library sits above this one.
    const Path runtimeRoot = core::AppPaths::runtimeDir() / "steam-baseline";
    return steam::SteamBaselineProcessCleanup::terminateLingeringSteamProcesses(runtimeRoot, bottleURL);
  }
};

// The text is replaced even when it turns out not to be UTF-8, so a caller must not use it after a
// false result.
bool readText(const Path& url, std::string& text) {
  auto read = readOutsideFile(url, library::KeyValues::kMaximumInputBytes);
  if (!read) return false;
  text = std::move(*read);
  return Text::isValidUTF8(text);
}

}  // namespace

// Returns quietly when there is nothing to do and also when the installer merely fails, so the
// launch can go on. It throws when processes could not be confirmed stopped, or when the caller
// cancelled.
void installIfNeeded(const std::string& bottle, const Path& bottleURL,
                     const std::vector<library::SteamInstalledGame>& inventory,
                     const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop, const InstallSeams& seams) {
  const Defaults run(seams);
  const Path recordURL = stateURL(bottleURL);

  // Runs without the caller's stop token: a cancelled launch still waits for the stop
  // and clean-up, and reports its cancellation only afterwards.
  const auto confirmInstallationStopped = [&]() -> bool {
    // A failed shutdown is logged and does not decide anything; the result rests on the clean-up
    // alone, which runs in either case.
    try {
      (void)run.shutdown(bottle, runtimeLocator);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Stop DirectX installation", error);
    }
    bool stopped = false;
    try {
      stopped = run.cleanup(bottleURL);
    } catch (const std::exception& error) {
      // The clean-up never throws; an injected one that does confirms nothing.
      core::KelmarLog::failure("Stop DirectX installation", error);
    }
    core::KelmarLog::info(kLogOperation,
                          std::string("Installation processes confirmed stopped=") + (stopped ? "true" : "false"));
    return stopped;
  };

  async::throwIfCancelled(stop);
  std::optional<State> record = readState(recordURL);

  // The flag is still set when an earlier call ended between its launch and its confirmed stop.
  // This comes before every other check, so leftover processes are dealt with even if no
  // installation is needed now.
  if (record && record->cleanupPending.value_or(false)) {
    if (!confirmInstallationStopped()) throw InstallationError::processesNotStopped();
    // Stored at once, because several of the returns below write no record and would leave the
    // flag set.
    record->cleanupPending = false;
    (void)write(*record, recordURL);
    async::throwIfCancelled(stop);
  }

  bool hasDependentGame = false;
  for (const auto& game : inventory) {
    // Games that are not fully installed, and manifests that cannot be read, do not count as
    // dependent. One dependent game is enough, so the loop stops there.
    if (!game.isFullyInstalled()) continue;
    std::string text;
    if (!readText(game.manifestURL, text)) continue;
    if (dependsOnRedist(text)) {
      hasDependentGame = true;
      break;
    }
  }
  // Comes before the status probe, which would otherwise search the libraries and open DLLs for
  // nothing.
  if (!hasDependentGame) return;

  const Status current = status(bottleURL, std::nullopt);
  std::string identity;
  try {
    identity = fileIdentity(runtimeLocator.wineBinary());
  } catch (const std::exception&) {
    return;
  }
  if (!shouldInstall(hasDependentGame, current, record, identity)) return;
  if (!packageTargetsAreSafe(bottleURL)) return;

  // With 1 attempt recorded for this Wine binary the new count is 2; with another binary, or no
  // record, it is 1.
  const std::int64_t attempts = (record && record->runtimeIdentity == identity) ? record->attempts + 1 : 1;
  // Written before the launch with the clean-up flag set, so a crash during the run still leaves
  // the attempt counted and the clean-up owed. If this cannot be stored, the installer is not
  // started, as its attempts could not be limited.
  if (!write(State{identity, attempts, std::nullopt, true}, recordURL)) {
    core::KelmarLog::info(kLogOperation, "Skipped: could not record the attempt");
    return;
  }

  const std::vector<std::string> arguments = {windowsPath(Path(*current.installerPath), bottleURL),
                                              std::string(kInstallerSilentArgument)};
  // Stays empty when the run throws, which separates a run without a result from one with a
  // nonzero exit code.
  std::optional<std::int32_t> code;
  bool runCancelled = false;
  try {
    code = run.runMaintenance(bottle, arguments, runtimeLocator, kInstallerTimeLimitSeconds, stop);
  } catch (const std::exception& error) {
    core::KelmarLog::failure(kLogOperation, error);
    // Has to be asked inside the handler, where the current exception still exists. It is
    // remembered and not rethrown here, so that the stop below happens first.
    runCancelled = async::isCancellation(std::current_exception());
  }

  if (code) {
    (void)write(State{identity, attempts, code, true}, recordURL);
    // Probed for the log line only; the exit code decides what happens next. The empty library
    // list skips the search for the installer.
    const bool installed = status(bottleURL, std::vector<Path>{}).isInstalled();
    core::KelmarLog::info(kLogOperation, "DXSETUP exited " + std::to_string(*code) +
                                             ", installed=" + (installed ? "true" : "false") + ", attempt " +
                                             std::to_string(attempts));
    // A zero exit without cancellation needs no forced stop, so the flag is cleared and the call
    // ends here. A nonzero code, or a cancellation by now, goes on to the stop below.
    if (*code == 0 && !stop.stop_requested()) {
      (void)write(State{identity, attempts, 0, false}, recordURL);
      // Reports a cancellation that arrived after the test above.
      async::throwIfCancelled(stop);
      return;
    }
  }

  // If the stop is not confirmed, the stored record keeps its clean-up flag, and the next call
  // begins by trying again.
  if (!confirmInstallationStopped()) throw InstallationError::processesNotStopped();
  (void)write(State{identity, attempts, code, false}, recordURL);
  async::throwIfCancelled(stop);
  // Passes on a cancellation that the run itself reported although the caller's token was not
  // triggered. Any other failure of the run has been logged and ends here without an exception.
  if (runCancelled) throw CancellationError();
}

}  // namespace kelmar::graphics::installers::DirectXRedistInstaller
