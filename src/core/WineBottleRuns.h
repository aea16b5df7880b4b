#pragma once
// The Wine operations on a bottle: running a Windows program, importing and exporting
// registry content, updating the prefix and stopping its server. Each operation
// resolves the bottle, asks the runtime for `wine`, builds the Wine environment (the
// maintenance variant for housekeeping and registry runs), writes its own per-run log
// file and waits for its child. They hold no state and take no lock, so two runs in
// one bottle may overlap. Blocking; call them on a worker thread.
//
// Cancellation: `stop` requested before a child starts throws CancellationError;
// requested while a child runs, the child is terminated (SIGTERM, SIGKILL a second
// later) and, once it has ended, the operation throws CancellationError too: the
// status of a stopped child is never read as the command's answer.
//
// Time limits: every run but Steam's own has one (a standard run has only the one its
// caller gives). A run given none (or one of 0 or
// less) gets the default of its RunKind (WineRunner.h), and a ScopedTimeLimit
// replaces either. At the limit the child is ended (SIGTERM, SIGKILL a second later)
// and the operation throws WineError::timedOut; cancellation still wins when both
// come.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/WineRunner.h"
#include "core/WineRuntimeLocating.h"

namespace kelmar::core::WineRunner {

// Which environment a command gets.
enum class CommandPurpose {
  standard,     // the Wine environment (starting Steam, handing it steam://run/ requests)
  maintenance,  // the same with mscoree disabled (running the Steam installer)
};

// Runs `wine` with `command` (the Windows program first) in the bottle and returns its
// exit status; a non-zero status is not an error. Before the command, without DXVK
// the system's DXVK overrides and DLLs are cleared from the bottle (and the prefix is
// updated when DLLs were removed); with DXVK they are set up for this run, which
// needs the restorer installed with setBuiltinDLLRestorer().
// The override import runs under the registry limit and the prefix update under the
// prefix-update limit. The command itself has `timeoutSeconds` for the standard
// purpose when one (> 0) is given, else none (Steam's own start), and `timeoutSeconds`
// (default: the installer limit) for maintenance.
// Throws WineError (bottleNotFound, prefixUpdateFailed, rosettaMissing,
// processFailedToStart, timedOut), DXVKError, BottleError::invalidId, the locator's
// errors, file errors, CancellationError.
int32_t run(const std::string& bottle, const std::vector<std::string>& command,
            const WineRuntimeLocating& runtimeLocator, bool useDXVK, CommandPurpose purpose, std::stop_token stop = {},
            std::optional<double> timeoutSeconds = std::nullopt);

// Temporary file names of the Wine layer, placed directly in the bottle directory.
inline constexpr std::string_view kDXVKOverridesFilePrefix = ".kelmar-dxvk-overrides-";
inline constexpr std::string_view kRegistryImportFilePrefix = ".kelmar-registry-import-";
inline constexpr std::string_view kRegistryExportFilePrefix = ".kelmar-registry-export-";

// `wine reg import` of `content` (given to Wine as UTF-16LE with a byte-order mark);
// returns the import's status without judging it. Registry limit by default; an
// import that outlives it throws WineError::timedOut.
int32_t importRegistryContent(const std::string& content, const std::string& bottle,
                              const WineRuntimeLocating& runtimeLocator, std::stop_token stop = {},
                              std::optional<double> timeoutSeconds = std::nullopt);

// `wine reg export <keyPath> <file> /y`: the exported text (key and subkeys), or
// absent when the key does not exist: reg ended with an error, wrote no file and said
// why. A run that failed without a file before reg could say anything (it wrote
// nothing, or Wine's own line that a process failed before its command ran) runs once
// more, with a limit of its own and noted in the same log; a second such run throws
// WineError::registryExportFailed with its status. Throws that too when the export is
// unreadable, incomplete or failed with a file, and WineError::timedOut when a run
// outlives its limit (registry limit by default), never absent.
std::optional<std::string> exportRegistryKey(const std::string& keyPath, const std::string& bottle,
                                             const WineRuntimeLocating& runtimeLocator, std::stop_token stop = {},
                                             std::optional<double> timeoutSeconds = std::nullopt);

// Text of exported bytes: UTF-16LE after an FF FE mark, UTF-16LE when any byte is
// zero, else UTF-8; the empty text when the bytes do not decode.
std::string decodeRegistryExport(std::string_view bytes);

// Whether `text` is registry text that holds `keyPath` or one of its subkeys
// (compared without regard to case).
bool isCompleteRegistryExport(const std::string& keyPath, std::string_view text);

// The worker of the housekeeping runs: `executable` (default: the runtime's wine)
// with `arguments` under the maintenance environment, `extraDLLOverrides` appended to
// WINEDLLOVERRIDES after "mscoree=", its own log file, and `timeoutSeconds` (default:
// the maintenance limit). Returns the status without judging it.
int32_t runWineboot(const std::string& bottle, const std::vector<std::string>& arguments,
                    const WineRuntimeLocating& runtimeLocator, std::optional<double> timeoutSeconds,
                    const std::optional<std::filesystem::path>& executable,
                    const std::vector<std::string>& extraDLLOverrides, std::stop_token stop = {});

// wine wineboot --update (default: the prefix-update limit).
int32_t updatePrefix(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, std::stop_token stop = {},
                     std::optional<double> timeoutSeconds = std::nullopt);
// wine reg query "HKLM\Software\Microsoft\Windows NT\CurrentVersion", which brings the
// prefix into being (default: the prefix-creation limit).
int32_t initializePrefix(const std::string& bottle, const WineRuntimeLocating& runtimeLocator,
                         std::stop_token stop = {}, std::optional<double> timeoutSeconds = std::nullopt);
// wine wineboot -k: ends the bottle's Windows processes (default: the server-stop
// limit).
int32_t shutdown(const std::string& bottle, const WineRuntimeLocating& runtimeLocator,
                 std::optional<double> timeoutSeconds, std::stop_token stop = {});
// A maintenance program (installers, the policy-paths tool): the Windows program first
// (default: the maintenance limit).
int32_t runMaintenance(const std::string& bottle, const std::vector<std::string>& arguments,
                       const WineRuntimeLocating& runtimeLocator, std::optional<double> timeoutSeconds,
                       const std::vector<std::string>& extraDLLOverrides = {}, std::stop_token stop = {});

// wineserver -k, then wineserver -w, each with `timeoutSeconds`. Returns only when
// "-w" confirms the server gone; otherwise throws WineError::serverStopFailed, or
// WineError::timedOut when either outlives the limit. When
// the runtime has no executable wineserver beside wine, nothing runs and
// `fallbackStatus` (absent: -1) decides: 0 returns, anything else throws.
void killServer(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, double timeoutSeconds,
                std::optional<int32_t> fallbackStatus, std::stop_token stop = {});

// shutdown, then killServer with the same limit and shutdown's status as fallback.
void stopServer(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, double timeoutSeconds,
                std::stop_token stop = {});

}  // namespace kelmar::core::WineRunner
