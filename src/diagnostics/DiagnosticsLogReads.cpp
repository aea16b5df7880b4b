#include "diagnostics/DiagnosticsLogReads.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/Error.h"
#include "base/JsonDates.h"
#include "base/OutsideFile.h"
#include "base/Text.h"

namespace kelmar::diagnostics::DiagnosticsLogReads {

namespace fs = std::filesystem;

// The earliest date the clock holds (year 1 lies outside a nanosecond time point).
DiagnosticsDate distantPast() { return DiagnosticsDate::min(); }

namespace {

// Appends the bytes to `text` as lossy UTF-8.
void appendLossyUTF8(std::string& text, std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  text.reserve(text.size() + bytes.size());
  while (!bytes.empty()) {
    // Runs of ASCII, most of a log, are copied as they are.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > 0) {
      text.append(bytes.substr(0, ascii));
      bytes.remove_prefix(ascii);
      continue;
    }
    const auto sequence = Text::utf8Sequence(bytes);
    if (sequence.isComplete()) {
      text.append(bytes.substr(0, sequence.length));
      bytes.remove_prefix(sequence.length);
    } else {
      text.append(kReplacement);
      bytes.remove_prefix(std::max<std::size_t>(sequence.wellFormed, 1));
    }
  }
}

}  // namespace

namespace {

std::string truncatedMarker(std::uint64_t maxBytes) {
  return "[truncated to last " + std::to_string(maxBytes) + " bytes]\n";
}

}  // namespace

std::string boundedTail(std::string text, std::uint64_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const std::string marker = truncatedMarker(maxBytes);
  // Within the limit, marker included; a limit too small for the marker bounds the rest.
  const std::uint64_t kept = marker.size() < maxBytes ? maxBytes - marker.size() : maxBytes;
  std::size_t from = text.size() - static_cast<std::size_t>(std::min<std::uint64_t>(kept, text.size()));
  // A line that starts exactly at the cut is whole.
  const auto newline = from > 0 && text[from - 1] == '\n' ? from - 1 : text.find('\n', from);
  if (newline != std::string::npos && newline + 1 < text.size()) {
    from = newline + 1;
  } else {
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  }
  return marker + text.substr(from);
}

std::string lossyUTF8(std::string_view bytes) {
  std::string text;
  appendLossyUTF8(text, bytes);
  return text;
}

TailRead readTail(const fs::path& url, std::uint64_t maxBytes, OutsideFile::Links links) {
  const auto file = OutsideFile::open(url, std::nullopt, links);
  if (!file) throw PosixError(errno, "Cannot open " + url.string());
  const std::uint64_t size = file->size();
  const std::uint64_t skipped = size > maxBytes ? size - maxBytes : 0;
  const std::uint64_t requested =
      std::min<std::uint64_t>(size - skipped, std::uint64_t(std::numeric_limits<std::int64_t>::max()));
  std::string bytes;
  if (requested > 0) {
    auto read = file->read(skipped, static_cast<std::size_t>(requested));
    if (!read) throw PosixError(errno, "Cannot read " + url.string());
    bytes = std::move(*read);
  }
  const std::uint64_t readCount = bytes.size();
  TailRead result;
  if (skipped > 0) result.text = truncatedMarker(maxBytes);
  if (!Text::isValidUTF8(bytes)) {
    appendLossyUTF8(result.text, bytes);
    result.text = boundedTail(std::move(result.text), maxBytes);
  } else if (result.text.empty()) {
    result.text = std::move(bytes);  // the common case: nothing to replace, nothing to copy
  } else {
    result.text.reserve(result.text.size() + bytes.size());
    result.text += bytes;
  }

  result.metadata.sourceByteCount = size;
  result.metadata.readByteCount = readCount;
  result.metadata.omittedLeadingByteCount = skipped;
  result.metadata.incompleteRead = readCount != requested;
  result.metadata.timeFilter = LogTimeCoverage::unscoped;
  return result;
}

DiagnosticsDate modificationDate(const fs::path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) return distantPast();
  return Json::fromUnixTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

std::optional<CollectedLogSource> collectSource(const fs::path& url, std::string displayName,
                                                std::string destinationSubdirectory, std::string extensionHint,
                                                LogCollectionMetadata& metadata, OutsideFile::Links links) {
  std::optional<TailRead> read;
  try {
    read = readTail(url, kPerFileByteLimit, links);
  } catch (const std::exception&) {
    ++metadata.failedReadCount;
    return std::nullopt;
  }
  CollectedLogSource source{std::move(displayName), std::move(destinationSubdirectory), std::move(extensionHint),
                            std::move(read->text), modificationDate(url), read->metadata, false};
  if (read->metadata.omittedLeadingByteCount != 0) ++metadata.tailTruncatedReadCount;
  if (read->metadata.incompleteRead) ++metadata.incompleteReadCount;
  source.readMetadata->timeFilter = metadata.scope == LogCollectionMetadata::Scope::unscoped
                                        ? LogTimeCoverage::unscoped
                                        : LogTimeCoverage::fileModificationTime;
  return source;
}

std::string relativePath(const fs::path& url, const fs::path& folder) {
  const std::string path = url.lexically_normal().string();
  std::string base = folder.lexically_normal().string();
  if (path.starts_with(base)) {
    std::string rest = path.substr(base.size());
    const auto first = rest.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const auto last = rest.find_last_not_of('/');
    return rest.substr(first, last - first + 1);
  }
  return url.filename().string();
}

std::vector<fs::path> visibleEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with('.')) entries.push_back(entry->path());
  }
  return entries;
}

bool liesInside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const auto resolved = fs::canonical(path, error);
  if (error) return false;
  const auto base = fs::canonical(folder, error);
  if (error) return false;
  const auto rest = resolved.lexically_relative(base);
  return !rest.empty() && *rest.begin() != "..";
}

bool isRelevantToSession(const fs::path& url, const SteamDiagnosticsSession* session, DiagnosticsDate now) {
  if (!session) return true;
  const auto date = modificationDate(url);
  return date >= session->logWindowStart() && date <= session->logWindowEnd(now);
}

}  // namespace kelmar::diagnostics::DiagnosticsLogReads
