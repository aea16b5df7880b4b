/*
 * Remembers the end of each watched log before Steam starts and later returns what was added.
 * capture stores an offset, the file's identity and the bytes just before the offset; readDelta
 * uses all three to decide between reading from the offset and reading the whole file. An entry
 * whose capture failed yields only its reason.
 */
#include "smoke/SteamGatewaySmokeLogCheckpoint.h"

#include <algorithm>
#include <system_error>

#include "base/OutsideFile.h"
#include "diagnostics/DiagnosticsLogReads.h"

namespace kelmar::smoke {

namespace fs = std::filesystem;
using Checkpoint = SteamGatewaySmokeLogCheckpoint;

namespace {

// Absent (nothing at the path, or a broken link) as opposed to present but unreadable.
bool isAbsent(const fs::path& path) {
  // The error_code overload keeps this from throwing. A failure such as denied access gives
  // another file type, so the file counts as present and fails later with a reason.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return status.type() == fs::file_type::not_found;
}

Checkpoint::FileIdentity identityOf(const OutsideFile& file) {
  return {file.identity().device, file.identity().inode};
}

// The bytes before `offset`, at most the tail length; absent on a read error.
std::optional<std::string> readTail(const OutsideFile& file, uint64_t offset) {
  if (offset == 0) return std::string();
  // Offset 1000 reads bytes 872 to 999; offset 100 reads from 0, which also avoids unsigned
  // wraparound.
  const uint64_t start = offset > Checkpoint::kTailLength ? offset - Checkpoint::kTailLength : 0;
  return file.read(start, static_cast<size_t>(offset - start));
}

bool tailMatches(const OutsideFile& file, const Checkpoint::Entry& entry) {
  if (entry.offset == 0) return true;
  const auto tail = readTail(file, entry.offset);
  if (!tail) return !entry.tailData;
  return entry.tailData && *tail == *entry.tailData;
}

}  // namespace

Checkpoint Checkpoint::capture(const fs::path& prefixURL) {
  Checkpoint checkpoint;
  for (const char* name : kWatchedFiles) {
    Entry entry;
    entry.url = prefixURL / kLogFolder / name;
    // An empty tail, offset 0 and no identity stand for a log that does not exist yet; if it
    // appears later, it is read from the start.
    entry.tailData = std::string();
    if (!isAbsent(entry.url)) {
      const auto file = OutsideFile::open(entry.url);
      const auto tail = file ? readTail(*file, file->size()) : std::nullopt;
      if (file && tail) {
        entry.offset = file->size();
        entry.identity = identityOf(*file);
        entry.tailData = *tail;
      } else {
        entry.captureFailureReason = std::string("Steam log checkpoint failed for ") + name;
      }
    }
    checkpoint.entries.push_back(std::move(entry));
  }
  return checkpoint;
}

SteamGatewaySmokeLogDelta Checkpoint::readDelta() const {
  SteamGatewaySmokeLogDelta delta;
  for (const auto& entry : entries) {
    const std::string name = entry.url.filename().string();
    if (entry.captureFailureReason) {
      delta.logReadFailureReasons.push_back(*entry.captureFailureReason);
      continue;
    }
    if (isAbsent(entry.url)) {
      // A log that was missing at the checkpoint and still is gives no reason; only one that had
      // been captured counts as disappeared.
      if (entry.identity) delta.logReadFailureReasons.push_back("Steam log disappeared during smoke: " + name);
      continue;
    }
    const auto file = OutsideFile::open(entry.url);
    if (!file) {
      delta.logReadFailureReasons.push_back("Steam log read failed during smoke: " + name);
      continue;
    }
    // The same inode and a sufficient size do not rule out a rewrite in place, so the tail is
    // compared too. The size test comes first because the tail must lie within the file.
    const bool continuous = std::optional(identityOf(*file)) == entry.identity && file->size() >= entry.offset &&
                            tailMatches(*file, entry);
    const uint64_t start = continuous ? entry.offset : 0;
    const auto bytes = file->read(start, static_cast<size_t>(file->size() - start));
    if (!bytes) {
      delta.logReadFailureReasons.push_back("Steam log read failed during smoke: " + name);
      continue;
    }
    // Reading from a byte offset can begin inside a multi-byte character, so the bytes may not be
    // valid UTF-8.
    if (!bytes->empty()) delta.appendedLogTexts.push_back(diagnostics::DiagnosticsLogReads::lossyUTF8(*bytes));
  }
  return delta;
}

}  // namespace kelmar::smoke
