#pragma once
// The checks that tell whether a Steam bottle's prefix is usable, and the per-bottle
// record of the last setup failure the start flow met, with the facts that explain it.
// Plain file-system probes: no child process, no Wine call; every operation is
// synchronous and safe from any thread.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"

namespace kelmar::steam::SteamBaselineFlow {

using Path = std::filesystem::path;
using Date = std::chrono::system_clock::time_point;

// The setup failure record belongs to the diagnostics floor, whose Steam sessions embed
// it; the start flow makes and keeps it.
using SetupStage = diagnostics::SteamSetupStage;
using PrefixCheck = diagnostics::SteamPrefixCheck;
using SetupFailure = diagnostics::SteamSetupFailure;
using diagnostics::encode;
using diagnostics::rawValue;
// Keys "stage", "exitCode" (left out when absent), "prefixCheck" {"cDriveResolves",
// "missingLoaderFiles", "missingGraphicsFiles"}, "rebuildBackupPending",
// "steamDirectoryExists", "recordedAt" (in the embedding document's date form).
// Decoding requires all but "exitCode" and throws Json::DecodingError.
inline SetupFailure decodeSetupFailure(const nlohmann::json& json,
                                       const std::function<Date(const nlohmann::json&)>& decodeDate) {
  return diagnostics::decodeSteamSetupFailure(json, decodeDate);
}

// The loader and graphics files a complete prefix holds under its Windows folder.
const std::vector<std::string>& requiredLoaderFiles();
const std::vector<std::string>& requiredGraphicsFiles();

PrefixCheck checkPrefix(const Path& bottleURL);
// "system.reg" directly in the bottle folder.
bool isInitialized(const Path& bottleURL);
// "Program Files (x86)/Steam" (any letter case) under drive_c, else under dosdevices/c:;
// an unreadable folder counts as holding it.
bool steamDirectoryExists(const Path& bottleURL);
// Something (hidden entries too) in the backups folder, or it cannot be listed.
bool rebuildBackupPending(const Path& backupsDir);
bool environmentAllowsRebuild(const Path& bottleURL, const Path& backupsDir);
bool retryRebuildsEnvironment(const std::exception_ptr& error, const Path& bottleURL, const Path& backupsDir);
// A prefix failure of the flow, or the installer having run and failed.
bool isSetupFailure(const std::exception_ptr& error);

// Gathers the facts, stores the record under the bottle (replacing any) and returns it.
SetupFailure recordSetupFailure(SetupStage stage, std::optional<int32_t> exitCode, const Path& bottleURL,
                                const Path& backupsDir, Date now);
std::optional<SetupFailure> lastSetupFailure(const Path& bottleURL);

// Records and throws SteamBaselineFlowError::prefixIncomplete when the prefix is not complete.
void verifyRequiredSystemFiles(const Path& bottleURL, SetupStage stage);
// The error to report for a failure of the Steam installer (recording an installer
// that ran and failed).
std::exception_ptr diagnoseInstallerFailure(const std::exception_ptr& error, const Path& bottleURL);

}  // namespace kelmar::steam::SteamBaselineFlow
