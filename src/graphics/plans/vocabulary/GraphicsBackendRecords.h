/*
 * Plain value types, each paired with an encode overload, a decode function and a
 * to_json/from_json pair that adapts them to nlohmann's own conversions. An optional member keeps
 * "not recorded" apart from a real zero, false or empty value, and that difference takes part in
 * the member-wise equality every record has. Dates lose their fraction of a second when written,
 * so a record with a finer time compares unequal to its own copy read back.
 */
#pragma once
// The small value records a game's plan carries: the executable analysis, the install
// and anti-cheat fingerprints, component snapshots, candidate states and the DLSS scan.
// Each has a strict JSON codec: required keys must be present and of their type,
// optional keys read null as absent and are written only when present, unknown keys
// are ignored, and dates are whole-second ISO 8601 text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "webview2/WebView2HostEvidence.h"

namespace kelmar::graphics::plans {

using Date = std::chrono::system_clock::time_point;

// A default-constructed analysis has an unknown API, empty lists and a zero scanned count. The two
// optional counts can also say that no figure was recorded, which is different from a count of 0.
struct GraphicsBackendAnalysis {
  GraphicsAPIKind api = GraphicsAPIKind::unknown;
  std::vector<std::string> evidence;
  std::vector<std::string> executableNames;
  std::vector<std::string> executableRelativePaths;
  std::int64_t scannedFileCount = 0;
  // Value-initialised to the clock's epoch, not to the current time, so whoever makes the record
  // must stamp it. A time of 12:00:00.700 is stored as 12:00:00; truncate it first if the record
  // will be compared with its stored form.
  Date scannedAt{};
  std::optional<std::int64_t> peParsedFileCount;
  std::optional<std::int64_t> fallbackScannedFileCount;
  // Three states: absent, false and true. A bare `if (isD3D10Only)` tests presence and so passes
  // for a stored false; compare with true or use value_or(false).
  std::optional<bool> isD3D10Only;
  std::optional<webview2::WebView2HostEvidence> webView2Host;

  // Covers scannedAt too, so two scans with the same findings made at different times are unequal.
  bool operator==(const GraphicsBackendAnalysis&) const = default;
};

// An absent size is not a size of 0, which is an empty file. Two records that both lack a size or
// time still compare equal on that field.
struct SteamGameFileFingerprint {
  std::string relativePath;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modifiedAtSeconds;

  bool operator==(const SteamGameFileFingerprint&) const = default;
};

// The version numbers are compared together with the file facts, so a raised version makes an
// older fingerprint unequal even when no file has changed.
struct SteamGameAnalysisFingerprint {
  std::int64_t schemaVersion = 0;
  std::int64_t graphicsAnalyzerVersion = 0;
  std::int64_t antiCheatPatternVersion = 0;
  std::uint64_t steamAppID = 0;
  std::optional<std::string> installRootPath;
  std::string manifestPath;
  std::optional<std::int64_t> manifestSize;
  std::optional<std::int64_t> manifestModifiedAtSeconds;
  std::optional<std::string> manifestBuildID;
  std::optional<std::string> manifestLastUpdated;
  // Vector equality depends on order: the same files listed as a, b and as b, a give unequal
  // fingerprints, so the list must be built in a stable order.
  std::vector<SteamGameFileFingerprint> candidateFiles;

  bool operator==(const SteamGameAnalysisFingerprint&) const = default;
};

// The pattern version is part of the equality, as are the digests. An optional digest that goes
// from absent to present, or back, also counts as a change.
struct SteamGameAntiCheatFingerprint {
  std::int64_t schemaVersion = 0;
  std::int64_t patternVersion = 0;
  std::optional<std::string> manifestDigest;
  std::optional<std::string> installScriptDigest;
  std::string componentDigest;
  std::int64_t componentCount = 0;

  bool operator==(const SteamGameAntiCheatFingerprint&) const = default;
};

// `available` is stored, not derived from `missingFiles`, so code that fills the record sets both.
struct GraphicsComponentSnapshot {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> rootPath;
  std::vector<std::string> missingFiles;

