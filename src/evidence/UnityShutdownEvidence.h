#pragma once
// A Unity game closed normally can still end with a crash exit code while its process
// tears down under Wine. This decides, for each crashed run of a game's own executable,
// whether the game's own Unity player log shows that Unity reached its normal shutdown,
// and stores the answer as `unityShutdownCompleted`. It also finds a run's own player
// log, which the D3DMetal start-up crash evidence reuses.
//
// Player logs are anything a game left in the bottle and can grow without bound: each
// is opened without blocking, read only when it is a regular file, and walked line by
// line in blocks, so memory stays bounded whatever its size. What the rules need of a
// log (its data folders, the shutdown walk, its graphics declarations) is gathered in
// that one pass and kept per file identity. Synchronous; nothing throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"
#include "library/EngineGraphicsDeclarations.h"

namespace kelmar::evidence {

namespace UnityPlayerLog {

// A line longer than this is examined by its first this many bytes.
inline constexpr std::size_t kLineLimit = 1024 * 1024;

// What one player log says, from one pass over its lines.
struct Facts {
  // The canonical player data folders the log's path lines name; at most two are kept,
  // which is all "exactly this one folder" needs.
  std::set<std::string> dataDirectories;
  bool moreDataDirectories = false;
  // The device line, then a shutdown line, with no "Crash!!!" line between them.
  bool completedShutdown = false;
  // The declaration the log's Unity lines agree on.
  std::optional<library::EngineGraphicsDeclaration> preferred;
  bool operator==(const Facts&) const = default;

  // The log names this data folder and no other.
  bool namesOnly(const std::string& dataDirectory) const;
};

Facts scan(std::string_view text);
// Absent when the path is no regular file that can be opened and read.
std::optional<Facts> scanFile(const std::filesystem::path& url);

// The facts of the logs one caller looks at: each path read at most once per reader,
// and a file whose identity (device, inode, size, modification time) is unchanged
// since any earlier read in this process is not read again. An unreadable log has the
// facts of an empty text.
class Reader {
 public:
  const Facts& facts(const std::filesystem::path& url);

 private:
  std::map<std::string, Facts> read_;
};

}  // namespace UnityPlayerLog

namespace UnityShutdownEvidence {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;

inline constexpr std::chrono::seconds kLogWriteSlack{10};
inline constexpr std::chrono::seconds kUndecidedFor{600};

struct PlayerLog {
  std::filesystem::path url;
  Date modified{};
  bool operator==(const PlayerLog&) const = default;
};

// drive_c/users/<user>/AppData/LocalLow/<company>/<product>/<name> for each name in
// order, those whose modification time can be read; hidden entries skipped.
std::vector<PlayerLog> playerLogs(const std::filesystem::path& driveC, const std::vector<std::string>& names);

// The record's own log among `logs`: written within its run (10 s allowance after the
// end), with no other run of the same executable at the time, naming the executable's
// data folder and no other; the closest to the end first.
std::optional<UnityPlayerLog::Facts> ownLog(const Record& record, const std::vector<Record>& allRecords,
                                            const std::vector<PlayerLog>& logs, UnityPlayerLog::Reader& reader);

bool completedShutdown(std::string_view text);

// Records handed over are marked in place rather than copied.
std::vector<Record> attach(std::vector<Record> records, const std::filesystem::path& driveC, Date now);

}  // namespace UnityShutdownEvidence

}  // namespace kelmar::evidence
