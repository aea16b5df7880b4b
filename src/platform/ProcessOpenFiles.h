#pragma once
// Which processes run code from inside a folder (a Wine prefix), judged from the files
// they have open, through the host's lsof. Blocking; call from a worker thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelmar::platform::ProcessOpenFiles {

// Lists a process's open files as lsof's field output ("p<pid>", "f<fd>", "n<name>"
// lines), absent when it cannot.
using OpenFileLister = std::function<std::optional<std::string>(int32_t pid)>;

// How long one listing may take. The bottle rebuild asks while it holds the
// process-wide rebuild lock, so an lsof stuck on a dead network mount must not hold
// every rebuild with it.
inline constexpr std::chrono::milliseconds kOpenFileListingTimeLimit{15'000};

// The most a listing may print: a Wine process with every DLL of a game mapped lists a
// few thousand files, far below it.
inline constexpr std::size_t kOpenFileListingByteLimit = 16u << 20;

// Runs the host's lsof (-n -P -p <pid> -Ffn) through ToolOutput::run and returns its
// output, absent when it cannot be started, exits non-zero, prints invalid UTF-8 or more
// than kOpenFileListingByteLimit bytes, or outlives kOpenFileListingTimeLimit (it is then
// ended with its process group). Files mapped into the process come out as
// "ftxt", as on macOS (Linux's lsof calls them "mem"), so a process running code from
// a folder shows it the same way on both. Never throws.
std::optional<std::string> processOpenFileNames(int32_t pid);
// The same with a given time limit.
std::optional<std::string> processOpenFileNamesWithin(int32_t pid, std::chrono::milliseconds timeLimit);

// Whether the process runs code mapped from inside `prefixRoot`: a "txt" entry of the
// process names an existing file whose link-resolved path lies below the prefix's
// link-resolved path. False for pid < 1 or when the lister gives nothing. Never throws.
bool processUsesPrefix(int32_t pid, const std::filesystem::path& prefixRoot, const OpenFileLister& openFiles);

}  // namespace kelmar::platform::ProcessOpenFiles