  // "Component missing", "Available", or "Available · <version>".
  std::string statusLabel() const;
  bool operator==(const GraphicsComponentSnapshot&) const = default;
};

struct BackendCandidateState {
  bool betaEnabled = false;
  bool componentAvailable = false;
  bool userOptOut = false;
  bool blocked = false;
  std::optional<std::string> blockReason;
  std::optional<std::string> blockSourceID;
  std::int64_t attemptCount = 0;
  std::int64_t successCount = 0;
  std::int64_t failureCount = 0;
  std::optional<Date> lastAttemptAt;

  static BackendCandidateState initial(bool betaEnabled, bool componentAvailable);
  bool operator==(const BackendCandidateState&) const = default;
};

// The cached look for "nvngx_dlss.dll" in a game's files, for the build it was made for.
struct GraphicsBackendPlanDLSSScan {
  // `found` starts as false, which is also the answer of a finished look without a match, so that
  // flag alone cannot tell "not scanned" from "not there".
  std::optional<std::string> buildID;
  bool found = false;

  bool operator==(const GraphicsBackendPlanDLSSScan&) const = default;
};

// Codecs. Decoders throw Json::DecodingError naming `path` and the failing key.
nlohmann::json encode(const GraphicsBackendAnalysis& value);
nlohmann::json encode(const SteamGameFileFingerprint& value);
nlohmann::json encode(const SteamGameAnalysisFingerprint& value);
nlohmann::json encode(const SteamGameAntiCheatFingerprint& value);
nlohmann::json encode(const GraphicsComponentSnapshot& value);
nlohmann::json encode(const BackendCandidateState& value);
nlohmann::json encode(const GraphicsBackendPlanDLSSScan& value);

// Decoders have distinct names because C++ cannot overload on the return type, as encode does on
// its argument. The value-and-path signature is the one PlanJson's Reader::record and
// optionalRecord call, so these functions can be passed to them directly. Pass the full key path
// for a nested value; the default only suits a value decoded on its own.
GraphicsBackendAnalysis decodeGraphicsBackendAnalysis(const nlohmann::json& value, const std::string& path = "analysis");
SteamGameFileFingerprint decodeSteamGameFileFingerprint(const nlohmann::json& value, const std::string& path = "file");
SteamGameAnalysisFingerprint decodeSteamGameAnalysisFingerprint(const nlohmann::json& value,
                                                                const std::string& path = "analysisFingerprint");
SteamGameAntiCheatFingerprint decodeSteamGameAntiCheatFingerprint(const nlohmann::json& value,
                                                                  const std::string& path = "antiCheatFingerprint");
GraphicsComponentSnapshot decodeGraphicsComponentSnapshot(const nlohmann::json& value,
                                                          const std::string& path = "component");
BackendCandidateState decodeBackendCandidateState(const nlohmann::json& value, const std::string& path = "dxmt");
GraphicsBackendPlanDLSSScan decodeGraphicsBackendPlanDLSSScan(const nlohmann::json& value,
                                                              const std::string& path = "dlssScan");

// nlohmann hooks over the codecs above, so `json(value)` and `json.get<T>()` work.
void to_json(nlohmann::json& out, const GraphicsBackendAnalysis& v);
// nlohmann finds these hooks by argument-dependent lookup, so they must stay in the namespace of
// the record types. `get<T>()` default-constructs the record before filling it, so each type must
// remain default-constructible. The hook has no path parameter and cannot be told where a nested
// value sits.
void from_json(const nlohmann::json& in, GraphicsBackendAnalysis& v);
void to_json(nlohmann::json& out, const SteamGameFileFingerprint& v);
void from_json(const nlohmann::json& in, SteamGameFileFingerprint& v);
void to_json(nlohmann::json& out, const SteamGameAnalysisFingerprint& v);
void from_json(const nlohmann::json& in, SteamGameAnalysisFingerprint& v);
void to_json(nlohmann::json& out, const SteamGameAntiCheatFingerprint& v);
void from_json(const nlohmann::json& in, SteamGameAntiCheatFingerprint& v);
void to_json(nlohmann::json& out, const GraphicsComponentSnapshot& v);
void from_json(const nlohmann::json& in, GraphicsComponentSnapshot& v);
void to_json(nlohmann::json& out, const BackendCandidateState& v);
void from_json(const nlohmann::json& in, BackendCandidateState& v);
void to_json(nlohmann::json& out, const GraphicsBackendPlanDLSSScan& v);
void from_json(const nlohmann::json& in, GraphicsBackendPlanDLSSScan& v);

}  // namespace kelmar::graphics::plans
