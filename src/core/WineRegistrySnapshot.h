#pragma once
// Reader of registry text exported by Wine's `reg export`, and the snapshots that
// record what registry keys held before a temporary change, so the change can be put
// back later (also after a restart: snapshots are persisted inside other subsystems'
// journals).
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "core/WineRegistryFile.h"

namespace kelmar::core {

// What one registry key held when captured.
struct RegistryKeySnapshot {
  std::string keyPath;  // exactly as the caller named it
  // Absent: the key did not exist. Present: its own value and continuation lines in
  // exported order, trimmed (never lines of subkeys).
  std::optional<std::vector<std::string>> valueLines;
  // Present: the snapshot owns only these values of the key; absent: the whole key.
  std::optional<std::vector<std::string>> valueNames;

  WineRegistryFile::RestoreKey restoreKey() const { return {keyPath, valueLines}; }
  bool operator==(const RegistryKeySnapshot&) const = default;
};

// JSON: "keyPath" always; "valueLines" and "valueNames" only when present (missing or
// null read as absent). from_json throws Json::DecodingError without "keyPath".
void to_json(nlohmann::json& j, const RegistryKeySnapshot& snapshot);
void from_json(const nlohmann::json& j, RegistryKeySnapshot& snapshot);

// Technical texts: they stay English.
class WineRegistrySnapshotError : public Error {
 public:
  enum class Case { unreadable, unsupportedSubkeys };

  // The export failed, or a key and the Wine root key were both missing.
  static WineRegistrySnapshotError unreadable(std::string text);
  // The key path whose export held subkeys where none were allowed.
  static WineRegistrySnapshotError unsupportedSubkeys(std::string keyPath);

  Case kase() const { return case_; }
  const std::string& text() const { return text_; }

  std::string description() const override;
  bool operator==(const WineRegistrySnapshotError& other) const { return case_ == other.case_ && text_ == other.text_; }

 private:
  WineRegistrySnapshotError(Case c, std::string text);
  Case case_;
  std::string text_;
};

namespace WineRegistrySnapshot {

// The Wine root key, exported to tell "key missing" from "registry unreadable".
inline constexpr std::string_view kWineRootKey = "HKEY_CURRENT_USER\\Software\\Wine";

// Lower-case key path to that key's lines, in exported order.
using ParsedExport = std::map<std::string, std::vector<std::string>>;

// Given a key path, the exported text of that key and its subkeys, or absent when
// there is none to give. May throw (CancellationError when cancelled).
using ExportOperation = std::function<std::optional<std::string>(const std::string& keyPath)>;

// (name, data) of one value line: "@=" gives the empty name; a quoted name is
// unescaped (\n and \r become line breaks, any other escaped character itself) and
// must be followed by "="; the data is the rest, unchanged. Absent for other lines.
std::optional<std::pair<std::string, std::string>> valueOfLine(std::string_view line);

// Splits at every line-break character, trims blanks, and collects the lines of each
// key header (lower-cased; headers of deleted keys "[-...]" collect nothing).
ParsedExport parse(std::string_view text);

// One snapshot per key path, in order; the export runs one key at a time on the
// calling thread. Throws WineRegistrySnapshotError, or CancellationError when the
// export was cancelled.
std::vector<RegistryKeySnapshot> capture(
    const std::vector<std::string>& keyPaths,
    const std::optional<std::map<std::string, std::vector<std::string>>>& valueNamesByKey, bool allowSubkeys,
    const ExportOperation& exportKey);

}  // namespace WineRegistrySnapshot
}  // namespace kelmar::core
