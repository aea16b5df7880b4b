/*
 * Turns a package folder into the sorted list of redacted files to send. uploadFiles walks the
 * folder, admits files by their relative path, then reads, redacts and bounds each one while it
 * tallies the replacements made. After the walk that tally is merged into the listed summary and
 * manifest, which has to wait because either may be met before the last file is redacted. Sorting
 * and the checks on the number of files come last.
 */
#include "diagnostics/DiagnosticsUploadPackageReader.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "base/CocoaErrorCodes.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/DiagnosticsSensitiveKeys.h"

namespace kelmar::diagnostics::DiagnosticsUploadPackageReader {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the platform reports for a file that is not text of the expected encoding.
constexpr long kCocoaFileReadInapplicableStringEncoding = 261;

// The set is allocated once and never freed, so it stays usable while other statics are destroyed.
// std::less<> allows a lookup by string_view without building a string.
const std::set<std::string, std::less<>>& allowedExactPaths() {
  static const std::set<std::string, std::less<>>& paths = *new std::set<std::string, std::less<>>{
      "manifest.json", "runtime.json", "steam-session.json", "classification.json", "redaction.json",
      "compatibility-run.json", "backend-plan.json", "graphics-managed.json", "recipe-catalog.json",
      "environment-rebuild.json", "README.txt", "smoke/latest-result.redacted.json",
      "runtime/runtime-manifest.redacted.json"};
  return paths;
}

// Log names are what the package builder writes: letters, marks and digits of any script
// (a decomposed accent or a Devanagari vowel sign is a mark), ".", "_" and "-", and the
// extension hint in any case.
constexpr const char16_t* kLogsPattern =
    u"^logs/(kelmar|steam|games)/[\\p{L}\\p{M}\\p{N}._-]+\\.redacted\\.(?i:log|txt|json)$";
constexpr const char16_t* kCrashPattern = u"^crash/[A-Za-z0-9._-]+\\.redacted\\.json$";

// Compiled patterns are cached by the pointer's address, not by the pattern's text, so callers
// must pass long-lived constants such as kLogsPattern. The lock covers the cache only: a compiled
// pattern is immutable, and each call matches with a matcher of its own. Any ICU failure answers
// false, which leaves the path out of the upload.
bool matchesWhole(const char16_t* pattern, std::string_view text) {
  static std::mutex mutex;
  static auto& compiled = *new std::map<const char16_t*, std::unique_ptr<icu::RegexPattern>>();
  const icu::RegexPattern* regex = nullptr;
  {
    std::lock_guard lock(mutex);
    auto& slot = compiled[pattern];
    if (!slot) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      slot.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
      if (U_FAILURE(status)) slot.reset();
    }
    regex = slot.get();
  }
  if (!regex) return false;
  UErrorCode status = U_ZERO_ERROR;
  // Malformed UTF-8 becomes U+FFFD, which is no letter, mark or digit, so such a name matches
  // neither pattern. The matcher refers to this string rather than copying it, so the string must
  // outlive it.
  const auto unicodeText = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(unicodeText, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->matches(status);
  return U_SUCCESS(status) && found;
}

// Both paths are normalised first, so "/tmp/pkg/./logs/a" under "/tmp/pkg" gives "logs/a", with or
// without a slash at the folder's end. The folder itself gives "", and a path that does not begin
// with the folder's text gives its bare file name.
std::string relativePath(const fs::path& file, const fs::path& folder) {
  const std::string base = folder.lexically_normal().string();
  const std::string path = file.lexically_normal().string();
  if (!path.starts_with(base)) return file.filename().string();
  std::string rest = path.substr(base.size());
  const auto first = rest.find_first_not_of('/');
  if (first == std::string::npos) return "";
  rest = rest.substr(first);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
}

std::string contentType(std::string_view path) {
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".log")) return "text/x-log";
  return "text/plain";
}

// Absent for a non-object or when the writer throws EncodingError; addReplacementCounts then
// leaves the file's text as it was.
std::optional<std::string> encodedJSONObject(const json& object) {
  if (!object.is_object()) return std::nullopt;
  try {
    return Json::write(object, {Json::Style::pretty, false});
  } catch (const Json::EncodingError&) {
    return std::nullopt;
  }
}

// A value that integerNumber does not accept adds 0 instead of failing the whole sum.
std::int64_t sumOfCounts(const json& replacements) {
  std::int64_t sum = 0;
  for (const auto& count : replacements) sum += Json::integerNumber<std::int64_t>(count).value_or(0);
  return sum;
}

