/*
 * Gets a process's open files from lsof and decides from that text whether it runs code below a
 * folder. The listing is rewritten to one set of labels first, so the parser looks for a single
 * one. The parser takes its lister as an argument and treats a missing listing, an unresolvable
 * path or an exception as a no.
 */
#include "platform/ProcessOpenFiles.h"

#include <cstdint>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/HostRoot.h"
#include "platform/ToolOutput.h"

namespace kelmar::platform::ProcessOpenFiles {

namespace fs = std::filesystem;

namespace {

// Linux's lsof labels every mapped file "mem"; macOS's, whose output the readiness
// test reads, calls the same files "txt".
std::string asPlatformFieldOutput(const std::string& output) {
  std::string result;
  result.reserve(output.size());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Matches the whole line; file names start with "n" and pass through unchanged.
    result += line == "fmem" ? "ftxt" : line;
    result += '\n';
  }
  return result;
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  // Fails for a path that does not exist, so a mapped file deleted since gives no match.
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
    auto output = ToolOutput::run(HostRoot::resolve("/usr/bin/lsof"), {"-n", "-P", "-p", std::to_string(pid), "-Ffn"},
                                  timeLimit, kOpenFileListingByteLimit);
    if (!output) return std::nullopt;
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
    // The closing slash keeps siblings out: "/w/game" becomes "/w/game/", which "/w/game2/a.dll"
    // does not start with.
    if (prefixText.empty() || prefixText.back() != '/') prefixText += '/';

    // For pid 42, the lines "p42", "ftxt", "n/w/game/a.dll" match the prefix "/w/game" when no
    // links are involved.
    const std::string ownLine = "p" + std::to_string(pid);
    bool inProcess = false;
    bool textDescriptor = false;
    std::istringstream lines(*listing);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == 'p') {
        // A new process line also clears the descriptor flag, so a name cannot count under the
        // previous process's descriptor.
        inProcess = line == ownLine;
        textDescriptor = false;
      } else if (line[0] == 'f') {
        textDescriptor = line == "ftxt";
      } else if (inProcess && textDescriptor && line.rfind("n/", 0) == 0) {
        // Drops the leading "n" and resolves links, as was done for the prefix; otherwise a prefix
        // reached through a link would not compare equal.
        const std::optional<fs::path> file = resolved(line.substr(1));
        if (file && file->string().rfind(prefixText, 0) == 0) return true;
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace kelmar::platform::ProcessOpenFiles
