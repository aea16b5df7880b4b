#pragma once
// The one way a host tool (ps, lsof, a version probe) is run for its answer: bounded in
// time and in bytes, and in a process group of its own so that nothing it started
// outlives it. Blocking; call from a worker thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::platform::ToolOutput {

// Runs `executable` with `arguments` (LC_ALL=C.UTF-8 over this process's environment:
// under another locale, or none, ps and lsof escape the bytes of non-ASCII paths;
// standard input and error on /dev/null) in a process group of its own and returns its
// standard output; absent when it cannot start, exits non-zero, prints invalid UTF-8 or
// more than `outputByteLimit` bytes (the rest is drained, never kept), or outlives
// `timeLimit` (then its group gets SIGTERM, and SIGKILL a second later, so a child of
// the tool that ignores the first ends too). Never throws.
std::optional<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeLimit, std::size_t outputByteLimit);

}  // namespace kelmar::platform::ToolOutput