// The pointer leads into the vector, so it holds only until the vector grows or is reordered.
DiagnosticsUploadFile* firstFile(std::vector<DiagnosticsUploadFile>& files, std::string_view path) {
  const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

}  // namespace

// The manifest's total is summed afresh from the merged counts, not raised by the new ones. With
// {"email": 2, "other": 1} in the summary and a pass of {"email": 3}, the summary gets email 5 and
// the manifest 6. Zero counts are dropped first, so a pass that replaced nothing leaves both texts
// untouched. Without a readable summary the manifest is not changed either.
void addReplacementCounts(const std::map<std::string, std::int64_t>& secondPass, std::vector<DiagnosticsUploadFile>& files) {
  std::map<std::string, std::int64_t> kept;
  for (const auto& [rule, count] : secondPass)
    if (count > 0) kept.emplace(rule, count);
  if (kept.empty()) return;

  auto* summaryFile = firstFile(files, "redaction.json");
  if (!summaryFile) return;
  auto summary = SensitiveKeys::parsedJSONObject(summaryFile->content);
  if (!summary) return;
  json replacements = summary->contains("replacements") && (*summary)["replacements"].is_object()
                          ? (*summary)["replacements"]
                          : json::object();
  for (const auto& [rule, count] : kept) {
    // A rule new to the summary, or one whose stored count is not an integer, starts from 0.
    const auto existing = replacements.contains(rule) ? Json::integerNumber<std::int64_t>(replacements[rule]) : std::nullopt;
    replacements[rule] = existing.value_or(0) + count;
  }
  (*summary)["replacements"] = replacements;
  const auto summaryText = encodedJSONObject(*summary);
  if (!summaryText) return;
  summaryFile->content = *summaryText;

  auto* manifestFile = firstFile(files, "manifest.json");
  if (!manifestFile) return;
  auto manifest = SensitiveKeys::parsedJSONObject(manifestFile->content);
  if (!manifest) return;
  (*manifest)["redactionReplacementCount"] = sumOfCounts(replacements);
  if (const auto manifestText = encodedJSONObject(*manifest)) manifestFile->content = *manifestText;
}

namespace {

// The redaction summary as its counts alone: its member names are rule names, which the
// JSON pass would read as credential and account keys and zero. A document that is no
// summary goes through the JSON pass like any other.
DiagnosticsRedactionResult summaryForUpload(std::string_view text, const DiagnosticsRedactor& redactor) {
  // Text that is not an object, or an object that fails to decode or to be written again, falls
  // through to the JSON pass. On success the result carries an empty summary, so this file adds
  // nothing to the second-pass tally.
  try {
    if (const auto parsed = SensitiveKeys::parsedJSONObject(text))
      return {Json::write(encode(decodeRedactionSummary(*parsed)), {Json::Style::pretty, false}), {}};
  } catch (const std::exception&) {
  }
  return redactor.redactJSON(text);
}

std::string uploadPath(const std::string& relative, const DiagnosticsRedactor& redactor) {
  std::string path = DiagnosticsRedactor::redactingSteamIDs(relative);
  // The span is taken after the Steam IDs are replaced, because a replacement can change the
  // path's length and shift the offsets. Only the source name goes through the login name pass;
  // folders and suffix stay as they are.
  const auto span = sourceNameSpan(path);
  if (span.length == 0) return path;
  return path.substr(0, span.offset) + redactor.redactingLoginName(std::string_view(path).substr(span.offset, span.length)) +
         path.substr(span.offset + span.length);
}

}  // namespace

PathSpan sourceNameSpan(std::string_view relativePath) {
  if (!relativePath.starts_with("logs/") && !relativePath.starts_with("crash/")) return {};
  const auto slash = relativePath.rfind('/');
  const auto suffix = relativePath.find(".redacted.", slash);
  if (suffix == std::string_view::npos) return {};
  // For "logs/steam/console.redacted.log" the last slash is at 10 and the suffix at 18, which
  // gives offset 11 and length 7, the span of "console".
  return {slash + 1, suffix - slash - 1};
}

bool isAllowedUploadPath(std::string_view relativePath) {
  return allowedExactPaths().count(relativePath) > 0 || matchesWhole(kLogsPattern, relativePath) ||
         matchesWhole(kCrashPattern, relativePath);
}

