/*
 * Turns text from inside the bottle into checked values and refuses whatever does not fit. The
 * body parsers take a session token and nonce from the caller and give back a result only when
 * every line passes, so no half-read request leaves them. A parsed request is then passed to the
 * command check, which reuses the managed-switch test and the command-line splitter before it
 * looks at the disk. The launch-option builder applies the same switch test to a user's options.
 * Apart from the runtime capability cache, which one mutex guards, and the compiled switch
 * pattern, nothing is kept between calls.
 */
#include "nwjs/NWJSRuntimeLaunchWrapper.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/DecimalParsing.h"
#include "base/Text.h"
#include "launch/D3D12On7Guard.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/InputSourceRecipeLaunchOptions.h"
#include "library/PEImportAnalyzer.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

namespace fs = std::filesystem;

namespace {

using Failure = launch::InputSourceLaunchWrapper::Failure;

// The switches the managed runtime's own command line carries; a user's copy would
// override the profile, log or app the launch is checked against. The runtime, a
// Chromium build for Windows, takes "--", "-" and "/" alike as a switch's prefix.
constexpr const char* kManagedSwitchPattern =
    R"((?:^|[\s"])(?:(?:--|-|/)(?:nwapp|user-data-dir|log-file|type|in-process-gpu|disable-features|enable-features|kelmar-[^\s=]*))(?:=|[\s"]|$))";

// Answers true whenever the test itself cannot be carried out, so callers may read false as
// "searched and not found". The name must end where the pattern ends: "/TYPE=x" matches, while
// "--typed" does not, because "d" is no terminator.
bool namesManagedSwitch(std::string_view options) {
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kManagedSwitchPattern), UREGEX_CASE_INSENSITIVE, status));
    // The pattern is compiled once per process. A failed compilation is kept as null too, so every
    // later call then refuses.
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }());
  if (!pattern) return true;  // refuse rather than pass options unchecked
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(options.data(), options.size()));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return true;
  const bool found = matcher->find(status);
  return U_FAILURE(status) || found;
}

// The wrapper writes its numbers as plain decimals; "+" is read, and "-0" reads as zero.
constexpr DecimalSigns kRequestSigns{.leadingPlus = true, .negativeZero = true};

// Counts lead bytes and skips continuation bytes. A lead byte from 0xF0 up starts a four-byte
// character, which takes a surrogate pair: C3 A9 counts 1, F0 9F 98 80 counts 2. The count is
// right only for valid UTF-8, so the caller checks that first.
std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Both resolved as far as they exist; an error counts as different.
bool sameFolder(const fs::path& a, const fs::path& b) {
  // Two error codes, because a successful second call would clear the error of the first.
  std::error_code ea;
  std::error_code eb;
  const fs::path ra = fs::canonical(a, ea);
  const fs::path rb = fs::canonical(b, eb);
  return !ea && !eb && ra.string() == rb.string();
}

// Follows links, so a link whose target is gone counts as absent, and so does a path that cannot
// be read.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

}  // namespace

fs::path directory(const fs::path& prefix) {
  return launch::InputSourceLaunchWrapper::directory(prefix) / std::string(kRequestsFolder);
}

