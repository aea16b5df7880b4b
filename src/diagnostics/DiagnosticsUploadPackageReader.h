#pragma once
// What of a local diagnostic package leaves the machine: only the files of an
// allow-list, each read as UTF-8 text through OutsideFile (a link is left out), redacted
// a second time, with the second pass's counts written into the package's own summary
// and manifest in the list (never on disk). Nothing here writes.
#include <cstdint>
#include <filesystem>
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

// The package's files to upload, sorted by path. Throws DiagnosticsUploadClientError
// (missingPackage, noUploadableFiles, fileTooLarge, tooManyFiles), or the file system's
// error for an admitted file that cannot be stat'ed or read or is not UTF-8.
std::vector<DiagnosticsUploadFile> uploadFiles(const std::filesystem::path& packageFolder,
                                               const DiagnosticsRedactor& redactor);

// The sum of the "replacements" of the listed "redaction.json"; absent when that file
// is missing or not a summary object.
std::optional<std::int64_t> redactionReplacementCount(const std::vector<DiagnosticsUploadFile>& files);

}  // namespace kelmar::diagnostics::DiagnosticsUploadPackageReader