std::vector<DiagnosticsUploadFile> uploadFiles(const fs::path& packageFolder, const DiagnosticsRedactor& redactor) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link passes this check and fails at the
  // iterator, as noUploadableFiles rather than missingPackage.
  if (!fs::exists(fs::symlink_status(packageFolder, error))) throw DiagnosticsUploadClientError::missingPackage();
  fs::recursive_directory_iterator entries(packageFolder, fs::directory_options::none, error);
  if (error) throw DiagnosticsUploadClientError::noUploadableFiles();

  std::vector<DiagnosticsUploadFile> files;
  std::map<std::string, std::int64_t> secondPass;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) throw fs::filesystem_error("cannot list the diagnostic package", packageFolder, error);
    const fs::path path = it->path();
    if (path.filename().string().starts_with(".")) {
      // Without this the walk would go on into a hidden folder and offer its files.
      it.disable_recursion_pending();
      continue;
    }
    // is_directory follows links, so a link to a folder is passed over here, and the iterator's
    // default options do not descend into it.
    if (it->is_directory(error)) continue;
    const std::string relative = relativePath(path, packageFolder);
    // The path is judged before the file is opened, so a file outside the allow-list is never
    // read.
    if (!isAllowedUploadPath(relative)) continue;

    // A link, a pipe or another non-regular file at an admitted name is left out.
    errno = 0;
    const auto file = OutsideFile::open(path, std::nullopt, OutsideFile::Links::refuse);
    if (!file) {
      // errno is saved before another call can change it, and was cleared before the open so that
      // an older value is not taken for this failure. Any reason other than the skipped kinds ends
      // the whole upload, reported as EIO when none was set.
      const int reason = errno;
      if (OutsideFile::isRefusedLink(reason) || OutsideFile::isNoRegularFile(reason) || reason == EISDIR) continue;
      throw PosixError(reason ? reason : EIO, "cannot read " + relative);
    }
    // The size is checked before the read, so an oversized file is not loaded. Exactly 524288
    // bytes still pass; one more ends the upload instead of skipping the file.
    if (file->size() > kMaxFileBytes) throw DiagnosticsUploadClientError::fileTooLarge(relative);
    auto bytes = file->read(0, static_cast<std::size_t>(file->size()));
    if (!bytes) throw PosixError(EIO, "cannot read " + relative);
    if (!Text::isValidUTF8(*bytes))
      throw Error(kCocoaErrorDomainName, kCocoaFileReadInapplicableStringEncoding, relative + " is not UTF-8 text");

    // The summary is tested first because its name ends in ".json" too. The extension is
    // lower-cased because the log pattern admits it in any case, such as ".JSON".
    auto redacted = relative == "redaction.json"                          ? summaryForUpload(*bytes, redactor)
                    : Text::asciiLowercased(relative).ends_with(".json") ? redactor.redactJSON(*bytes)
                                                                          : redactor.redact(*bytes);
    // The second pass rewrites too (a JSON file comes back pretty-printed): what is sent
    // stays within the bound the file was read under.
    redacted.text = Text::asciiLowercased(relative).ends_with(".json")
                        ? DiagnosticsLogReads::boundedJSON(std::move(redacted.text), kMaxFileBytes)
                        : DiagnosticsLogReads::boundedTail(std::move(redacted.text), kMaxFileBytes);
    for (const auto& [rule, count] : redacted.summary.replacements) secondPass[rule] += count;
    files.push_back({uploadPath(relative, redactor), std::move(redacted.text), contentType(relative)});
  }

  addReplacementCounts(secondPass, files);
  // Directory order is unspecified, so sorting makes the list repeatable. Two names can become
  // equal once redacted; the stable sort keeps those in the order they were met.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  if (files.empty()) throw DiagnosticsUploadClientError::noUploadableFiles();
  // Only admitted files count towards the limit: 64 pass and 65 throw.
  if (files.size() > kMaxFiles) throw DiagnosticsUploadClientError::tooManyFiles(static_cast<std::int64_t>(files.size()));
  return files;
}

// Reads the listed text, so counts merged by addReplacementCounts are included. An empty
// "replacements" object gives 0, not an absent value.
std::optional<std::int64_t> redactionReplacementCount(const std::vector<DiagnosticsUploadFile>& files) {
  const auto it = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "redaction.json"; });
  if (it == files.end()) return std::nullopt;
  const auto summary = SensitiveKeys::parsedJSONObject(it->content);
  if (!summary || !summary->contains("replacements") || !(*summary)["replacements"].is_object()) return std::nullopt;
  return sumOfCounts((*summary)["replacements"]);
}

}  // namespace kelmar::diagnostics::DiagnosticsUploadPackageReader