void requireDirectory(const fs::path& folder, const fs::path& prefix) {
  const fs::path root = launch::InputSourceLaunchWrapper::directory(prefix);
  launch::InputSourceLaunchWrapper::requireLocalDirectory(root, prefix);
  if (folder.lexically_normal() != directory(prefix).lexically_normal()) throw Failure::unsafePath();
  // The weak form accepts a folder that does not exist yet, so a missing folder gets past this
  // comparison and is reported below as missing, not as unsafe. A link leading elsewhere resolves
  // to another path and fails here.
  std::error_code error;
  const fs::path resolvedFolder = fs::weakly_canonical(folder, error);
  if (error) throw Failure::unsafePath();
  const fs::path resolvedRoot = fs::weakly_canonical(root, error);
  if (error || resolvedFolder != resolvedRoot / std::string(kRequestsFolder)) throw Failure::unsafePath();
  // Looks at the folder entry itself without following a link. A missing entry is returned as a
  // status here, not thrown, hence the explicit throw that follows.
  const fs::file_status status = fs::symlink_status(folder);  // a read error passes on
  if (status.type() == fs::file_type::not_found) {
    throw fs::filesystem_error("requireDirectory", folder, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (fs::is_symlink(status) || !fs::is_directory(status)) throw Failure::unsafePath();
}

std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token) {
  if (body.size() > kMaximumBodyBytes || !launch::InputSourceLaunchWrapper::validNonce(nonce)) return std::nullopt;
  // The line feed that ends the last line leaves an empty final part, so 7 lines give 8 parts and
  // 8 lines give 9. The check for an empty last part is what demands that final line feed.
  const auto parts = launch::InputSourceLaunchWrapper::bodyLines(body);
  bool automatic = false;
  if (parts.size() == 9) {
    if (parts[7] != "automatic") return std::nullopt;
    automatic = true;
  } else if (parts.size() != 8) {
    return std::nullopt;
  }
  if (!parts.back().empty()) return std::nullopt;
  if (parts[0] != token || parts[2] != nonce) return std::nullopt;
  const auto appID = parseUnsignedDecimal(parts[1], kRequestSigns);
  const auto accountID = parseUnsignedDecimal(parts[3], kRequestSigns);
  const auto activeAccountID = parseUnsignedDecimal(parts[4], kRequestSigns);
  if (!appID || *appID == 0) return std::nullopt;
  // The account must be nonzero, while the active account below may be 0. The upper bound on the
  // active account keeps its cast to 32 bits lossless.
  if (!accountID || *accountID == 0 || *accountID > 0xFFFFFFFFULL) return std::nullopt;
  if (!activeAccountID || *activeAccountID > 0xFFFFFFFFULL) return std::nullopt;
  if (parts[5].empty() || parts[6].empty()) return std::nullopt;
  if (body.find('\r') != std::string_view::npos || body.find('\0') != std::string_view::npos) return std::nullopt;
  // The reader reads bodies as UTF-8; a parse of other bytes must not slip past it.
  if (!Text::isValidUTF8(body)) return std::nullopt;
  // Must stay after the UTF-8 check, on which the unit count relies.
  if (utf16Units(parts[5]) > kMaximumPathUnits || utf16Units(parts[6]) > kMaximumPathUnits) return std::nullopt;
  return Request{*appID,
                 *accountID,
                 static_cast<std::uint32_t>(*activeAccountID),
                 std::string(nonce),
                 std::string(parts[5]),
                 std::string(parts[6]),
                 automatic};
}

// Weaker than request(): a body with app ID 0 or an empty command can pass here and still yield no
// request there. A true result therefore vouches for none of the other fields.
bool authenticatedAutomaticRequest(std::string_view body, std::string_view nonce, std::string_view token) {
  if (body.size() > kMaximumBodyBytes || !launch::InputSourceLaunchWrapper::validNonce(nonce)) return false;
  const auto parts = launch::InputSourceLaunchWrapper::bodyLines(body);
  return parts.size() == 9 && parts[0] == token && parts[2] == nonce && parts[7] == "automatic" && parts[8].empty();
}

std::optional<Completion> completion(std::string_view body, std::string_view token, std::string_view nonce) {
  // The limit itself is excluded, unlike the request body's: 159 bytes pass, 160 do not.
  if (body.size() >= kCompletionLimitBytes) return std::nullopt;
  const auto parts = launch::InputSourceLaunchWrapper::bodyLines(body);
  if (parts.size() != 5 || !parts[4].empty()) return std::nullopt;
  if (parts[0] != token || parts[1] != nonce) return std::nullopt;
  bool started = false;
  if (parts[2] == "child_exit") {
    started = true;
  } else if (parts[2] != "launch_failed") {
    return std::nullopt;
  }
  const auto code = parseUnsignedDecimal(parts[3], kRequestSigns);
  // Exit codes use the full unsigned 32-bit range: 4294967295 is accepted, 4294967296 is not.
  if (!code || *code > 0xFFFFFFFFULL) return std::nullopt;
  return Completion{started, static_cast<std::uint32_t>(*code)};
}

bool acceptsArguments(std::string_view text) { return !namesManagedSwitch(text); }

std::string launchOptions(std::uint64_t appID, std::uint64_t accountID, const std::optional<std::string>& arguments) {
  if (accountID == 0 || accountID > 4294967295ULL) throw Failure::invalidArguments();
  if (!launch::InputSourceRecipeLaunchOptions::accepts(arguments)) throw Failure::invalidArguments();
  if (!acceptsArguments(arguments.value_or(""))) throw Failure::invalidArguments();
  std::string line = launch::InputSourceLaunchWrapper::launchOptions(appID, arguments);
  // The rewrite depends on the exact spacing of the input-source wrapper's line; where this text
  // does not occur, the line comes back unchanged. For app 480 and account 7, " --appid 480 -- "
  // becomes " --runtime nwjs --appid 480 --account 7 -- ".
  const std::string plain = " --appid " + std::to_string(appID) + " -- ";
  const std::string nwjs =
      " --runtime nwjs --appid " + std::to_string(appID) + " --account " + std::to_string(accountID) + " -- ";
  // The search resumes behind the inserted text, so a replacement is not scanned again.
  for (std::size_t at = line.find(plain); at != std::string::npos; at = line.find(plain, at + nwjs.size())) {
    line.replace(at, plain.size(), nwjs);
  }
  return line;
}

std::optional<std::string> executable(std::string_view command) {
  std::size_t begin = 0;
  std::size_t end = command.size();
  while (begin < end && (command[begin] == ' ' || command[begin] == '\t')) ++begin;
  while (end > begin && (command[end - 1] == ' ' || command[end - 1] == '\t')) --end;
  const std::string_view text = command.substr(begin, end - begin);
  // For "C:\a b\g.exe" -x the result is C:\a b\g.exe. A missing closing quote, or text directly
  // after it as in "a"b, gives nothing. An empty pair of quotes gives an empty string, not an
  // absent one.
  if (!text.empty() && text.front() == '"') {
    const std::size_t closing = text.find('"', 1);
    if (closing == std::string_view::npos) return std::nullopt;
    if (closing + 1 < text.size() && !isWhiteSpace(text[closing + 1])) return std::nullopt;
    return std::string(text.substr(1, closing - 1));
  }
  // The trimming above removed blanks and tabs only, so a leading line feed or similar is skipped
  // here.
  std::size_t start = 0;
  while (start < text.size() && isWhiteSpace(text[start])) ++start;
  if (start == text.size()) return std::nullopt;
  std::size_t stop = start;
  while (stop < text.size() && !isWhiteSpace(text[stop])) ++stop;
  return std::string(text.substr(start, stop - start));
}

// The text checks come first, then existence and folder checks, and the image is parsed only once
// the file is known to be a regular one in the right place.
bool validateCommand(const Request& request, const fs::path& gameRoot, const std::optional<fs::path>& installRoot,
                     const fs::path& prefix) {
  try {
    if (!acceptsArguments(request.command)) return false;
    const auto program = executable(request.command);
    if (!program) return false;
    const auto programURL = NWJSRuntimeProfile::hostURL(*program, prefix, gameRoot);
    if (!programURL || !present(*programURL)) return false;
    const auto workingURL = NWJSRuntimeProfile::hostURL(request.workingDirectory, prefix, installRoot.value_or(gameRoot));
    if (!workingURL || !present(*workingURL)) return false;
    if (!sameFolder(*workingURL, gameRoot) && !(installRoot && sameFolder(*workingURL, *installRoot))) return false;
    // The parent must be the game root itself, so a program in a subfolder is refused.
    if (!sameFolder(programURL->parent_path(), gameRoot)) return false;
    if (Text::asciiLowercased(programURL->extension().string()) != ".exe") return false;
    std::error_code error;
    // The existence test above follows links, so a linked program is only caught here.
    const fs::file_status status = fs::symlink_status(*programURL, error);
    if (error || fs::is_symlink(status) || !fs::is_regular_file(status)) return false;
    const library::PEImportAnalysis analysis = library::PEImportAnalyzer::analyze(*programURL);
    if (!analysis.isPE || analysis.machine != library::PEImportAnalyzer::kMachineAMD64 || analysis.isPE32Plus != true) {
      return false;
    }
    return std::any_of(analysis.imports.begin(), analysis.imports.end(),
                       [](const auto& dll) { return Text::equalIgnoringASCIICase(dll.name, "nw_elf.dll"); });
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The answer holds only for the two library fingerprints stored with it, in the order the lookup
// builds them.
struct Capability {
  std::vector<std::string> stamp;
  bool supported = false;
};

std::mutex& capabilityLock() {
  static std::mutex lock;
  return lock;
}

// Allocated once and never destroyed, so it stays usable during process exit. Callers must hold
// capabilityLock().
std::map<std::string, Capability>& capabilityCache() {
  static std::map<std::string, Capability>& cache = *new std::map<std::string, Capability>();
  return cache;
}

// Read and written under capabilityLock().
std::size_t capabilitySearches = 0;

// Path, file number, size and modification time; "-" for an attribute that cannot be read.
std::string fingerprint(const fs::path& library) {
  // Resolving links first means that pointing a link at another file changes the fingerprint. A
  // missing library has a stable fingerprint as well, so an answer found without it is kept until
  // the file appears.
  std::error_code error;
  fs::path resolved = fs::canonical(library, error);
  if (error) resolved = library.lexically_normal();
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return resolved.string() + "|-|-|-";
  return resolved.string() + "|" + std::to_string(info.st_ino) + "|" + std::to_string(info.st_size) + "|" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

bool supportsAutomaticLaunch(const fs::path& wineBinaryURL) {
  const fs::path root = wineBinaryURL.parent_path().parent_path();
  // Held across the search too, so two callers asking about one runtime do not both search it.
  std::lock_guard guard(capabilityLock());
  // Taken before the search: if a library changes while it is being searched, the stored stamp is
  // the old one and the next call searches again.
  std::vector<std::string> stamp;
  for (const char* arch : {"i386-windows", "x86_64-windows"}) {
    stamp.push_back(fingerprint(root / "lib" / "wine" / arch / "kernelbase.dll"));
  }
  // Normalized as text only, so the same runtime reached through a link has an entry of its own.
  const std::string key = wineBinaryURL.lexically_normal().string();
  auto& cache = capabilityCache();
  if (const auto found = cache.find(key); found != cache.end() && found->second.stamp == stamp) {
    return found->second.supported;
  }
  ++capabilitySearches;
  const bool supported = launch::D3D12On7Guard::supports(wineBinaryURL, kAutomaticLaunchMarker);
  cache[key] = Capability{std::move(stamp), supported};
  return supported;
}

// Waits for a search in progress, since that holds the same lock.
std::size_t capabilitySearchCount() {
  std::lock_guard guard(capabilityLock());
  return capabilitySearches;
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
