#pragma once
// The process table of this host, read from /proc (under the host root, so a test can
// take it away). Blocking; callable from any thread. Listings carry what a process was
// started with (its argument block, whether it is this user's, and, once asked with
// that block, its executable and environment) to the next listing, keyed by its start
// time and short name: a process that keeps both is read again only for its stat. A
// reused process identifier, an exec or a rename reads it afresh.
//
// A process's name is the last path component of argv[0] (of a Windows path, when Wine
// rewrote argv[0] to the Windows path of the program it runs), never the kernel's short
// name (comm), which is cut to 15 characters ("steamwebhelper.").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::platform::ProcessTable {

struct Process {
  int32_t pid = 0;
  // Last path component of argv[0]; the kernel's short name when the process has no
  // arguments (kernel threads). May be empty.
  std::string name;
  // Microseconds since 1970; absent when the boot time or the start cannot be read.
  std::optional<uint64_t> startTimeMicroseconds;
  // Resident memory in bytes; 0 when it cannot be read.
  int64_t residentBytes = 0;
  // The argument block (each argument followed by a NUL) as read for the name, so that
  // a caller that also wants the start-up record need not read it again; absent when
  // it could not be read whole within kStartupBlockLimit.
  std::optional<std::string> arguments;

  bool operator==(const Process&) const = default;
};

// The processes whose effective user is this process's effective user, in ascending
// process-identifier order. Absent when the table itself cannot be listed; a process
// that ends while it is read, and a zombie (ended, not yet reaped), is left out. A
// process whose main thread ended while another thread runs on is listed, its name
// and arguments read through that thread.
std::optional<std::vector<Process>> currentUserProcesses();
// The same, listing only the processes whose name `wanted` accepts (all when it is
// empty); the others are still followed from listing to listing, but cost less than
// the ones listed.
using NameFilter = std::function<bool(std::string_view name)>;
std::optional<std::vector<Process>> currentUserProcesses(const NameFilter& wanted);

// The name as in Process::name, absent when the process cannot be read or its argv[0]
// is empty.
std::optional<std::string> processName(int32_t pid);

// The name taken from the raw argument block of a process (NUL-separated): the last
// path component of its first argument; absent when there is none.
std::optional<std::string> nameFromArguments(std::string_view argumentBlock);

// Whether the process has ended but not been reaped yet: a zombie, or a process every
// thread of which has begun to exit (it runs nothing of its own again). False when any
// thread of it runs, when it is gone, or when it cannot be read.
bool hasEnded(int32_t pid);

// What a process was started with, as the kernel gives it.
struct StartupRecord {
  std::string executable;   // target of /proc/<pid>/exe
  std::string arguments;    // /proc/<pid>/cmdline: each argument followed by a NUL
  std::string environment;  // /proc/<pid>/environ, same layout, possibly cut at the bound
};

// Reading bound of each of the argument and environment blocks (1 MiB + 4, the largest
// record the design reads).
inline constexpr size_t kStartupBlockLimit = 1'048'580;

// Absent when the process is gone, belongs to someone else, or its argument block is
// larger than the bound. An environment above the bound is cut there.
std::optional<StartupRecord> startupRecord(int32_t pid);
// The same with the argument block a listing already read (Process::arguments); only
// the executable and the environment are read then, each file opened once.
std::optional<StartupRecord> startupRecord(int32_t pid, const std::optional<std::string>& arguments);
// The same, shared rather than copied: while the listing carries the process, every
// call gives the same record object, so a caller may key what it derives from the
// record on that object (held through a weak pointer). Null where the above is absent.
std::shared_ptr<const StartupRecord> sharedStartupRecord(int32_t pid, const std::optional<std::string>& arguments);

}  // namespace kelmar::platform::ProcessTable
