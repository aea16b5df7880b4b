#pragma once
// Where two of Steam's own logs end just before a smoke cycle starts Steam, and,
// afterwards, exactly the text added since: the whole file when continuity since the
// checkpoint cannot be shown (replaced, truncated or rewritten). Never throws; every
// problem becomes a reason text. Reads through base/OutsideFile (the bottle is outside).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::smoke {

struct SteamGatewaySmokeLogDelta {
  std::vector<std::string> appendedLogTexts;
  std::vector<std::string> logReadFailureReasons;
};

struct SteamGatewaySmokeLogCheckpoint {
  // The file system's device and inode numbers.
  struct FileIdentity {
    uint64_t systemNumber = 0;
    uint64_t fileNumber = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Entry {
    std::filesystem::path url;
    uint64_t offset = 0;
    std::optional<FileIdentity> identity;
    std::optional<std::string> tailData;  // at most kTailLength bytes before `offset`
    std::optional<std::string> captureFailureReason;
  };

  static constexpr uint64_t kTailLength = 128;
  // Relative to the bottle; the watched files in their order.
  static constexpr const char* kLogFolder = "drive_c/Program Files (x86)/Steam/logs";
  static constexpr const char* kWatchedFiles[] = {"steamui_html.txt", "console_log.txt"};

  std::vector<Entry> entries;

  static SteamGatewaySmokeLogCheckpoint capture(const std::filesystem::path& prefixURL);
  SteamGatewaySmokeLogDelta readDelta() const;
};

}  // namespace kelmar::smoke
