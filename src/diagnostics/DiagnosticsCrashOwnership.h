#pragma once
// Whether one Windows crash dump belongs to a game run: the dump's times against the
// run's (or the game scope's) window, its executable modules against the game's
// installation folder. Pure apart from the drive mapping of the scope case; nothing
// throws.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/MinidumpReader.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnostics {

using history::DiagnosticsCompatibilityRunSnapshot;

// The end of the run's evidence window: the earlier of its end and its attribution end,
// among those present.
std::optional<std::chrono::system_clock::time_point> evidenceEndedAt(const DiagnosticsCompatibilityRunSnapshot& run);

namespace DiagnosticsCrashOwnership {

// How long after the window's end a dump may still be written.
inline constexpr std::chrono::seconds kDumpWriteSlack{60};

// Backslashes made forward, lower-cased.
std::string normalize(const std::string& path);
// "…/steamapps/common/<game>/", or absent.
std::optional<std::string> installationRoot(const std::string& normalizedPath);

// The Windows form of a host folder through the bottle's drive mapping ("D:\\Games\\X"),
// absent when no drive covers it. The mapping belongs to the library scan, a floor
// above; its callers pass it in.
using WindowsDirectoryOf = std::function<std::optional<std::string>(const std::filesystem::path& hostFolder)>;

// The root a game scope's installation folder gives: inside the bottle's drive_c
// "c:/...", else its mapped drive's form, else "z:" and the host path; normalised, with
// a final "/". Absent without an installation folder.
std::optional<std::string> scopeInstallationRoot(const DiagnosticsGameLogScope& scope, const std::filesystem::path& prefix,
                                                 const WindowsDirectoryOf& windowsDirectory);

// The run decides when given, else the scope; with neither the dump does not belong.
bool belongs(const MinidumpReader::Inspection& inspection, const DiagnosticsCompatibilityRunSnapshot* run,
             const DiagnosticsGameLogScope* scope, const std::filesystem::path& prefix,
             std::chrono::system_clock::time_point now, const WindowsDirectoryOf& windowsDirectory = {});

}  // namespace DiagnosticsCrashOwnership

}  // namespace kelmar::diagnostics
