#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/FileDescriptor.h"
#include "platform/HostRoot.h"

namespace kelmar::platform::ProcessTable {

namespace {


// When a read may stop before the end of the file. Each saved read is a system call
// per process per snapshot.
enum class Until {
  end,        // the whole file
  shortRead,  // a one-record /proc file, or an argument or environment block: a read that
              // does not fill the buffer got it all
  nul,        // the first argument of an argument block
};

// Appends up to `limit` bytes of `dirFd`/`path` to `out`; false when it cannot be
// opened or read. `truncated` tells whether the file went on past the limit.
bool readBounded(int dirFd, const char* path, size_t limit, std::string& out, bool* truncated = nullptr,
                 Until until = Until::end) {
  FileDescriptor fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  const size_t start = out.size();
  size_t chunk = 4096;
  for (;;) {
    const size_t have = out.size() - start;
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    if (have > limit) {
      out.resize(start + limit);
      if (truncated) *truncated = true;
      return true;
    }
    out.resize(start + have + chunk);
    const ssize_t got = ::read(fd.get(), out.data() + start + have, chunk);
    if (got < 0) {
      if (errno == EINTR) {
        out.resize(start + have);
        continue;
      }
      out.resize(start);
      return false;
    }
    out.resize(start + have + static_cast<size_t>(got));
    if (got == 0) break;
    if (until == Until::shortRead && static_cast<size_t>(got) < chunk) break;
    if (until == Until::nul && std::memchr(out.data() + start + have, '\0', static_cast<size_t>(got))) break;
    if (chunk < 65536) chunk *= 2;
  }
  if (truncated) *truncated = false;
  return true;
}

template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The i-th blank-separated field of `text` (0-based).
std::string_view field(std::string_view text, int index) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const size_t end = text.find(' ', pos);
    if (i == index) return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) return {};
    pos = end;
  }
}

// The state field of /proc/<pid>/stat of a process that has ended: a zombie, or one
// being torn down.
bool isEndedState(std::string_view state) { return state == "Z" || state == "X"; }

// Seconds since 1970 at which the system booted ("btime" of /proc/stat). Whole
// seconds keep every reading of one process's start time identical.
std::optional<uint64_t> bootTimeSeconds(int procFd) {
  std::string text;
  if (!readBounded(procFd, "stat", 1 << 22, text)) return std::nullopt;
  const size_t at = text.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = at + 7;
  const size_t end = text.find('\n', begin);
  return parseNumber<uint64_t>(std::string_view(text).substr(begin, end - begin));
}

// The effective user from the "Uid:" line of a status file (real, effective, saved,
// file system).
std::optional<uid_t> effectiveUidFromStatus(std::string_view status) {
  const size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = status.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  std::string normalised(line);
  for (char& c : normalised) {
    if (c == '\t') c = ' ';
  }
  return parseNumber<uid_t>(field(normalised, 1));
}

// Wine rewrites argv[0] of the Windows programs it runs to their Windows path
// ("C:\\windows\\system32\\services.exe"); their components are split at backslashes.
bool isWindowsPath(std::string_view path) {
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  return drive || path.rfind("\\\\", 0) == 0;
}

std::string lastPathComponent(std::string_view path) {
  const bool windows = isWindowsPath(path);
  auto isSeparator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t at = path.size();
  while (at > 0 && !isSeparator(path[at - 1])) --at;
  return std::string(path.substr(at));
}

