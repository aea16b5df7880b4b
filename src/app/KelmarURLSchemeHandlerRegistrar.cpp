#include "app/KelmarURLSchemeHandlerRegistrar.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/AtomicFile.h"
#include "base/BuildConfiguration.h"
#include "base/ChildProcess.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "platform/Bundle.h"
#include "platform/StandardFolders.h"
#include "platform/SystemLog.h"

namespace kelmar::app::KelmarURLSchemeHandlerRegistrar {
namespace {

constexpr const char* kScheme = "kelmar";

// An Exec argument: quoted only when it holds a character the desktop entry format
// reserves (openers without a full parser, such as xdg-open's generic one, take the
// first word as it stands), with the characters reserved inside quotes escaped, then
// escaped once more for the entry's string type; a literal % is always doubled.
std::string execArgument(const std::string& argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needsQuotes = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
  std::string quoted = needsQuotes ? "\"" : "";
  for (char c : argument) {
    if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needsQuotes) quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<int32_t> registerDefaultHandler(const std::string& scheme,
                                              const std::optional<std::string>& bundleIdentifier,
                                              const DefaultHandlerSetter& setDefaultHandler) {
  if (!bundleIdentifier) return std::nullopt;
  const std::string trimmedScheme = Text::trimmed(scheme);
  const std::string trimmedIdentifier = Text::trimmed(*bundleIdentifier);
  if (trimmedScheme.empty() || trimmedIdentifier.empty()) return std::nullopt;
  return setDefaultHandler(trimmedScheme, trimmedIdentifier);
}

namespace {

ChildProcess startXdgMime(const std::string& scheme, const std::string& bundleIdentifier) {
  ChildProcess::Options options;
  options.executable = "xdg-mime";
  options.searchPath = true;
  options.arguments = {"default", bundleIdentifier + ".desktop", "x-scheme-handler/" + scheme};
  options.standardOutput = ChildProcess::Stream::null();
  options.standardError = ChildProcess::Stream::capture();
  return ChildProcess::start(options);
}

int32_t xdgMimeStatus(ChildProcess& child, std::chrono::milliseconds bound) {
  const auto exit = child.waitFor(bound);
  if (!exit) {
    child.terminate(std::chrono::seconds(1));
    return -1;
  }
  return exit->signalled ? -1 : exit->code;
}

void logStatus(int32_t status) {
  if (status == 0) return;
  platform::SystemLog::write(platform::SystemLog::Level::error, "app.kelmar.Kelmar", "launch",
                             "Kelmar failed to register kelmar:// URL handler: " + std::to_string(status));
}

}  // namespace

std::jthread startDefaultHandlerWithXdgMime(const std::string& scheme, const std::string& bundleIdentifier,
                                            std::chrono::milliseconds bound) {
  try {
    auto child = std::make_shared<ChildProcess>(startXdgMime(scheme, bundleIdentifier));
    return std::jthread([child, bound] { logStatus(xdgMimeStatus(*child, bound)); });
  } catch (const std::exception& error) {
    core::KelmarLog::failure("register kelmar:// URL handler", error);
    logStatus(127);
    return {};
  }
}

std::string desktopEntryWithExec(const std::string& entry, const std::filesystem::path& executable) {
  std::istringstream lines(entry);
  std::string line;
  std::string result;
  while (std::getline(lines, line)) {
    if (line.rfind("Exec=", 0) == 0) {
      // The program is the first word; its arguments (%u, an action's flags) stay.
      const std::string command = line.substr(5);
      const auto space = command.find(' ');
      line = "Exec=" + execArgument(executable.string()) + (space == std::string::npos ? "" : command.substr(space));
    }
    result += line + '\n';
  }
  return result;
}

std::optional<std::filesystem::path> installDevelopmentDesktopEntry(const std::filesystem::path& desktopEntry,
                                                                    const std::filesystem::path& executable,
                                                                    const std::filesystem::path& dataHome) {
  try {
    const std::string entry = AtomicFile::read(desktopEntry);
    const std::filesystem::path folder = dataHome / "applications";
    std::filesystem::create_directories(folder);
    const std::filesystem::path destination = folder / desktopEntry.filename();
    const std::string wanted = desktopEntryWithExec(entry, executable);
    // Every start comes here, before the window: an entry already as it should be is
    // left alone rather than replaced and synced again.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(destination, ignored)) {
      try {
        if (AtomicFile::read(destination) == wanted) return destination;
      } catch (const std::exception&) {
        // Unreadable: written afresh below.
      }
    }
    AtomicFile::write(destination, wanted);
    return destination;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("install development desktop entry", error);
    return std::nullopt;
  }
}

std::jthread registerAtLaunch(const DefaultHandlerSetter& setDefaultHandler) {
  const platform::Bundle& bundle = platform::Bundle::main();
  const std::optional<std::string> identifier = bundle.identifier();
  if (BuildConfiguration::developmentBuild && identifier) {
    const auto entry = bundle.resourcePath(*identifier, "desktop");
    std::error_code ignored;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ignored);
    if (entry && !executable.empty()) {
      try {
        installDevelopmentDesktopEntry(*entry, executable, platform::StandardFolders::applicationSupportDirectory());
      } catch (const std::exception& error) {
        core::KelmarLog::failure("install development desktop entry", error);
      }
    }
  }
  if (setDefaultHandler) {
    if (const auto status = registerDefaultHandler(kScheme, identifier, setDefaultHandler)) logStatus(*status);
    return {};
  }
  // xdg-mime starts here, in the launch order, but the window does not wait the tens of
  // milliseconds it runs: its status is read, and a failure logged, on a thread.
  std::jthread waiting;
  registerDefaultHandler(kScheme, identifier, [&waiting](const std::string& scheme, const std::string& bundleIdentifier) {
    waiting = startDefaultHandlerWithXdgMime(scheme, bundleIdentifier);
    return 0;
  });
  return waiting;
}

}  // namespace kelmar::app::KelmarURLSchemeHandlerRegistrar
