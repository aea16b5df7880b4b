#pragma once
// The per-bottle high-resolution mode of the Steam bottle: Wine's Mac driver in Retina
// mode and 192 dots per inch. The start flow's step (SteamBaselineFlow) brings the two
// registry values in line with the preference; this namespace holds the state file,
// the value rules, the reconcile and the read-only history queries.
//
// State file <bottle>/.kelmar-high-resolution.json: compact, sorted keys, written whole
// and atomically; times are seconds since 2001-01-01 UTC. Only the step writes it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "core/WineRegistrySnapshot.h"
#include "core/HighResolutionRunMode.h"

namespace kelmar::steam::HighResolutionMode {

using Path = std::filesystem::path;
using Date = std::chrono::system_clock::time_point;

inline constexpr const char* stateFilename = ".kelmar-high-resolution.json";
inline constexpr const char* kMacDriverKey = "HKEY_CURRENT_USER\\Software\\Wine\\Mac Driver";
inline constexpr const char* kDesktopKey = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
inline constexpr const char* kRetinaModeName = "RetinaMode";
inline constexpr const char* kLogPixelsName = "LogPixels";
inline constexpr const char* kPreferenceKey = "kelmar.highResolutionMode";
inline constexpr size_t kHistoryLimit = 200;

struct State {
  struct Entry {
    Date at;
    bool enabled = false;
    bool operator==(const Entry&) const = default;
  };
  std::optional<std::vector<core::RegistryKeySnapshot>> original;
  std::vector<Entry> history;
  bool external = false;
  std::optional<Date> applyFailedAt;
  std::optional<bool> restartPending;  // only ever true or absent

  bool operator==(const State&) const = default;
};

// Strict: "history" and "external" required, every present key of its type; throws
// Json::DecodingError otherwise.
nlohmann::json encodeState(const State& state);
State decodeState(const nlohmann::json& json);

struct Outcome {
  bool modeOn = false;
  bool registryChanged = false;
  bool operator==(const Outcome&) const = default;
};

class Failure : public Error {
 public:
  enum class Case { verificationFailed, restoreFailed };
  static constexpr std::string_view domain = "Kelmar.HighResolutionMode.Failure";
  static Failure verificationFailed();
  static Failure restoreFailed();
  Case kase() const { return case_; }
  std::string description() const override;
  bool operator==(const Failure& other) const { return case_ == other.case_; }

 private:
  explicit Failure(Case c);
  Case case_;
};

// The preference (user default kPreferenceKey, false when never set).
bool isPreferred();

Path stateURL(const Path& prefix);
// A missing file is the default record; a file that cannot be read or decoded throws.
State loadState(const Path& prefix);
void saveState(const State& state, const Path& prefix);
Path steamPrefixURL();

// Value name ("RetinaMode", "LogPixels") to exported data text.
using ValueTable = std::map<std::string, std::string>;
ValueTable values(const std::vector<core::RegistryKeySnapshot>& snapshots);
// "RetinaMode" exactly "y" in quotes and "LogPixels" exactly dword:000000c0.
bool isOurs(const std::vector<core::RegistryKeySnapshot>& snapshots);
// "RetinaMode" a quoted text whose first character is one of yYtT1.
bool retinaIsOn(const std::vector<core::RegistryKeySnapshot>& snapshots);
// REGEDIT4 text setting RetinaMode="y" and LogPixels=dword:000000c0.
std::string applyContent();

using ExportOperation = core::WineRegistrySnapshot::ExportOperation;
// REGEDIT4 text to the import's exit status; may throw.
using ImportOperation = std::function<int32_t(const std::string& content)>;

// Brings the two values in line with `desired`, recording in the state file. Throws
// state-file errors, Failure::verificationFailed, and the operations' errors.
Outcome reconcile(bool desired, const Path& prefix, Date now, const ExportOperation& exportKey,
                  const ImportOperation& importContent);

// Sets applyFailedAt; a missing file starts from the default record, an unreadable one
// is left alone; never fails.
void recordApplyFailure(const Path& prefix, Date at) noexcept;
// Removes restartPending; nothing when the file is missing or it is absent. Throws.
void recordServerRestarted(const Path& prefix);

// Queries; each reads the file afresh.
bool lastEnabled(const Path& prefix);
bool lastEnabledInSteamPrefix();
std::optional<std::vector<State::Entry>> historyInSteamPrefix();
std::optional<bool> recordedInSteamPrefix();
std::optional<bool> enabled(Date at, const std::vector<State::Entry>& history);
core::HighResolutionRunMode runMode(Date at, const std::optional<std::vector<State::Entry>>& history);

}  // namespace kelmar::steam::HighResolutionMode