// What a listing carries from one sample to the next for each process: everything
// but its stat, keyed by its start time and short name, which an exec or a rename
// (Wine names its processes after the Windows program) changes. A process whose key is
// unchanged costs one open and read of its stat per listing.
//
// On the kernel's own /proc an entry also keeps its process's comm and statm files
// open. A descriptor opened through /proc/<pid> stays bound to that one process: once
// it has ended the reads fail, even after its identifier went to another, so a read of
// the short name through it both proves the process is the one read before and shows an
// exec or a rename, without the open, the path walk and the long stat line each time.
struct Carried {
  uint64_t startTicks = 0;
  std::string shortName;
  bool ours = false;  // its effective user was this process's at the first reading
  std::string name;
  std::optional<std::string> arguments;
  std::shared_ptr<const StartupRecord> startup;  // executable and environment, read once asked
  uint64_t generation = 0;
  FileDescriptor comm;   // /proc/<pid>/comm of this process, when kept
  FileDescriptor statm;  // /proc/<pid>/statm of this process (ours only), when kept
};

struct CarriedTable {
  std::mutex lock;
  std::string procPath;  // the /proc the entries were read from (the host root may move)
  FileDescriptor procFd;
  bool kernelProc = false;  // procFd is a procfs: entries may keep descriptors
  size_t descriptorsKept = 0;
  size_t descriptorBudget = 0;
  std::optional<uint64_t> bootSeconds;
  std::unordered_map<int32_t, Carried> entries;
  uint64_t generation = 0;
  std::string buffer;

  void release(Carried& carried) {
    descriptorsKept -= (carried.comm ? 1 : 0) + (carried.statm ? 1 : 0);
    carried.comm.reset();
    carried.statm.reset();
  }
  void erase(std::unordered_map<int32_t, Carried>::iterator it) {
    release(it->second);
    entries.erase(it);
  }
};

// The descriptors the carried table may keep open: a quarter of this process's limit,
// so the rest of the application never runs short of them; the processes beyond it are
// read through their paths.
size_t descriptorBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur / 4, 16384));
}

bool isKernelProc(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// A whole one-record file read again from its start through a kept descriptor; false
// when the process has ended (or the read fails otherwise).
bool reread(int fd, char* buffer, size_t size, size_t& length) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || static_cast<size_t>(got) >= size) return false;
    length = static_cast<size_t>(got);
    return true;
  }
}

CarriedTable& carriedTable() {
  static CarriedTable* table = new CarriedTable;  // lives for the whole run
  return *table;
}

struct Reader {
  CarriedTable& table;
  uid_t euid;
  long ticksPerSecond;
  long pageSize;

  // Whether the process's effective user is ours: /proc/<pid> belongs to it, except
  // for processes that made themselves non-dumpable, which show root; only those need
  // their status read.
  bool isOurs(int folderFd, const char* /*pidText*/) {
    struct stat dirStatus {};
    if (::fstat(folderFd, &dirStatus) != 0) return false;
    if (dirStatus.st_uid == 0) {
      std::string status;
      if (!readBounded(folderFd, "status", 1 << 16, status, nullptr, Until::shortRead)) return false;
      return effectiveUidFromStatus(status) == euid;
    }
    return dirStatus.st_uid == euid;
  }

  // The process through its kept descriptors, when the entry has them and they show it
  // unchanged: absent when it must be read afresh. `listed` is set when it is one to list.
  bool readKept(Carried& carried, const NameFilter& wanted, std::optional<Process>& listed, int32_t pid) {
    char text[128];
    size_t length = 0;
    if (!carried.comm || !reread(carried.comm.get(), text, sizeof text, length)) return false;
    if (length > 0 && text[length - 1] == '\n') --length;
    if (std::string_view(text, length) != carried.shortName) return false;  // an exec or a rename
    carried.generation = table.generation;
    if (!carried.ours || (wanted && !wanted(carried.name))) return true;
    // statm's second field is the resident size in pages, as stat's; a process without
    // memory has ended (or is a kernel thread): its stat tells.
    if (!carried.statm || !reread(carried.statm.get(), text, sizeof text, length)) return false;
    const std::string_view statm(text, length);
    const auto size = parseNumber<int64_t>(field(statm, 0));
    const auto residentPages = parseNumber<int64_t>(field(statm, 1));
    if (!size || *size <= 0 || !residentPages) return false;
    listed = make(pid, carried, carried.startTicks, residentPages);
    return true;
  }

