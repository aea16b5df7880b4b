#pragma once
// What of a local diagnostic package leaves the machine: only the files of an
// allow-list, each read as UTF-8 text through OutsideFile (a link is left out), redacted
// a second time, with the second pass's counts written into the package's own summary
// and manifest in the list (never on disk). Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnostics/DiagnosticsUploadRecords.h"

namespace kelmar::diagnostics::DiagnosticsUploadPackageReader {

inline constexpr std::uint64_t kMaxFileBytes = 524288;
inline constexpr std::size_t kMaxFiles = 64;

// Whether a package-relative path may be uploaded.
bool isAllowedUploadPath(std::string_view relativePath);

// Where in a package path the name of a log's source stands: the file name of a log or
// crash summary up to its ".redacted." suffix. {0, 0} for any other path.
struct PathSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};
PathSpan sourceNameSpan(std::string_view relativePath);

// The package's files to upload, sorted by path. A file's path leaves without Steam IDs
// and without the login name in its source's name (a package written before its names
// were redacted still carries it there); the redaction summary leaves as its counts. Throws DiagnosticsUploadClientError
// (missingPackage, noUploadableFiles, fileTooLarge, tooManyFiles), or the file system's
// error for an admitted file that cannot be stat'ed or read or is not UTF-8.
std::vector<DiagnosticsUploadFile> uploadFiles(const std::filesystem::path& packageFolder,
                                               const DiagnosticsRedactor& redactor);

// Counts of a later pass added to the listed "redaction.json" and to the manifest's
// "redactionReplacementCount" (never on disk); nothing without those files.
void addReplacementCounts(const std::map<std::string, std::int64_t>& counts, std::vector<DiagnosticsUploadFile>& files);

// The sum of the "replacements" of the listed "redaction.json"; absent when that file
// is missing or not a summary object.
std::optional<std::int64_t> redactionReplacementCount(const std::vector<DiagnosticsUploadFile>& files);

}  // namespace kelmar::diagnostics::DiagnosticsUploadPackageReader
