#pragma once
// Whether a running process belongs to a bottle (a Wine prefix folder): first by the
// WINEPREFIX it was started with, else by the private folder of the bottle's
// wineserver among its open files. Stateless and blocking; any thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessTable.h"
#include "steam/SteamBaselineProcessCleanup.h"

namespace kelmar::steam::WineProcessScope {

// What a process was started with.
struct Info {
  std::string executable;              // absolute path of the executable the kernel started
  std::vector<std::string> arguments;  // argv, the program name as started first
  std::optional<std::string> prefix;   // the last WINEPREFIX entry of its environment, verbatim

  bool operator==(const Info&) const = default;
};

enum class Ownership { owned, foreign, unknown };
std::string_view name(Ownership ownership);

// The process's start-up record, read from the kernel and parsed; absent when it
// cannot be read or does not parse.
std::optional<Info> info(int32_t pid);
// The same with the argument block the process listing already read.
std::optional<Info> infoWithArguments(int32_t pid, const std::optional<std::string>& arguments);

// Parses a start-up record: an absolute UTF-8 executable path, at least one argument
// (every one NUL-terminated and UTF-8), and environment entries read until one is
// empty, unterminated or not UTF-8.
std::optional<Info> parse(const platform::ProcessTable::StartupRecord& record);

// Decides whether `pid` belongs to the bottle at `prefixRoot`. `info` is the caller's
// info(pid) answer; `openFiles` (lsof's -Ffn field output) is asked at most once, only
// when the environment does not decide.
Ownership ownership(int32_t pid, const std::filesystem::path& prefixRoot, const std::optional<Info>& info,
                    const SteamBaselineProcessCleanup::OpenFileLister& openFiles =
                        SteamBaselineProcessCleanup::processOpenFileNames);

// The entries of `commandLines` (process identifier to command line, as the process
// listing gives them) that `candidate` picks by their command line and whose process
// belongs to the bottle at `prefixRoot`: ownership(pid, prefixRoot, info(pid)) is
// `owned`. Another Wine prefix may run a program of the same name; its processes, and
// those whose bottle cannot be told, are left out. Only the picked ones are asked.
using CommandLines = std::map<int32_t, std::string>;
CommandLines ofBottle(const CommandLines& commandLines, const std::filesystem::path& prefixRoot,
                      const std::function<bool(const std::string& commandLine)>& candidate);

// The last path component of `name`, lower-cased, is wine, wine64, wine-preloader,
// wine64-preloader, wineserver or wineserver64 (the name Debian gives the server).
bool isWineExecutable(std::string_view name);

// `path` is absolute and, with both sides link-resolved, equals `root` or lies below it.
bool contains(std::string_view path, const std::filesystem::path& root);

// The name of the wineserver folder of a prefix folder with this device and inode:
// "server-<dev>-<ino>" in lower-case hexadecimal, as Wine names it.
std::string serverFolderName(uint64_t device, uint64_t inode);

// "/tmp/.wine-<real uid>" (under the host root), links resolved: upstream Wine's
// folder of server folders. Debian's Wine uses a "wine-XXXXXX" folder in the temporary
// folder ($TMPDIR, else /tmp) instead; a server folder directly in either counts.
std::filesystem::path serverBaseFolder();

}  // namespace kelmar::steam::WineProcessScope