  std::optional<Process> read(const char* pidText, int32_t pid, const NameFilter& wanted) {
    const auto known = table.entries.find(pid);
    if (known != table.entries.end()) {
      std::optional<Process> listed;
      if (readKept(known->second, wanted, listed, pid)) return listed;
      table.release(known->second);
    }
    // Every file of a fresh reading is opened through the process's own folder, so all
    // of them are of one process even when its identifier is reused meanwhile.
    const FileDescriptor folder(::openat(table.procFd.get(), pidText, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
      if (known != table.entries.end()) table.erase(known);
      return std::nullopt;
    }
    const int folderFd = folder.get();
    std::string& buffer = table.buffer;
    buffer.clear();
    if (!readBounded(folderFd, "stat", 1 << 16, buffer, nullptr, Until::shortRead)) return std::nullopt;
    std::string_view stat(buffer);
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view shortName = stat.substr(open + 1, close - open - 1);
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name, counted from the state (field 3 of proc(5)).
    const auto startTicks = parseNumber<uint64_t>(field(rest, 19));
    // A zombie has ended; only its exit status waits for a parent that may never
    // collect it (an orphan under an init that does not reap). It runs nothing, unless
    // it is a main thread that ended while another thread runs on (a Wine service whose
    // library thread outlived it): that process runs, and its memory, arguments and
    // environment show through the thread.
    std::string liveThread;
    std::string threadStat;
    if (isEndedState(field(rest, 0))) {
      if (!runningThread(folderFd, pid, liveThread, threadStat)) return std::nullopt;
      const size_t threadClose = threadStat.rfind(')');
      if (threadClose == std::string::npos) return std::nullopt;
      rest = std::string_view(threadStat).substr(threadClose + 1);
    }
    const auto virtualBytes = parseNumber<uint64_t>(field(rest, 20));
    const auto residentPages = parseNumber<int64_t>(field(rest, 21));

    Carried* carried = nullptr;
    if (auto it = table.entries.find(pid); it != table.entries.end() && startTicks &&
                                           it->second.startTicks == *startTicks && it->second.shortName == shortName) {
      carried = &it->second;
    } else {
      Carried fresh;
      fresh.startTicks = startTicks.value_or(0);
      fresh.shortName = std::string(shortName);
      fresh.ours = isOurs(folderFd, pidText);
      // Whether this reading may key the entry until the short name changes again.
      bool settled = true;
      if (fresh.ours) {
        // The whole block in one open: the name is its first argument, and a caller
        // that wants the start-up record takes the rest from here. Reads of an
        // argument block return less than asked only at its end.
        std::string arguments;
        bool truncated = false;
        const std::string cmdline = liveThread.empty() ? "cmdline" : liveThread + "/cmdline";
        const bool read =
            readBounded(folderFd, cmdline.c_str(), kStartupBlockLimit, arguments, &truncated, Until::shortRead);
        std::optional<std::string> name = nameFromArguments(arguments);
        // Midway through an exec the kernel has given the process its new short name
        // and memory but not yet its new argument block, which reads empty. Carried,
        // that reading would keep the short name as the process's name for as long as
        // it runs, since nothing the key holds changes again: it is read afresh until
        // its arguments are there. A kernel thread has no memory and no arguments ever.
        settled = name || virtualBytes.value_or(0) == 0;
        fresh.name = name ? std::move(*name) : fresh.shortName;
        if (read && !truncated) fresh.arguments = std::move(arguments);
      }
      // Without a start time, or unsettled, nothing keys the entry: it is read afresh
      // every time.
      if (!startTicks || !settled) {
        if (auto it = table.entries.find(pid); it != table.entries.end()) table.erase(it);
        if (!fresh.ours || (wanted && !wanted(fresh.name))) return std::nullopt;
        return make(pid, fresh, startTicks, residentPages);
      }
      if (auto it = table.entries.find(pid); it != table.entries.end()) table.release(it->second);
      carried = &table.entries.insert_or_assign(pid, std::move(fresh)).first->second;
    }
    keepDescriptors(*carried, folderFd);
    carried->generation = table.generation;
    if (!carried->ours || (wanted && !wanted(carried->name))) return std::nullopt;
    return make(pid, *carried, startTicks, residentPages);
  }

  // A thread of the process at `folderFd` other than its main one that has not ended:
  // "task/<id>" in `folder`, its stat line in `stat`. False when there is none.
  static bool runningThread(int folderFd, int32_t pid, std::string& folder, std::string& stat) {
    FileDescriptor tasks(::openat(folderFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks) return false;
    DIR* listing = ::fdopendir(tasks.get());
    if (!listing) return false;
    tasks.release();
    const std::string own = std::to_string(pid);
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.' || own == entry->d_name) continue;
      const std::string candidate = std::string("task/") + entry->d_name;
      stat.clear();
      if (!readBounded(folderFd, (candidate + "/stat").c_str(), 1 << 16, stat, nullptr, Until::shortRead)) continue;
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || isEndedState(field(std::string_view(stat).substr(close + 1), 0))) continue;
      folder = candidate;
      found = true;
      break;
    }
    ::closedir(listing);
    return found;
  }

