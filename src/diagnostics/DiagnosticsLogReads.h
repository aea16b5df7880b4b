#pragma once
// The package builder's bounded reads: the tail of one file found in a bottle or a log
// folder, counted into the collection's metadata, and the file tests every collector
// shares. Files are opened through OutsideFile (regular files only, never blocking), so a
// pipe or device named like a log is a failed read, never a stalled collection.
// Synchronous; only readTail throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/OutsideFile.h"
#include "diagnostics/DiagnosticsRecords.h"

namespace kelmar::diagnostics::DiagnosticsLogReads {

// The tail limit of every file a package reads.
inline constexpr std::uint64_t kPerFileByteLimit = 262144;

// The start of year 1, which a date that cannot be read counts as.
DiagnosticsDate distantPast();

struct TailRead {
  std::string text;
  LogReadMetadata metadata;
};
// At most `maxBytes` from the end, decoded as UTF-16 (little or big endian) when the
// file's first bytes say so (a byte-order mark, or ASCII with a NUL after or before each
// character), else as UTF-8, ill-formed sequences replaced in either;
// a cut start is marked "[truncated to last <maxBytes> bytes]", and the decoded text is
// held to the limit by boundedTail. Throws PosixError when the path is no regular file or
// cannot be read. A reader of files listed earlier refuses a final link, so a name
// swapped for one meanwhile is never followed.
TailRead readTail(const std::filesystem::path& url, std::uint64_t maxBytes,
                  OutsideFile::Links links = OutsideFile::Links::follow);

// A text of at most `maxBytes`, the truncated marker included (a limit too small for the
// marker bounds what follows it): one over it loses its front up to a line start (a
// character's start when no line starts in the part kept) and begins with the marker.
// Decoding and redaction can make a tail longer than the bytes read, and a package file
// must stay within what an upload accepts.
std::string boundedTail(std::string text, std::uint64_t maxBytes);

// A redacted JSON source within `maxBytes`: as it is when it fits, else written again
// compactly; a document that still does not fit (or no longer parses) becomes a short
// note that says it was left out and how large it was.
std::string boundedJSON(std::string text, std::uint64_t maxBytes);

// A cut tail as a package collects it: without what the cut left of its first line,
// which may be a key without its start ("…word=<secret>") that no rule reads as a key.
// Everything after the marker up to and with the first line break goes, or, in a tail
// that holds none, up to and with its first blank (all of it when it holds neither).
// Works on the decoded text, so it holds in every encoding. A text without the marker
// of `maxBytes` (one that was not cut) is returned as it is.
std::string withoutPartialFirstLine(std::string text, std::uint64_t maxBytes);

// The bytes as UTF-8, each ill-formed sequence (its maximal subpart) made U+FFFD.
std::string lossyUTF8(std::string_view bytes);

// The content modification date, the distant past when it cannot be read.
DiagnosticsDate modificationDate(const std::filesystem::path& url);

// The tail of one candidate, counted by the collection's rules: a failed read counts in
// failedReadCount and gives nothing; a cut start in tailTruncatedReadCount, a short read
// in incompleteReadCount; the time filter says how the collection is scoped. A cut tail
// loses its partial first line (withoutPartialFirstLine) before anything redacts it.
// `links` as for readTail.
std::optional<CollectedLogSource> collectSource(const std::filesystem::path& url, std::string displayName,
                                                std::string destinationSubdirectory, std::string extensionHint,
                                                LogCollectionMetadata& metadata,
                                                OutsideFile::Links links = OutsideFile::Links::follow);

// The file's path below `folder` without surrounding slashes; its name when it lies
// elsewhere.
std::string relativePath(const std::filesystem::path& url, const std::filesystem::path& folder);

// The visible entries of a folder, in listing order; none when it cannot be listed.
std::vector<std::filesystem::path> visibleEntries(const std::filesystem::path& folder);

// Whether `path`, with ".." and every link resolved, is `folder` or lies inside it
// (itself resolved); false when either does not exist.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// With a session, whether the file was last modified inside its log window.
bool isRelevantToSession(const std::filesystem::path& url, const SteamDiagnosticsSession* session,
                         DiagnosticsDate now);

}  // namespace kelmar::diagnostics::DiagnosticsLogReads
