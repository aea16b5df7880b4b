#include "core/WineBottleRuns.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "async/Cancellation.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/ManagedDXVK.h"
#include "core/WineError.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "core/WineRegistryText.h"
#include "core/WineServerLoss.h"
#include "base/AtomicFile.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/SystemLog.h"

namespace kelmar::core::WineRunner {

namespace fs = std::filesystem;

namespace {


fs::path temporaryFile(const fs::path& bottleDirectory, std::string_view prefix) {
  return bottleDirectory / (std::string(prefix) + Uuid::random() + ".reg");
}

// Deletes a temporary file on every way out; a failed deletion is ignored.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

fs::path resolveBottle(const std::string& bottle) {
  try {
    return BottleManager::requireExistingURL(bottle);
  } catch (const BottleError& error) {
    if (error.kase() == BottleError::Case::notFound) throw WineError::bottleNotFound(bottle);
    throw;
  }
}

Environment wineEnvironment(const WineRuntimeLocating& runtimeLocator, const fs::path& bottleDirectory) {
  const Environment inherited = currentProcessEnvironment();
  return wineProcessEnvironment(inherited, runtimeLocator.wineEnvironmentOverrides(), bottleDirectory.string());
}


std::optional<std::string> decodeUTF16LE(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return Text::utf8(units);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<fs::path> runtimeRootOf(const fs::path& wineBinary) {
  fs::path root = wineBinary.parent_path().parent_path();
  if (root.empty()) return std::nullopt;
  return root;
}

// runProcess, then cancellation wins over whatever status the stopped child left: a
// terminated `reg export` says nothing about the key, nor a terminated
// `wineboot --update` about the prefix.
int32_t runToEnd(const fs::path& executable, const std::vector<std::string>& arguments, const Environment& environment,
                 std::optional<int> logFd, std::optional<double> timeoutSeconds, const std::stop_token& stop) {
  const int32_t status = runProcess(executable, arguments, environment, logFd, timeoutSeconds, stop);
  async::throwIfCancelled(stop);
  return status;
}

// Whether a `reg export` that failed and wrote no file may have ended before reg could
// answer: reg says why it fails (a missing key too, in the user's language), so a run
// that wrote nothing did not get that far. A line of Wine's own that tells a process
// failed before its command ran leaves it open: `wine reg` runs reg through start.exe,
// so the line may be reg's process's, beside what start.exe says of the failed start,
// or, under load, another process's of the session, beside reg's own answer. Start.exe
// and reg both speak the user's language, so the export, a pure read, asks once more.
// Only the last run counts: runProcess notes a run once more in a line of its own
// ("# ..."), and what follows the last note is the last run's.
bool endedBeforeRegAnswered(std::string_view output) {
  size_t note = output.starts_with("# ") ? 0 : std::string_view::npos;
  for (size_t at = output.find("\n# "); at != std::string_view::npos; at = output.find("\n# ", at + 1)) note = at + 1;
  if (note != std::string_view::npos) {
    const size_t end = output.find('\n', note);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  if (output.empty()) return true;
  while (!output.empty()) {
    const size_t end = std::min(output.find('\n'), output.size() - 1) + 1;
    // The line alone tells; the status it came with is start.exe's.
    if (failedBeforeTheCommandRan(1, output.substr(0, end))) return true;
    output.remove_prefix(end);
  }
  return false;
}

// What a run that ended before reg answered writes at most: Wine's few lines, with
// start.exe's and the runner's notes.
constexpr size_t kLongestNoAnswer = 4096;

bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// ---- run ---------------------------------------------------------------------------

int32_t run(const std::string& bottle, const std::vector<std::string>& command,
            const WineRuntimeLocating& runtimeLocator, bool useDXVK, CommandPurpose purpose, std::stop_token stop,
            std::optional<double> timeoutSeconds) {
  const fs::path bottleDirectory = resolveBottle(bottle);
  const fs::path wine = runtimeLocator.wineBinary();

  RunLog log = openRunLog(bottle);

  const Environment environment = wineEnvironment(runtimeLocator, bottleDirectory);
  Environment maintenance = maintenanceEnvironment(environment);
  Environment commandEnvironment = purpose == CommandPurpose::maintenance ? maintenance : environment;

  if (!useDXVK) {
    writeLogHeader(bottle, command, wine, commandEnvironment, maintenance, log.fd);
    applyDXVKRegistryOverrides({}, wine, maintenance, log.fd, temporaryFile(bottleDirectory, kDXVKOverridesFilePrefix),
                               stop);
    if (removeManagedDXVKDLLs(bottleDirectory)) {
      // Wine puts its own DLLs back where the DXVK copies were.
      const int32_t status =
          runToEnd(wine, {"wineboot", "--update"}, maintenance, log.fd, timeLimit(RunKind::prefixUpdate), stop);
      if (status != 0) throw WineError::prefixUpdateFailed(status);
    }
  } else {
    const std::vector<fs::path> dlls = runtimeLocator.dxvkDLLs();
    const MoltenVKRuntime moltenVK = runtimeLocator.moltenVKRuntime();
    const auto restorer = builtinDLLRestorer();
    if (!restorer) {
      throw Error(std::string(kGenericErrorDomain), 0,
                  "Wine's builtin DLL restorer is not installed, so DXVK cannot be set up");
    }
    commandEnvironment["VK_ICD_FILENAMES"] = moltenVK.icdJSONURL.string();
    maintenance["VK_ICD_FILENAMES"] = moltenVK.icdJSONURL.string();
    writeLogHeader(bottle, command, wine, commandEnvironment, maintenance, log.fd);
    applyDXVKRegistryOverrides(dlls, wine, maintenance, log.fd,
                               temporaryFile(bottleDirectory, kDXVKOverridesFilePrefix), stop);
    installDXVKDLLs(dlls, bottleDirectory, runtimeRootOf(wine), *restorer);
  }

  // Steam itself runs as long as the user keeps it, unless its caller gives a limit (a
  // hand-off to the running client must end); an installer always gets one.
  std::optional<double> limit;
  if (purpose == CommandPurpose::maintenance) {
    limit = timeLimit(RunKind::installer, timeoutSeconds);
  } else if (timeoutSeconds && *timeoutSeconds > 0) {
    limit = timeoutSeconds;
  }
  return runToEnd(wine, command, commandEnvironment, log.fd, limit, stop);
}

// ---- registry import and export ----------------------------------------------------

int32_t importRegistryContent(const std::string& content, const std::string& bottle,
                              const WineRuntimeLocating& runtimeLocator, std::stop_token stop,
                              std::optional<double> timeoutSeconds) {
  async::throwIfCancelled(stop);
  const fs::path bottleDirectory = resolveBottle(bottle);
  const fs::path wine = runtimeLocator.wineBinary();
  const Environment maintenance = maintenanceEnvironment(wineEnvironment(runtimeLocator, bottleDirectory));
  RunLog log = openRunLog(bottle);
  RemoveOnExit removeOnExit{temporaryFile(bottleDirectory, kRegistryImportFilePrefix)};
  const fs::path& file = removeOnExit.path;
  // A write that fails part way leaves nothing behind in the bottle either.
  AtomicFile::writeInPlace(file, WineRegistryFile::importData(content));

  const std::vector<std::string> arguments{"reg", "import", file.string()};
  writeLogHeader(bottle, arguments, wine, maintenance, std::nullopt, log.fd);
  return runToEnd(wine, arguments, maintenance, log.fd, timeLimit(RunKind::registry, timeoutSeconds), stop);
}

std::optional<std::string> exportRegistryKey(const std::string& keyPath, const std::string& bottle,
                                             const WineRuntimeLocating& runtimeLocator, std::stop_token stop,
                                             std::optional<double> timeoutSeconds) {
  const fs::path bottleDirectory = resolveBottle(bottle);
  const fs::path wine = runtimeLocator.wineBinary();
  const Environment maintenance = maintenanceEnvironment(wineEnvironment(runtimeLocator, bottleDirectory));
  RunLog log = openRunLog(bottle);
  RemoveOnExit removeOnExit{temporaryFile(bottleDirectory, kRegistryExportFilePrefix)};
  const fs::path& file = removeOnExit.path;

  const std::vector<std::string> arguments{"reg", "export", keyPath, file.string(), "/y"};
  writeLogHeader(bottle, arguments, wine, maintenance, std::nullopt, log.fd);
  for (int attempt = 1;; ++attempt) {
    const off_t outputStart = log.fd ? ::lseek(*log.fd, 0, SEEK_CUR) : -1;
    // A time-out throws here: an export that never finished says nothing about the key.
    const int32_t status =
        runToEnd(wine, arguments, maintenance, log.fd, timeLimit(RunKind::registry, timeoutSeconds), stop);

    const std::optional<std::string> bytes = readOutsideFile(file, WineRegistryText::kRegistryFileLimit);
    if (bytes) {
      if (status != 0) throw WineError::registryExportFailed(keyPath, status);
      std::string text = decodeRegistryExport(*bytes);
      if (!isCompleteRegistryExport(keyPath, text)) throw WineError::registryExportFailed(keyPath, 0);
      return text;
    }
    if (status == 0) throw WineError::registryExportFailed(keyPath, 0);
    // Only the log shows what the run wrote; a run without one is taken as it ended.
    const std::optional<std::string> output = logWrittenSince(log.fd, outputStart, kLongestNoAnswer);
    if (!output || !endedBeforeRegAnswered(*output)) return std::nullopt;  // the key does not exist
    // An export only reads, so it may run once more.
    if (attempt > 1) throw WineError::registryExportFailed(keyPath, status);
    writeLogNote(log.fd, "# the export ended before reg answered and wrote no file; it runs once more\n");
  }
}

std::string decodeRegistryExport(std::string_view bytes) {
  std::optional<std::string> text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = decodeUTF16LE(bytes.substr(2));
  } else if (bytes.find('\0') != std::string_view::npos) {
    text = decodeUTF16LE(bytes);
  } else if (Text::isValidUTF8(bytes)) {
    text = std::string(bytes);
  }
  return text.value_or(std::string());
}

bool isCompleteRegistryExport(const std::string& keyPath, std::string_view text) {
  const std::string trimmed = Text::trimmed(text);
  if (!startsWith(trimmed, "REGEDIT4") && !startsWith(trimmed, "Windows Registry Editor Version")) return false;
  const std::string lowerKey = Text::lowercased(keyPath);
  const std::string subkeyPrefix = lowerKey + "\\";
  for (const auto& [path, lines] : WineRegistrySnapshot::parse(trimmed)) {
    if (path == lowerKey || startsWith(path, subkeyPrefix)) return true;
  }
  return false;
}

// ---- prefix update and server stop -------------------------------------------------

namespace {

int32_t runHousekeeping(RunKind kind, const std::string& bottle, const std::vector<std::string>& arguments,
                        const WineRuntimeLocating& runtimeLocator, std::optional<double> timeoutSeconds,
                        const std::optional<fs::path>& executable, const std::vector<std::string>& extraDLLOverrides,
                        const std::stop_token& stop) {
  const fs::path bottleDirectory = resolveBottle(bottle);
  const fs::path wine = runtimeLocator.wineBinary();
  RunLog log = openRunLog(bottle);
  Environment environment = maintenanceEnvironment(wineEnvironment(runtimeLocator, bottleDirectory));

  if (!extraDLLOverrides.empty()) {
    std::string overrides = environment["WINEDLLOVERRIDES"];
    for (const auto& clause : extraDLLOverrides) {
      if (clause.empty()) continue;
      overrides += ";" + clause;
    }
    environment["WINEDLLOVERRIDES"] = overrides;
  }

  std::vector<std::string> headerCommand;
  if (executable) headerCommand.push_back(executable->filename().string());
  headerCommand.insert(headerCommand.end(), arguments.begin(), arguments.end());
  const fs::path program = executable.value_or(wine);
  writeLogHeader(bottle, headerCommand, program, environment, std::nullopt, log.fd);

  return runToEnd(program, arguments, environment, log.fd, timeLimit(kind, timeoutSeconds), stop);
}

}  // namespace

int32_t runWineboot(const std::string& bottle, const std::vector<std::string>& arguments,
                    const WineRuntimeLocating& runtimeLocator, std::optional<double> timeoutSeconds,
                    const std::optional<fs::path>& executable, const std::vector<std::string>& extraDLLOverrides,
                    std::stop_token stop) {
  return runHousekeeping(RunKind::maintenance, bottle, arguments, runtimeLocator, timeoutSeconds, executable,
                         extraDLLOverrides, stop);
}

int32_t updatePrefix(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, std::stop_token stop,
                     std::optional<double> timeoutSeconds) {
  return runHousekeeping(RunKind::prefixUpdate, bottle, {"wineboot", "--update"}, runtimeLocator, timeoutSeconds,
                         std::nullopt, {}, stop);
}

int32_t initializePrefix(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, std::stop_token stop,
                         std::optional<double> timeoutSeconds) {
  return runHousekeeping(RunKind::prefixCreation, bottle,
                         {"reg", "query", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion"}, runtimeLocator,
                         timeoutSeconds, std::nullopt, {}, stop);
}

int32_t shutdown(const std::string& bottle, const WineRuntimeLocating& runtimeLocator,
                 std::optional<double> timeoutSeconds, std::stop_token stop) {
  return runHousekeeping(RunKind::serverStop, bottle, {"wineboot", "-k"}, runtimeLocator, timeoutSeconds,
                         std::nullopt, {}, stop);
}

int32_t runMaintenance(const std::string& bottle, const std::vector<std::string>& arguments,
                       const WineRuntimeLocating& runtimeLocator, std::optional<double> timeoutSeconds,
                       const std::vector<std::string>& extraDLLOverrides, std::stop_token stop) {
  return runHousekeeping(RunKind::maintenance, bottle, arguments, runtimeLocator, timeoutSeconds, std::nullopt,
                         extraDLLOverrides, stop);
}

void killServer(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, double timeoutSeconds,
                std::optional<int32_t> fallbackStatus, std::stop_token stop) {
  const fs::path wineserver = runtimeLocator.wineBinary().parent_path() / "wineserver";
  if (!isExecutableFile(wineserver)) {
    const int32_t status = fallbackStatus.value_or(-1);
    if (status == 0) return;
    throw WineError::serverStopFailed(status);
  }
  // "-k" only asks the server to end; whether it did is what "-w" confirms.
  runHousekeeping(RunKind::serverStop, bottle, {"-k"}, runtimeLocator, timeoutSeconds, wineserver, {}, stop);
  const int32_t status =
      runHousekeeping(RunKind::serverStop, bottle, {"-w"}, runtimeLocator, timeoutSeconds, wineserver, {}, stop);
  if (status == 0) return;
  platform::SystemLog::write(
      platform::SystemLog::Level::notice, KelmarLog::subsystem(), "fallback",
      "Kelmar wineserver -w did not confirm the server gone, exit code: " + std::to_string(status));
  throw WineError::serverStopFailed(status);
}

void stopServer(const std::string& bottle, const WineRuntimeLocating& runtimeLocator, double timeoutSeconds,
                std::stop_token stop) {
  const int32_t status = shutdown(bottle, runtimeLocator, timeoutSeconds, stop);
  killServer(bottle, runtimeLocator, timeoutSeconds, status, stop);
}

}  // namespace kelmar::core::WineRunner