  // Opens the entry's comm (and, for ours, statm) through the process's folder while
  // the budget allows; an entry without them is read through its paths.
  void keepDescriptors(Carried& carried, int folderFd) {
    if (!table.kernelProc || carried.comm) return;
    const size_t needed = carried.ours ? 2 : 1;
    if (table.descriptorsKept + needed > table.descriptorBudget) return;
    FileDescriptor comm(::openat(folderFd, "comm", O_RDONLY | O_CLOEXEC));
    FileDescriptor statm;
    if (carried.ours) statm = FileDescriptor(::openat(folderFd, "statm", O_RDONLY | O_CLOEXEC));
    if (!comm || (carried.ours && !statm)) return;
    carried.comm = std::move(comm);
    carried.statm = std::move(statm);
    table.descriptorsKept += needed;
  }

  Process make(int32_t pid, const Carried& carried, std::optional<uint64_t> startTicks,
               std::optional<int64_t> residentPages) const {
    Process process;
    process.pid = pid;
    process.name = carried.name;
    process.arguments = carried.arguments;
    if (residentPages && *residentPages > 0 && *residentPages <= std::numeric_limits<int64_t>::max() / pageSize)
      process.residentBytes = *residentPages * pageSize;
    if (startTicks && table.bootSeconds && ticksPerSecond > 0) {
      const unsigned __int128 micros = static_cast<unsigned __int128>(*table.bootSeconds) * 1'000'000u +
                                       static_cast<unsigned __int128>(*startTicks) * 1'000'000u /
                                           static_cast<unsigned>(ticksPerSecond);
      if (micros <= std::numeric_limits<uint64_t>::max()) process.startTimeMicroseconds = static_cast<uint64_t>(micros);
    }
    return process;
  }
};

