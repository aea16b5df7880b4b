/*
 * Tells whether a process maps a file below a given directory, from the field output of lsof.
 * processOpenFileNames runs the tool, refuses output that is not valid UTF-8 and relabels its
 * mapped-file entries; processUsesPrefix walks such a listing, supplied through a callback, and
 * compares resolved paths. A tool that cannot be started or a path that cannot be resolved ends as
 * an absent listing or as false, not as an exception.
 */
#include "steam/SteamBaselineProcessCleanup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/HostRoot.h"

extern char** environ;

namespace kelmar::steam::SteamBaselineProcessCleanup {

namespace fs = std::filesystem;

namespace {

bool isValidUTF8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Runs `tool` with `arguments`, standard input and error on /dev/null, and returns its
// standard output when it exits with status 0.
std::optional<std::string> captureOutput(const fs::path& tool, const std::vector<std::string>& arguments) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of other programs spawned meanwhile; the child's standard
  // output survives because dup2 clears the flag on the copy.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> argvStorage;
  argvStorage.push_back(tool.string());
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }

  std::string output;
  char buffer[16384];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. End of
  // file arrives only because the parent has already closed its own write end.
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Linux's lsof labels every mapped file "mem"; macOS's, whose output the readiness
// test reads, calls the same files "txt".
std::string asPlatformFieldOutput(const std::string& output) {
  std::string result;
  result.reserve(output.size());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the whole line is compared; a file named fmem appears as nfmem and stays unchanged.
    result += line == "fmem" ? "ftxt" : line;
    result += '\n';
  }
  return result;
}

// Follows symbolic links so that two spellings of one place compare equal; a path that does not
// exist gives nullopt.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.lexically_normal();
}

}  // namespace

std::optional<std::string> processOpenFileNames(int32_t pid) {
  try {
    auto output = captureOutput(platform::HostRoot::resolve("/usr/bin/lsof"),
                                {"-n", "-P", "-p", std::to_string(pid), "-Ffn"});
    if (!output || !isValidUTF8(*output)) return std::nullopt;
    return asPlatformFieldOutput(*output);
  } catch (...) {
    return std::nullopt;
  }
}

// False also covers a missing listing and an unresolvable prefix, so a caller that must tell
// unknown from unused has to look at the listing itself, as matchingProcesses does.
bool processUsesPrefix(int32_t pid, const fs::path& prefixRoot, const OpenFileLister& openFiles) {
  if (pid < 1 || !openFiles) return false;
  try {
    const std::optional<std::string> listing = openFiles(pid);
    if (!listing) return false;
    const std::optional<fs::path> prefix = resolved(prefixRoot);
    if (!prefix) return false;
    std::string prefixText = prefix->string();
    // The closing slash stops /b/one from matching /b/one2/x.exe.
    if (prefixText.empty() || prefixText.back() != '/') prefixText += '/';

    const std::string ownLine = "p" + std::to_string(pid);
    bool inProcess = false;
    bool textDescriptor = false;
    std::istringstream lines(*listing);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == 'p') {
        // A name counts only after its own p line and an ftxt line: for pid 42, the lines p42,
        // ftxt, n/b/one/x.exe match under /b/one, while the same name after fcwd does not.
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

}  // namespace kelmar::steam::SteamBaselineProcessCleanup
