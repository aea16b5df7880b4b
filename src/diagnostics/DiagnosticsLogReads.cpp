#include "diagnostics/DiagnosticsLogReads.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "base/FileDescriptor.h"
#include "base/Json.h"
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

// Whether the bytes are well-formed UTF-8: the long runs of ASCII of a log are passed 64
// bytes at a time, and the rest (from a block's start, so at a character's) is checked
// byte by byte.
bool isValidUTF8(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 64 <= bytes.size(); at += 64) {
    std::uint64_t words[8];
    std::memcpy(words, bytes.data() + at, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if (any & 0x8080808080808080u) break;
  }
  return Text::isValidUTF8(bytes.substr(at));
}

// The path with "..", "." and every link resolved, or empty when nothing is there: as
// the kernel resolved it to open it (three system calls, where resolving it component by
// component reads each one as a link), else as std::filesystem resolves it.
fs::path resolved(const fs::path& path) {
  // Out of descriptors, a path outside the process's root or no /proc: resolved the other way.
  if (FileDescriptor opened(::open(path.c_str(), O_PATH | O_CLOEXEC)); opened) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(opened.get());
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length > 0 && std::size_t(length) < sizeof target && target[0] == '/')
      return fs::path(std::string(target, std::size_t(length)));
  }
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  return error ? fs::path() : canonical;
}

enum class Encoding { utf8, utf16LE, utf16BE };

// UTF-16 by its byte-order mark, or by ASCII written as UTF-16 in the first bytes (every
// other byte NUL, as Windows programs write a log without a mark); anything else is read
// as UTF-8. `head` is the file's first bytes.
Encoding encodingOf(std::string_view head) {
  if (head.size() >= 2) {
    const auto first = static_cast<unsigned char>(head[0]), second = static_cast<unsigned char>(head[1]);
    if (first == 0xFF && second == 0xFE) return Encoding::utf16LE;
    if (first == 0xFE && second == 0xFF) return Encoding::utf16BE;
  }
  const std::size_t pairs = std::min<std::size_t>(head.size(), 64) / 2;
  if (pairs < 4) return Encoding::utf8;
  std::size_t little = 0, big = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto a = static_cast<unsigned char>(head[2 * i]), b = static_cast<unsigned char>(head[2 * i + 1]);
    little += a != 0 && a < 0x80 && b == 0;
    big += b != 0 && b < 0x80 && a == 0;
  }
  // Nearly all: a text of other scripts has fewer, a UTF-8 text no NUL at all.
  if (little * 4 >= pairs * 3) return Encoding::utf16LE;
  if (big * 4 >= pairs * 3) return Encoding::utf16BE;
  return Encoding::utf8;
}

// UTF-16 bytes as UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is left
// out.
void appendUTF16(std::string& text, std::string_view bytes, bool bigEndian) {
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? char32_t(a) << 8 | b : char32_t(b) << 8 | a;
  };
  const auto append = [&](char32_t c) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  text.reserve(text.size() + bytes.size() / 2);
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    append(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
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

std::string boundedJSON(std::string text, std::uint64_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    try {
      std::string compact = Json::write(parsed, {Json::Style::compact, false});
      if (compact.size() <= maxBytes) return compact;
    } catch (const Json::EncodingError&) {
    }
  }
  return Json::write(nlohmann::json{{"omittedReason", "larger_than_file_limit_after_redaction"},
                                    {"redactedByteCount", text.size()}},
                     {Json::Style::pretty, false});
}

std::string withoutPartialFirstLine(std::string text, std::uint64_t maxBytes) {
  const std::string marker = truncatedMarker(maxBytes);
  if (!text.starts_with(marker)) return text;
  std::size_t end = text.find_first_of("\n\r", marker.size());
  if (end != std::string::npos) {
    end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
  } else {
    end = text.find_first_of(" \t", marker.size());
    end = end == std::string::npos ? text.size() : end + 1;
  }
  text.erase(marker.size(), end - marker.size());
  return text;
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
  // The encoding is the file's, told by its first bytes, which a cut tail does not hold.
  std::string head;
  if (skipped > 0) {
    if (auto first = file->read(0, 64)) head = std::move(*first);
  }
  // Room for the marker ahead of the tail: a cut tail is marked where it was read.
  const std::string marker = skipped > 0 ? truncatedMarker(maxBytes) : std::string();
  std::string bytes;
  if (requested > 0) {
    bytes.reserve(marker.size() + static_cast<std::size_t>(requested));
    if (!file->readInto(skipped, static_cast<std::size_t>(requested), bytes)) throw PosixError(errno, "Cannot read " + url.string());
  }
  const std::uint64_t readCount = bytes.size();
  TailRead result;
  if (skipped == 0) head = bytes.substr(0, 64);
  if (const Encoding encoding = encodingOf(head); encoding != Encoding::utf8) {
    result.text = marker;
    std::string_view units = bytes;
    // Whole units from the file's start: a cut at an odd offset drops its first byte,
    // the mark is no text.
    if (skipped % 2 != 0 && !units.empty()) units.remove_prefix(1);
    const auto first = units.size() >= 2 ? std::pair(static_cast<unsigned char>(units[0]), static_cast<unsigned char>(units[1]))
                                          : std::pair<unsigned char, unsigned char>(0, 0);
    if (skipped == 0 && ((first.first == 0xFF && first.second == 0xFE) || (first.first == 0xFE && first.second == 0xFF)))
      units.remove_prefix(2);
    appendUTF16(result.text, units, encoding == Encoding::utf16BE);
    result.text = boundedTail(std::move(result.text), maxBytes);
  } else if (!isValidUTF8(bytes)) {
    result.text = marker;
    appendLossyUTF8(result.text, bytes);
    result.text = boundedTail(std::move(result.text), maxBytes);
  } else {
    // The common case: nothing to replace, and the marker goes in front within the room
    // reserved for it, so the tail is neither copied nor allocated again.
    result.text = std::move(bytes);
    result.text.insert(0, marker);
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
  if (read->metadata.omittedLeadingByteCount != 0) read->text = withoutPartialFirstLine(std::move(read->text), kPerFileByteLimit);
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
  const auto file = resolved(path);
  if (file.empty()) return false;
  const auto base = resolved(folder);
  if (base.empty()) return false;
  const auto rest = file.lexically_relative(base);
  return !rest.empty() && *rest.begin() != "..";
}

bool isRelevantToSession(const fs::path& url, const SteamDiagnosticsSession* session, DiagnosticsDate now) {
  if (!session) return true;
  const auto date = modificationDate(url);
  return date >= session->logWindowStart() && date <= session->logWindowEnd(now);
}

}  // namespace kelmar::diagnostics::DiagnosticsLogReads