FileDescriptor openProc() {
  return FileDescriptor(::open(HostRoot::resolve("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<int32_t> pidFromName(const char* name) {
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  return parseNumber<int32_t>(name);
}

}  // namespace

std::optional<std::string> nameFromArguments(std::string_view block) {
  const size_t end = block.find('\0');
  const std::string_view first = block.substr(0, end);
  if (first.empty()) return std::nullopt;
  std::string name = lastPathComponent(first);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::vector<Process>> currentUserProcesses() { return currentUserProcesses(NameFilter()); }

std::optional<std::vector<Process>> currentUserProcesses(const NameFilter& wanted) {
  CarriedTable& table = carriedTable();
  std::lock_guard guard(table.lock);
  const std::string procPath = HostRoot::resolve("/proc").string();
  if (table.procFd.get() < 0 || procPath != table.procPath) {
    table.entries.clear();
    table.descriptorsKept = 0;
    table.procPath = procPath;
    table.procFd = FileDescriptor(::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (table.procFd.get() < 0) return std::nullopt;
    table.kernelProc = isKernelProc(table.procFd.get());
    table.descriptorBudget = descriptorBudget();
    table.bootSeconds = bootTimeSeconds(table.procFd.get());
    table.buffer.reserve(8192);
  }
  DIR* dir = ::fdopendir(::dup(table.procFd.get()));
  if (!dir) {
    table.procFd = FileDescriptor(-1);
    return std::nullopt;
  }
  ::rewinddir(dir);  // the duplicate shares the kept descriptor's position

  Reader reader{table, ::geteuid(), ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE)};
  if (reader.pageSize <= 0) reader.pageSize = 4096;
  ++table.generation;

  std::vector<Process> processes;
  processes.reserve(table.entries.size());
  while (dirent* entry = ::readdir(dir)) {
    const std::optional<int32_t> pid = pidFromName(entry->d_name);
    if (!pid) continue;
    if (std::optional<Process> process = reader.read(entry->d_name, *pid, wanted))
      processes.push_back(std::move(*process));
  }
  ::closedir(dir);
  // Vanished processes (and those left out) leave the carried table.
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second.generation != table.generation) {
      table.release(it->second);
      it = table.entries.erase(it);
    } else {
      ++it;
    }
  }
  // /proc lists in ascending order already; sorting keeps that promise everywhere.
  if (!std::is_sorted(processes.begin(), processes.end(), [](auto& a, auto& b) { return a.pid < b.pid; }))
    std::sort(processes.begin(), processes.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  return processes;
}

std::optional<std::string> processName(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  FileDescriptor proc = openProc();
  if (proc.get() < 0) return std::nullopt;
  const std::string path = std::to_string(pid) + "/cmdline";
  std::string block;
  if (!readBounded(proc.get(), path.c_str(), 1 << 16, block, nullptr, Until::nul)) return std::nullopt;
  return nameFromArguments(block);
}

namespace {

// The kernel's flag of a thread that has begun to exit (PF_EXITING in the flags field
// of /proc/<pid>/stat): it runs no code of its own again, and gives up its memory and
// files before it becomes a zombie.
constexpr unsigned long kThreadExiting = 0x4;

enum class ThreadState { running, exiting, ended, unreadable };

// One /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat, relative to /proc.
ThreadState threadState(int procFd, const std::string& path) {
  std::string stat;
  if (!readBounded(procFd, path.c_str(), 1 << 16, stat, nullptr, Until::shortRead)) return ThreadState::unreadable;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return ThreadState::unreadable;
  const std::string_view rest = std::string_view(stat).substr(close + 1);
  if (isEndedState(field(rest, 0))) return ThreadState::ended;
  // The flags are field 9 of proc(5), the sixth after the state.
  const auto flags = parseNumber<unsigned long>(field(rest, 6));
  if (!flags) return ThreadState::unreadable;
  return (*flags & kThreadExiting) ? ThreadState::exiting : ThreadState::running;
}

}  // namespace

bool hasEnded(int32_t pid) {
  if (pid <= 0) return false;
  FileDescriptor proc = openProc();
  if (proc.get() < 0) return false;
  const std::string base = std::to_string(pid);
  // A process that is ending (a signal or exit ended it under load, say) is no longer
  // a zombie in the making only once it has let go of its memory and files, and until
  // then its start-up record and open files cannot be read: its threads' exiting flag
  // tells it ended already. The main thread alone says nothing: it may have ended
  // while the others run on.
  if (threadState(proc.get(), base + "/stat") == ThreadState::running) return false;
  FileDescriptor tasks(::openat(proc.get(), (base + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (tasks.get() < 0) return threadState(proc.get(), base + "/stat") == ThreadState::ended;
  DIR* listing = ::fdopendir(tasks.get());
  if (!listing) return false;
  tasks.release();
  bool sawThread = false;
  bool ended = true;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const ThreadState state = threadState(proc.get(), base + "/task/" + entry->d_name + "/stat");
    // A thread gone since the listing has ended too.
    if (state == ThreadState::running) {
      ended = false;
      break;
    }
    sawThread = true;
  }
  ::closedir(listing);
  return ended && sawThread;
}

std::optional<StartupRecord> startupRecord(int32_t pid) { return startupRecord(pid, std::nullopt); }

namespace {

// The record as one thread's folder (/proc/<pid> or /proc/<pid>/task/<tid>) shows it.
std::optional<StartupRecord> readStartupRecordAt(const std::string& base, const std::optional<std::string>& arguments) {
  StartupRecord record;
  char target[4096];
  const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
  record.executable.assign(target, static_cast<size_t>(length));

  if (arguments) {
    record.arguments = *arguments;
  } else {
    bool truncated = false;
    if (!readBounded(AT_FDCWD, (base + "/cmdline").c_str(), kStartupBlockLimit, record.arguments, &truncated,
                     Until::shortRead) ||
        truncated)
      return std::nullopt;
  }
  if (!readBounded(AT_FDCWD, (base + "/environ").c_str(), kStartupBlockLimit, record.environment, nullptr,
                   Until::shortRead))
    return std::nullopt;
  return record;
}

std::optional<StartupRecord> readStartupRecord(int32_t pid, const std::optional<std::string>& arguments) {
  // Absolute paths: no descriptor of /proc itself to open and close per process.
  const std::string base = HostRoot::resolve("/proc").string() + "/" + std::to_string(pid);
  if (auto record = readStartupRecordAt(base, arguments)) return record;
  // The main thread of a process that runs on in its other threads (a Wine program
  // whose library thread outlived it, say) shows no memory, so no record: any other
  // thread shows the process's. Its argument block reads empty too, so an empty block
  // that a listing read through it is taken from the thread as well.
  DIR* listing = ::opendir((base + "/task").c_str());
  if (!listing) return std::nullopt;
  std::optional<StartupRecord> record;
  const std::string own = std::to_string(pid);
  const std::optional<std::string> threadArguments = arguments && arguments->empty() ? std::nullopt : arguments;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.' || own == entry->d_name) continue;
    record = readStartupRecordAt(base + "/task/" + entry->d_name, threadArguments);
    if (record) break;
  }
  ::closedir(listing);
  return record;
}

}  // namespace

std::optional<StartupRecord> startupRecord(int32_t pid, const std::optional<std::string>& arguments) {
  if (pid <= 0) return std::nullopt;
  if (!arguments) return readStartupRecord(pid, std::nullopt);
  const auto shared = sharedStartupRecord(pid, arguments);
  if (!shared) return std::nullopt;
  return *shared;
}

std::shared_ptr<const StartupRecord> sharedStartupRecord(int32_t pid, const std::optional<std::string>& arguments) {
  const auto fresh = [&]() -> std::shared_ptr<const StartupRecord> {
    auto record = readStartupRecord(pid, arguments);
    if (!record) return nullptr;
    return std::make_shared<const StartupRecord>(std::move(*record));
  };
  if (pid <= 0) return nullptr;
  if (!arguments) return fresh();
  // With the argument block of the last listing, the process is the one that listing
  // carried: its executable and environment are read once per process start.
  CarriedTable& table = carriedTable();
  std::lock_guard guard(table.lock);
  const auto it = table.entries.find(pid);
  if (it == table.entries.end() || !it->second.ours || it->second.generation != table.generation ||
      it->second.arguments != arguments || HostRoot::resolve("/proc").string() != table.procPath)
    return fresh();
  if (!it->second.startup) {
    auto record = fresh();
    if (!record) return nullptr;  // gone, or not readable now: asked again next time
    it->second.startup = std::move(record);
  }
  return it->second.startup;
}

}  // namespace kelmar::platform::ProcessTable
