#include "platform/ProcessOpenFiles.h"

#include <cstdint>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Text.h"
#include "platform/HostRoot.h"

namespace kelmar::platform::ProcessOpenFiles {

namespace fs = std::filesystem;

namespace {

// Runs `tool` with `arguments`, standard input and error on /dev/null, and returns its
// standard output when it exits with status 0 within `timeLimit`; a tool still running
// then is ended (SIGTERM, SIGKILL a second later) and gives nothing. The tool runs with
// LC_ALL=C.UTF-8: under another locale lsof escapes the bytes of non-ASCII paths, and a
// bottle below such a path would be missed.
std::optional<std::string> captureOutput(const fs::path& tool, const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds timeLimit) {
  ChildProcess::Options options;
  options.executable = tool;
  options.arguments = arguments;
  options.environment = ChildProcess::currentEnvironment();
  (*options.environment)["LC_ALL"] = "C.UTF-8";
  options.standardOutput = ChildProcess::Stream::capture();
  ChildProcess child = ChildProcess::start(options);
  const auto exit = child.waitFor(timeLimit);
  if (!exit) {
    child.terminate(std::chrono::seconds(1));
    return std::nullopt;
  }
  if (exit->signalled || exit->code != 0) return std::nullopt;
  return child.standardOutput();
}

// Linux's lsof labels every mapped file "mem"; macOS's, whose output the readiness
// test reads, calls the same files "txt".
std::string asPlatformFieldOutput(const std::string& output) {
  std::string result;
  result.reserve(output.size());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    result += line == "fmem" ? "ftxt" : line;
    result += '\n';
  }
  return result;
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.lexically_normal();
}

}  // namespace

std::optional<std::string> processOpenFileNames(int32_t pid) {
  return processOpenFileNamesWithin(pid, kOpenFileListingTimeLimit);
}

std::optional<std::string> processOpenFileNamesWithin(int32_t pid, std::chrono::milliseconds timeLimit) {
  try {
    auto output = captureOutput(HostRoot::resolve("/usr/bin/lsof"),
                                {"-n", "-P", "-p", std::to_string(pid), "-Ffn"}, timeLimit);
    if (!output || !Text::isValidUTF8(*output)) return std::nullopt;
    return asPlatformFieldOutput(*output);
  } catch (...) {
    return std::nullopt;
  }
}

bool processUsesPrefix(int32_t pid, const fs::path& prefixRoot, const OpenFileLister& openFiles) {
  if (pid < 1 || !openFiles) return false;
  try {
    const std::optional<std::string> listing = openFiles(pid);
    if (!listing) return false;
    const std::optional<fs::path> prefix = resolved(prefixRoot);
    if (!prefix) return false;
    std::string prefixText = prefix->string();
    if (prefixText.empty() || prefixText.back() != '/') prefixText += '/';

    const std::string ownLine = "p" + std::to_string(pid);
    bool inProcess = false;
    bool textDescriptor = false;
    std::istringstream lines(*listing);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == 'p') {
        inProcess = line == ownLine;
        textDescriptor = false;
      } else if (line[0] == 'f') {
        textDescriptor = line == "ftxt";
      } else if (inProcess && textDescriptor && line.rfind("n/", 0) == 0) {
        const std::optional<fs::path> file = resolved(line.substr(1));
        if (file && file->string().rfind(prefixText, 0) == 0) return true;
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace kelmar::platform::ProcessOpenFiles
