#pragma once
// Turns the Windows Steam client's gameprocess_log.txt into run records: one record per
// tracked game process, with its start and end, exit code, app, executable, the backend
// it used and the run boundary it belonged to. No state between calls but what a caller
// keeps of a reading to resume it (importRunsResuming), nothing thrown, nothing logged.
//
// The log is read in one pass over its bytes, without a regular expression per line,
// so a log that has grown for years imports in about the time a search of it takes,
// with memory that grows with the number of runs, not the file's size. A log with any
// byte sequence that is not UTF-8 imports as no runs at all, as a whole read would.
// What follows the log's last line end is a line Steam is still writing: it is left for
// the next import (a sequence it ends in the middle of included).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history::SteamCompatibilityLogImporter {

using Date = std::chrono::system_clock::time_point;
// (app ID, executable name, start) to the backend the run used; called once per run,
// on the caller's thread, and not kept.
using BackendResolver = std::function<LocalCompatibilityBackend(std::uint64_t, const std::string&, Date)>;

inline constexpr const char* runtimeName = "Windows Steam setup";

// The records of the log at `url`, newest start first. A missing or unreadable file, or
// one that is not valid UTF-8, gives none; for the latter `invalidUTF8Offset`, when
// given, receives the byte offset of the first sequence that is not UTF-8 (else it is
// left absent).
std::vector<LocalCompatibilityRunRecord> importRuns(const std::filesystem::path& gameProcessLogURL,
                                                    const BackendResolver& backendResolver,
                                                    const std::optional<std::string>& runtimeVersion,
                                                    const std::string& macOSVersion, const std::string& hardware,
                                                    Date importedAt,
                                                    std::optional<std::uint64_t>* invalidUTF8Offset = nullptr);
// What one import read of a log, kept by its caller (on one thread at a time) so that
// the next import of the same log reads only what Steam appended since.
struct ResumePoint;
struct ResumePointDeleter {
  void operator()(ResumePoint* point) const;
};
using KeptReading = std::unique_ptr<ResumePoint, ResumePointDeleter>;

// importRuns, the same records, reading on from `kept` where it is the reading of this
// very file: the same file (device and inode), no shorter, with the same bytes at the
// start and the end of what was read, under the same time zone; else reading the whole
// file. `kept` then holds this reading, or nothing when the file could not be read or is
// not UTF-8.
std::vector<LocalCompatibilityRunRecord> importRunsResuming(const std::filesystem::path& gameProcessLogURL,
                                                            const BackendResolver& backendResolver,
                                                            const std::optional<std::string>& runtimeVersion,
                                                            const std::string& macOSVersion,
                                                            const std::string& hardware, Date importedAt,
                                                            KeptReading& kept,
                                                            std::optional<std::uint64_t>* invalidUTF8Offset = nullptr);
// The same for the log's text.
std::vector<LocalCompatibilityRunRecord> importRunsFromText(std::string_view gameProcessLogText,
                                                    const BackendResolver& backendResolver,
                                                    const std::optional<std::string>& runtimeVersion,
                                                    const std::string& macOSVersion, const std::string& hardware,
                                                    Date importedAt);

// Log times are local wall-clock times without a zone, so the same line reads as
// another instant after the time zone changed. A freshly imported record that is a
// stored record's run read under another zone (same app, process ID and executable;
// starts apart by a whole number of quarter hours, at most 26 hours; when the stored run
// had ended, the same exit code and ends apart by such a whole number too, on their own,
// since either zone may have changed its offset during the run; and no imported record
// already has the stored id) takes the stored record's id and times, and the boundary
// ids that named it follow; so a re-import after a zone change meets the stored runs by
// id instead of adding them again, whichever zones were involved.
std::vector<LocalCompatibilityRunRecord> keepingStoredIdentities(std::vector<LocalCompatibilityRunRecord> imported,
                                                                 const std::vector<LocalCompatibilityRunRecord>& stored);

struct MainProcessStart {
  std::string executablePath;
  std::int64_t processID = 0;
  Date startedAt{};
  bool operator==(const MainProcessStart&) const = default;
};
// The first non-helper start of the app, in file order, between `from` (rounded down to
// a whole second) and `to`, both inclusive.
std::optional<MainProcessStart> mainProcessStart(std::string_view gameProcessLogText, std::uint64_t appID, Date from,
                                                 Date to);

// The parts of a start line's command the records take.
std::optional<std::string> executablePath(std::string_view command);
std::string executableName(std::string_view path);
std::string gameName(std::string_view path);
bool isHelperProcess(std::string_view path);
std::optional<LocalCompatibilityWarningCategory> warningCategory(std::string_view command);
std::string recordID(std::uint64_t appID, std::int64_t processID, Date startedAt);

}  // namespace kelmar::history::SteamCompatibilityLogImporter
