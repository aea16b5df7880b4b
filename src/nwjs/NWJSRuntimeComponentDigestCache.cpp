/*
 * Answers what a component folder's digest is while hashing the tree as seldom as it can. A digest
 * is looked up first in the instance's own map and then, when sharing is on, in a process-wide
 * store that answers only if the folder's metadata identity still matches. Otherwise the tree is
 * hashed, and the result is shared only if the identity was the same before and after.
 */
#include "nwjs/NWJSRuntimeComponentDigestCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

namespace {

std::string timeText(const struct timespec& time) {
  // Nanoseconds are padded to nine digits, so 5 s and 7 ns gives "5.000000007" and cannot be
  // mistaken for another fraction.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld.%09ld", static_cast<long long>(time.tv_sec), time.tv_nsec);
  return buffer;
}

// One entry's line: name, NUL, device and inode, size (-1 for folders), modification
// time and change time. The change time also moves when a file is replaced by one that
// keeps its size and modification time (a copy with preserved times, a rename over it).
std::optional<std::string> identityLine(const fs::path& url, std::string_view name) {
  struct stat info {};
  // lstat describes a symbolic link itself, so a change in its target does not show in this line.
  if (::lstat(url.c_str(), &info) != 0) return std::nullopt;
  std::string line(name);
  line.push_back('\0');
  line += std::to_string(info.st_dev) + "." + std::to_string(info.st_ino) + ":";
  line += S_ISDIR(info.st_mode) ? std::string("-1") : std::to_string(info.st_size);
  line += ":" + timeText(info.st_mtim) + ":" + timeText(info.st_ctim);
  return line;
}

}  // namespace

ComponentDigestCache::SharedDigests& ComponentDigestCache::SharedDigests::shared() {
  static SharedDigests& instance = *new SharedDigests();
  return instance;
}

std::optional<std::string> ComponentDigestCache::SharedDigests::digest(const fs::path& url,
                                                                       const std::string& identity) {
  std::lock_guard guard(lock_);
  const auto it = storage_.find(url);
  // A stored digest with another identity counts as absent; the next store() for that path
  // replaces it.
  if (it == storage_.end() || it->second.first != identity) return std::nullopt;
  return it->second.second;
}

void ComponentDigestCache::SharedDigests::store(const std::string& digest, const fs::path& url,
                                                const std::string& identity) {
  std::lock_guard guard(lock_);
  storage_[url] = {identity, digest};
}

std::optional<std::string> ComponentDigestCache::treeIdentity(const fs::path& root) {
  std::vector<std::string> lines;
  auto rootLine = identityLine(root, "");
  if (!rootLine) return std::nullopt;
  lines.push_back(std::move(*rootLine));
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  const std::string rootText = root.lexically_normal().string();
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::path item = it->path();
    std::string name = item.lexically_normal().string();
    // Names are kept relative to the root. For root "/a/b", the item "/a/b/c/d" becomes "/c/d";
    // for "/a/b/" the cut leaves "c/d", and the next line restores the slash.
    name.erase(0, std::min(name.size(), rootText.size()));
    if (name.empty() || name.front() != '/') name.insert(name.begin(), '/');
    auto line = identityLine(item, name);
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
    it.increment(ec);
    if (ec) return std::nullopt;
  }
  // Directory iteration has no fixed order, so without sorting an unchanged tree could yield
  // different identities.
  std::sort(lines.begin(), lines.end());
  std::string identity;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) identity.push_back('\n');
    identity += lines[i];
  }
  return identity;
}

std::optional<std::string> ComponentDigestCache::digest(const fs::path& url) {
  // An instance does not look at the folder again once it has a digest, so it should not outlive
  // one evaluation pass.
  if (const auto it = digests_.find(url); it != digests_.end()) return it->second;
  std::optional<std::string> identity;
  if (sharedAcrossEvaluations_) {
    identity = treeIdentity(url);
    if (identity) {
      if (auto stored = SharedDigests::shared().digest(url, *identity)) {
        digests_[url] = *stored;
        return stored;
      }
    }
  }
  std::string digest;
  try {
    ++hashCount_;
    digest = baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(url);
  } catch (...) {
    // Nothing is stored on failure, so a later call tries again; the attempt still counts in
    // hashCount_.
    return std::nullopt;
  }
  digests_[url] = digest;
  if (identity) {
    const auto after = treeIdentity(url);
    // If the tree changed while it was being hashed, the digest may fit neither state, so it stays
    // out of the shared store.
    if (after && *after == *identity) SharedDigests::shared().store(digest, url, *identity);
  }
  return digest;
}

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
