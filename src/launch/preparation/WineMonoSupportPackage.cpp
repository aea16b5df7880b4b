/*
 * Installs the Wine Mono support package in a bottle when the registry shows no version or an
 * older one than the runtime brings. The package is located first, then the installed version is
 * read from the bottle's system.reg, and only when an install is due is msiexec started through
 * the caller's run function. A process-wide set under a mutex remembers the bottles already tried,
 * so a failing installer is not started again at each launch. A cancelled run is taken out of that
 * set and may be tried again.
 */
#include "launch/preparation/WineMonoSupportPackage.h"

#include <cerrno>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "async/Cancellation.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/WineRegistrySnapshot.h"
#include "core/WineRegistryText.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "graphics/prefix/RegistryDefaults.h"

namespace fs = std::filesystem;

namespace kelmar::launch::WineMonoSupportPackage {
namespace {

constexpr const char* kErrorDomain = "Kelmar.WineMonoSupportPackage.Failure";
// The Windows Installer status for an install that succeeded but wants a restart. It counts as
// success in ensure, beside 0.
constexpr int32_t kSuccessRestartRequired = 3010;

// Process-wide: one attempt per bottle instance per run of the application.
std::mutex attemptLock;
// The set is allocated once and never destroyed, so it stays usable while static objects are torn
// down at exit. Callers must hold attemptLock for as long as they use the reference.
std::set<std::string>& attempted() {
  static std::set<std::string>& keys = *new std::set<std::string>();
  return keys;
}

// Gives different spellings of one path the same key: /a/./b/ becomes /a/b, and the root stays a
// single slash. The work is on the text alone, so symbolic links are not resolved.
std::string standardised(const fs::path& path) {
  std::string text = fs::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The instance string is part of the key, so a bottle at the same path with another instance
// string gets an attempt of its own.
std::string attemptKey(const fs::path& prefix) {
  return standardised(prefix) + "\n" + graphics::prefix::RegistryDefaults::instance(prefix);
}

// The bottle's registry file; empty when it cannot be read (a pipe at its name included,
// which would otherwise stall the launch preparation step for good).
std::string readRegistryFile(const fs::path& file) {
  if (auto bytes = readOutsideFile(file, core::WineRegistryText::kRegistryFileLimit)) return std::move(*bytes);
  core::KelmarLog::unreadableFile("Install Wine Mono support package", file, errno);
  return {};
}

// UTF-8 with every invalid byte replaced by U+FFFD (a round trip through UTF-16 does that).
std::string decodedUTF8(const std::string& bytes) {
  // Valid text is returned as it is, which spares the usual registry file the two conversions.
  if (Text::isValidUTF8(bytes)) return bytes;
  return Text::utf8(Text::utf16(bytes)).value_or(std::string{});
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Negative, zero or positive as `a` sorts before, with or after `b`; runs of digits
// compare by their value, every other byte as itself.
int numericCompare(std::string_view a, std::string_view b) {
  // Comparing 9.4.0 with 10.0.0 takes the runs 9 and 10 first; one digit against two gives -1,
  // where a plain text comparison would put 9 after 10.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
      while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // compare correctly as text. Nothing is converted to an integer, so a long run cannot
      // overflow.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (const int c = ra.compare(rb); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ran out while all before it was equal, so the longer one sorts later: 9.4 comes
  // before 9.4.0.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

// The error code names the kind of failure, while the installer's exit status is kept separately
// in status_.
Failure::Failure(int32_t status)
    : Error(kErrorDomain, static_cast<long>(Case::exitCode)), status_(status) {}

Failure Failure::exitCode(int32_t status) { return Failure(status); }

std::optional<Package> package(const fs::path& prefix, const baseline::SteamBaselineRuntime* runtime) {
  if (!runtime) return std::nullopt;
  const auto release = baseline::WineMonoComponentLocator::installed(runtime);
  if (!release) return std::nullopt;
  const fs::path wineRoot = baseline::WineMonoComponentLocator::wineRoot(*runtime);
  const auto expected = baseline::WineMonoComponentLocator::expectedVersion(wineRoot);
  // The installed release must be the very version this Wine root expects. Otherwise no package is
  // offered, and ensure returns false without starting an installer.
  if (!expected || *expected != release->version) return std::nullopt;
  // The package is reached through a link, in the prefix when the release directory needs a
  // dot-free alias and otherwise in the Wine root's data directory. The version is part of the
  // path only in the second case.
  const fs::path base =
      core::AppPaths::needsDotFreeAlias(release->monoDirectoryURL())
          ? baseline::WineMonoComponentLocator::prefixLinkURL(prefix)
          : baseline::WineMonoComponentLocator::dataDirectoryLinkURL(wineRoot) / ("wine-mono-" + release->version);
  const fs::path file = base / kPackageSubpath;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  return Package{graphics::installers::DirectXRedistInstaller::windowsPath(file, prefix), release->version};
}

// Works in two lookups. The section for the upgrade code has a value whose name identifies the
// product, and that name leads to the product's InstallProperties key, where DisplayVersion is
// read. An absent section, value or version gives nullopt.
std::optional<std::string> installedVersion(std::string_view systemRegistry) {
  const std::string header = "[software\\\\microsoft\\\\windows\\\\currentversion\\\\installer\\\\upgradecodes\\\\" +
                             Text::asciiLowercased(kUpgradeCode) + "]";
  bool inside = false;
  for (const std::string& line : baseline::SteamBaselineRuntimeProgressLogParser::lines(systemRegistry)) {
    if (line.rfind('[', 0) == 0) {
      if (inside) return std::nullopt;
      // Matched as a prefix because Wine writes a timestamp after the closing bracket. The line is
      // lowercased to meet the lowercase header, whose doubled backslashes follow the escaping in
      // the file.
      inside = Text::lowercased(line).rfind(header, 0) == 0;
      continue;
    }
    if (!inside) continue;
    const auto value = core::WineRegistrySnapshot::valueOfLine(line);
    if (!value) continue;
    const std::string keyPath =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" + value->first +
        "\\InstallProperties";
    const auto data = graphics::prefix::RegistryDefaults::data(systemRegistry, keyPath, "DisplayVersion");
    // The data comes with its quotes, and the seven characters "9.4.0" in quotes become the five
    // inside. The size test keeps a lone quote from passing as both the opening and the closing
    // one.
    if (data && data->size() >= 2 && data->front() == '"' && data->back() == '"') return data->substr(1, data->size() - 2);
    return std::nullopt;
  }
  return std::nullopt;
}

// An equal or newer installed version needs nothing, so a bottle is never taken back to an older
// package.
bool needsInstall(const std::optional<std::string>& installed, std::string_view expected) {
  return !installed || numericCompare(*installed, expected) < 0;
}

bool ensure(const fs::path& prefix, const baseline::SteamBaselineRuntime* runtime, const Run& run) {
  const auto found = package(prefix, runtime);
  if (!found) return false;
  const std::string registry = decodedUTF8(readRegistryFile(prefix / "system.reg"));
  if (!needsInstall(installedVersion(registry), found->version)) return false;

  const std::string key = attemptKey(prefix);
  {
    std::lock_guard lock(attemptLock);
    // The attempt is claimed before the installer runs, so of two simultaneous calls for one
    // bottle only one goes on. It comes after the version check, so a bottle that needs no install
    // does not use up its attempt. The lock is released before the run, which may take long.
    if (!attempted().insert(key).second) return false;
  }
  int32_t status = 0;
  try {
    status = run({"msiexec", "/i", found->windowsPath, "/qn"}, kInstallTimeoutSeconds);
  } catch (...) {
    if (async::isCancellation(std::current_exception())) {
      {
        std::lock_guard lock(attemptLock);
        // Cancelling says nothing about the package, so the claim is given back and a later call
        // can try again.
        attempted().erase(key);
      }
      throw CancellationError();
    }
    throw;  // the attempt stands: a failed run is not repeated in this run of the application
  }
  if (status == 0 || status == kSuccessRestartRequired) {
    core::KelmarLog::info("Install Wine Mono support package", "installed " + found->version);
    return true;
  }
  // The key stays in the set here too, so after any other exit status later calls in this process
  // return false for this bottle.
  throw Failure::exitCode(status);
}

}  // namespace kelmar::launch::WineMonoSupportPackage
