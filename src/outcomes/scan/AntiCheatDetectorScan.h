#pragma once
// The static anti-cheat scan of one game's install (component files and folders, install
// scripts) and the report built from it and the running processes. Reads the file
// system and the process list; no state beyond the pattern table, built once.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "outcomes/AntiCheatDetector.h"
#include "outcomes/AntiCheatReport.h"
#include "outcomes/scan/AntiCheatDetectorPatterns.h"

namespace kelmar::outcomes::AntiCheatDetector {

using Date = std::chrono::system_clock::time_point;
using EntryAttributes = library::SteamGameGraphicsAnalyzer::EntryAttributes;

inline constexpr std::size_t kMaxEvidence = 40;
inline constexpr int kFingerprintSchemaVersion = 1;
inline constexpr int kPatternVersion = 5;

// A fingerprint only for a complete walk of an existing install folder, so a walk that
// missed part of the tree is never taken for what it did not see.
struct StaticSnapshot {
  std::optional<graphics::plans::SteamGameAntiCheatFingerprint> fingerprint;
  std::vector<AntiCheatEvidence> evidence;
  bool operator==(const StaticSnapshot&) const = default;
};

// The state of one walk of an install folder: init, any inspect and markIncomplete
// calls, then one finish.
class StaticScanAccumulator {
 public:
  explicit StaticScanAccumulator(const std::filesystem::path& installURL);

  // Records the entry's evidence (at most 40 in all) and one component signature when
  // its name matches a provider's component; otherwise changes nothing.
  void inspect(const std::filesystem::path& entry, const std::optional<EntryAttributes>& values);
  void markIncomplete() { incomplete_ = true; }
  // Adds the install scripts' evidence. An incomplete walk gives no fingerprint (its
  // evidence is still returned).
  StaticSnapshot finish(const library::SteamInstalledGame& game) const;

  const std::filesystem::path& installURL() const { return installURL_; }
  const std::vector<AntiCheatEvidence>& evidence() const { return evidence_; }
  bool incomplete() const { return incomplete_; }

 private:
  std::filesystem::path installURL_;
  std::vector<AntiCheatEvidence> evidence_;
  std::vector<std::string> componentSignatures_;
  bool incomplete_ = false;
};

// Walks the install folder itself, every depth, hidden entries left out; a folder that
// cannot be read makes the walk incomplete. A game without an install folder (or whose
// folder is missing) gives an empty snapshot without fingerprint.
StaticSnapshot staticSnapshot(const library::SteamInstalledGame& game);

// Pure: the snapshot's evidence and that of the game's running processes, de-duplicated,
// sorted and cut to 40. AntiCheatReport::none when there is none.
AntiCheatReport report(const StaticSnapshot& snapshot, const library::SteamInstalledGame& game, Date now,
                       const std::vector<std::string>& runningProcessCommands);

// The command lines of the running processes, one each; empty when they cannot be read.
std::vector<std::string> runningProcessCommands();

// The report's steps, exposed for callers that build a report themselves (the pattern
// steps are in AntiCheatDetectorPatterns.h).
bool processCommand(std::string_view commandLine, const library::SteamInstalledGame& game,
                    const std::optional<std::filesystem::path>& installURL);
// Lines of "<lower-cased script file name>|<text>" or the component signatures: sorted,
// NUL-joined, SHA-256 in lower-case hex. Absent for an empty list.
std::optional<std::string> stableDigest(std::vector<std::string> texts);

}  // namespace kelmar::outcomes::AntiCheatDetector
