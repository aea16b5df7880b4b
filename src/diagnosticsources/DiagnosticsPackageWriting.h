#pragma once
// How a diagnostic package writes its files: every JSON document pretty-printed with
// its keys sorted and "/" unescaped, every text as UTF-8, each with one atomic
// whole-file replace; the folder's compact time stamp; the file-name-safe form of a
// source's name; the merge of redaction counts. Stateless.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

// At most this many bytes of a safe name, so "<NN>-<name>.redacted.<hint>" fits in a
// file name of 255 bytes.
inline constexpr std::size_t kSafeFileNameByteLimit = 200;

// The package's one JSON writer. Throws the encoder's error or PosixError of the write.
void writeJSON(const nlohmann::json& value, const std::filesystem::path& url);
// The text as it stands, atomically. Throws PosixError.
void writeText(std::string_view text, const std::filesystem::path& url);

// "yyyyMMdd'T'HHmmss'Z'" in UTC (2026-03-05 14:07:09 UTC gives 20260305T140709Z).
std::string compactTimestamp(diagnostics::DiagnosticsDate date);
// The package's date form: ISO 8601 in UTC, whole seconds.
nlohmann::json packageDate(diagnostics::DiagnosticsDate date);

// Sets `key` to the package date form of `date` when there is one.
void setOptionalDate(nlohmann::json& object, const char* key, const std::optional<diagnostics::DiagnosticsDate>& date);

// Letters, marks and digits of any script, '-', '_' and '.' kept, every other scalar a
// hyphen; runs of hyphens made one, hyphens trimmed from both ends; then cut to at most
// 200 bytes at a scalar boundary (and trimmed again). May be empty.
std::string safeFileName(std::string_view name);

// One text redacted, in JSON mode when the flag is set.
using TextRedaction = std::function<diagnostics::DiagnosticsRedactionResult(std::string_view text, bool json)>;
// One whole file written.
using FileWrite = std::function<void(const std::filesystem::path&, std::string_view)>;

// The file's text when it can be read and is UTF-8.
std::optional<std::string> readUTF8Text(const std::filesystem::path& url);
// `from` redacted as JSON and written to `to`; nothing when `from` cannot be read as
// UTF-8 text. Throws only the write's error.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRedactedJSON(const std::filesystem::path& from, const std::filesystem::path& to,
                                                            const TextRedaction& redact, const FileWrite& write);
// The environment-rebuild record as "environment-rebuild.json" of the package.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRebuildRecord(const std::optional<std::filesystem::path>& from,
                                                             const std::filesystem::path& packageURL,
                                                             const TextRedaction& redact, const FileWrite& write);

// Adds each count of `counts` into `into`, key by key.
void merge(const std::map<std::string, std::int64_t>& counts, std::map<std::string, std::int64_t>& into);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
