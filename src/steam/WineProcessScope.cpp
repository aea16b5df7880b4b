#include "steam/WineProcessScope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <algorithm>
#include <set>
#include <system_error>

#include "platform/HostRoot.h"
#include "steam/ProcessText.h"

namespace kelmar::steam::WineProcessScope {

namespace fs = std::filesystem;

namespace {

// The path made standard, with the links of its existing part resolved and no
// trailing slash: what a file URL's standardised, link-resolved path gives.
std::string resolvedPath(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) result = path;
  std::string text = result.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The path made standard without the disk, with no trailing slash.
std::string lexicalPath(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool isDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isHex64(std::string_view text) {
  if (text.empty()) return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "server-<hex>-<hex>", empty pieces dropped.
bool isServerFolderName(std::string_view name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '-') {
      if (i > start) pieces.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces.size() == 3 && pieces[0] == "server" && isHex64(pieces[1]) && isHex64(pieces[2]);
}

// Linux's lsof calls a mapped file "mem", and one deleted since it was mapped "DEL";
// both are what macOS's lsof shows as "txt" (the tmpmap- files of Wine clients).
bool isMappedOrNumbered(std::string_view descriptor) {
  return descriptor == "txt" || descriptor == "mem" || descriptor == "DEL" || isDecimal(descriptor);
}

bool isServerFile(std::string_view name) { return name.rfind("tmpmap-", 0) == 0 || name == "lock" || name == "socket"; }

// One NUL-terminated string from `block` at `pos`; absent when unterminated or not
// UTF-8.
std::optional<std::string_view> terminatedString(std::string_view block, size_t& pos) {
  const size_t end = block.find('\0', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = block.substr(pos, end - pos);
  if (!ProcessText::isValidUTF8(text)) return std::nullopt;
  pos = end + 1;
  return text;
}

std::string temporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return resolvedPath(tmpdir && *tmpdir == '/' ? fs::path(tmpdir) : platform::HostRoot::resolve("/tmp"));
}

}  // namespace

std::string_view name(Ownership ownership) {
  switch (ownership) {
    case Ownership::owned: return "owned";
    case Ownership::foreign: return "foreign";
    case Ownership::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<Info> parse(const platform::ProcessTable::StartupRecord& record) {
  if (record.executable.empty() || record.executable.front() != '/' || !ProcessText::isValidUTF8(record.executable))
    return std::nullopt;
  Info result;
  result.executable = record.executable;

  const std::string_view arguments = record.arguments;
  size_t pos = 0;
  while (pos < arguments.size()) {
    const auto argument = terminatedString(arguments, pos);
    if (!argument) return std::nullopt;
    result.arguments.emplace_back(*argument);
  }
  if (result.arguments.empty()) return std::nullopt;

  const std::string_view environment = record.environment;
  pos = 0;
  while (pos < environment.size()) {
    const auto entry = terminatedString(environment, pos);
    if (!entry || entry->empty()) break;
    if (entry->rfind("WINEPREFIX=", 0) == 0) result.prefix = std::string(entry->substr(11));
  }
  return result;
}

std::optional<Info> info(int32_t pid) { return infoWithArguments(pid, std::nullopt); }

namespace {

// What the records the process listing shares parse as: a record is the same object
// for as long as the listing carries its process, and each is parsed once.
struct ParsedRecords {
  struct Entry {
    std::weak_ptr<const platform::ProcessTable::StartupRecord> record;
    std::optional<Info> info;
  };
  std::mutex lock;
  std::unordered_map<int32_t, Entry> entries;
  size_t pruneAt = 64;
};

ParsedRecords& parsedRecords() {
  static ParsedRecords* records = new ParsedRecords;  // lives for the whole run
  return *records;
}

}  // namespace

std::optional<Info> infoWithArguments(int32_t pid, const std::optional<std::string>& arguments) {
  if (!arguments) {
    const auto record = platform::ProcessTable::startupRecord(pid, arguments);
    if (!record) return std::nullopt;
    return parse(*record);
  }
  const auto record = platform::ProcessTable::sharedStartupRecord(pid, arguments);
  if (!record) return std::nullopt;
  ParsedRecords& parsed = parsedRecords();
  {
    std::lock_guard guard(parsed.lock);
    if (const auto it = parsed.entries.find(pid);
        it != parsed.entries.end() && it->second.record.lock() == record)
      return it->second.info;
  }
  std::optional<Info> info = parse(*record);
  std::lock_guard guard(parsed.lock);
  parsed.entries.insert_or_assign(pid, ParsedRecords::Entry{record, info});
  // Records of ended processes are let go of as the map grows.
  if (parsed.entries.size() >= parsed.pruneAt) {
    std::erase_if(parsed.entries, [](const auto& entry) { return entry.second.record.expired(); });
    parsed.pruneAt = std::max<size_t>(64, parsed.entries.size() * 2);
  }
  return info;
}

std::string serverFolderName(uint64_t device, uint64_t inode) {
  char text[64];
  std::snprintf(text, sizeof text, "server-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
  return text;
}

fs::path serverBaseFolder() {
  return resolvedPath(platform::HostRoot::resolve("/tmp/.wine-" + std::to_string(::getuid())));
}

Ownership ownership(int32_t pid, const fs::path& prefixRoot, const std::optional<Info>& info,
                    const SteamBaselineProcessCleanup::OpenFileLister& openFiles) {
  try {
    if (info && info->prefix && !info->prefix->empty() && info->prefix->front() == '/') {
      // The bottle's own spelling, as the system starts its programs with it, decides
      // without touching the disk; any other is compared with the links resolved.
      if (*info->prefix == prefixRoot.native() || lexicalPath(*info->prefix) == lexicalPath(prefixRoot))
        return Ownership::owned;
      return resolvedPath(*info->prefix) == resolvedPath(prefixRoot) ? Ownership::owned : Ownership::foreign;
    }

    struct stat prefixStatus {};
    bool statusRead = false;
    if (::stat(prefixRoot.c_str(), &prefixStatus) == 0) {
      statusRead = true;
    } else if (errno == ENOENT) {
      return Ownership::foreign;
    }

    if (!openFiles) return Ownership::unknown;
    const std::optional<std::string> listing = openFiles(pid);
    if (!listing) return Ownership::unknown;

    const std::string classicBase = serverBaseFolder().string();
    const std::string temporary = temporaryFolder();
    // Upstream Wine keeps its servers in /tmp/.wine-<uid>; Debian's makes a private
    // "wine-XXXXXX" folder in the temporary folder per prefix and records its name in
    // the prefix. The server folder's own name still identifies the prefix.
    const auto isServerBase = [&](const std::string& folder) {
      if (folder == classicBase) return true;
      const fs::path path(folder);
      return path.parent_path() == temporary && path.filename().string().rfind("wine-", 0) == 0;
    };
    const std::string ownLine = "p" + std::to_string(pid);
    bool inProcess = false;
    std::string_view descriptor;
    std::set<std::string> servers;
    for (std::string_view line : ProcessText::nonEmptyLines(*listing)) {
      if (line.front() == 'p') {
        inProcess = line == ownLine;
        descriptor = {};
      } else if (line.front() == 'f') {
        descriptor = line.substr(1);
      } else if (inProcess && isMappedOrNumbered(descriptor) && line.rfind("n/", 0) == 0) {
        const fs::path file(resolvedPath(fs::path(line.substr(1))));
        const fs::path candidate = file.parent_path();
        if (!isServerBase(resolvedPath(candidate.parent_path()))) continue;
        const std::string folder = candidate.filename().string();
        if (isServerFolderName(folder) && isServerFile(file.filename().string())) servers.insert(folder);
      }
    }
    if (servers.size() == 1 && statusRead) {
      const std::string expected =
          serverFolderName(static_cast<uint64_t>(prefixStatus.st_dev), static_cast<uint64_t>(prefixStatus.st_ino));
      return *servers.begin() == expected ? Ownership::owned : Ownership::foreign;
    }
    return Ownership::unknown;
  } catch (...) {
    return Ownership::unknown;
  }
}

CommandLines ofBottle(const CommandLines& commandLines, const fs::path& prefixRoot,
                      const std::function<bool(const std::string& commandLine)>& candidate) {
  CommandLines owned;
  for (const auto& [pid, line] : commandLines) {
    if (candidate && !candidate(line)) continue;
    if (ownership(pid, prefixRoot, info(pid)) == Ownership::owned) owned.emplace(pid, line);
  }
  return owned;
}

bool isWineExecutable(std::string_view executable) {
  // Asked of every process of each one-second sample: compared without a copy.
  const std::string_view last = ProcessText::lastComponent(executable);
  // Debian installs the server as wineserver64, and that is the name it runs under.
  for (std::string_view wine : {"wine", "wine64", "wine-preloader", "wine64-preloader", "wineserver", "wineserver64"})
    if (ProcessText::equalsLowercased(last, wine)) return true;
  return false;
}

bool contains(std::string_view path, const fs::path& root) {
  if (path.empty() || path.front() != '/') return false;
  try {
    const std::string inner = resolvedPath(fs::path(path));
    const std::string outer = resolvedPath(root);
    if (inner == outer) return true;
    if (outer == "/") return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
  } catch (...) {
    return false;
  }
}

}  // namespace kelmar::steam::WineProcessScope
