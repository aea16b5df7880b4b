/*
 * Finds an unpacked Wine Mono release under the runtime, reads from mscoree.dll which version Wine
 * asks for, and points symbolic links at the release only when the two versions agree. Both link
 * operations take the same path: installed, then expectedVersion, then replaceLink, which does the
 * writing. No lookup result is cached, so each call looks at the disk again. The second namespace
 * hands a release archive to the shared installer and uses component and installed to recognise
 * the result.
 */
#include "baseline/winemono/WineMonoComponent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "base/OutsideFile.h"
#include "base/Uuid.h"
#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "core/AppPaths.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::WineMonoComponentLocator {
namespace {

// Follows links and counts an error as absent, so a link whose target is gone gives false here.
bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Looks at the entry itself without following it, so a dangling link still counts as a link.
bool isSymlink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

fs::path componentsDirectory(const SteamBaselineRuntimeLayout& runtime) {
  return runtime.rootURL() / kComponentsSubpath;
}

fs::path wineRoot(const SteamBaselineRuntimeLayout& runtime) {
  return runtime.wineBinaryURL().parent_path().parent_path();
}

fs::path dataDirectoryLinkURL(const fs::path& wineRoot) { return wineRoot / "share/wine/mono"; }

fs::path prefixLinkURL(const fs::path& bottle) { return bottle / "drive_c/windows/mono/mono-2.0"; }

std::optional<WineMonoComponent> component(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test demands at least one character after the prefix; a folder named just
    // "wine-mono-" would otherwise give an empty version.
    if (name.size() > std::strlen(kMonoFolderPrefix) && startsWith(name, kMonoFolderPrefix)) names.push_back(name);
  }
  // Two candidates leave the version ambiguous and are refused like none at all. A folder that
  // cannot be opened also ends here, with no names.
  if (names.size() != 1) return std::nullopt;
  // "wine-mono-10.4.1" gives "10.4.1"; monoDirectoryURL joins the prefix and version again to find
  // the files checked below.
  WineMonoComponent found{names.front().substr(std::strlen(kMonoFolderPrefix)), folder};
  for (const std::string& file : kRequiredFiles) {
    if (!existsAt(found.monoDirectoryURL() / file)) return std::nullopt;
  }
  return found;
}

std::optional<WineMonoComponent> installed(const SteamBaselineRuntimeLayout* runtime) {
  if (!runtime) return std::nullopt;
  std::error_code ec;
  // An incomplete entry does not end the search. Directory order is unspecified, so callers that
  // need a certain version compare it themselves.
  for (fs::directory_iterator it(componentsDirectory(*runtime), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) continue;
    if (auto found = component(it->path())) return found;
  }
  return std::nullopt;
}

namespace {

// "\\wine-mono-" as mscoree.dll stores it, in UTF-16LE.
const std::vector<uint8_t>& versionMarker() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const std::vector<uint8_t>& needle = *new std::vector<uint8_t>([] {
    std::vector<uint8_t> bytes;
    // The view leaves out the literal's terminator: 11 characters become 22 bytes, each followed
    // by a zero high byte.
    for (char c : std::string_view("\\wine-mono-")) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    }
    return bytes;
  }());
  return needle;
}

// Where the first marker starts; absent without one.
std::optional<std::size_t> markerOffset(std::span<const uint8_t> bytes) {
  const auto& needle = versionMarker();
  const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  if (at == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(at - bytes.begin());
}

// The longest version read after the marker; real ones are a few characters.
constexpr std::size_t kMaximumVersionCharacters = 64;

}  // namespace

std::optional<std::string> expectedVersionInMscoree(std::span<const uint8_t> bytes) {
  const auto& needle = versionMarker();
  const auto found = markerOffset(bytes);
  if (!found) return std::nullopt;
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(*found);
  std::string version;
  // Each step consumes one two-byte unit and needs both bytes present, so a span that ends in
  // mid-unit is not read past its end.
  for (auto it = at + static_cast<std::ptrdiff_t>(needle.size());
       bytes.end() - it >= 2 && version.size() < kMaximumVersionCharacters; it += 2) {
    const uint8_t low = *it, high = *(it + 1);
    // For "10.4.1" followed by a zero unit, six characters are kept and the zero ends the loop.
    if (high != 0 || !((low >= '0' && low <= '9') || low == '.')) break;
    version.push_back(static_cast<char>(low));
  }
  // Only the first marker counts: if no digit or dot follows it, the result is absent even when a
  // later marker names a version.
  if (version.empty()) return std::nullopt;
  return version;
}

std::optional<std::string> expectedVersion(const fs::path& wineRoot) {
  // Read in overlapping pieces, never mapped: a module cut while it is scanned would
  // end the process with SIGBUS, and a pipe at its name would stall every caller.
  const fs::path dll = wineRoot / "lib/wine/x86_64-windows/mscoree.dll";
  const auto file = OutsideFile::open(dll);
  if (!file || file->size() == 0) return std::nullopt;
  // The marker in UTF-16 and room for the version after it: a piece that holds the
  // marker this far from its end also holds the whole version that follows.
  constexpr std::size_t kPiece = 1 << 20;
  // 11 marker and 64 version characters take 150 bytes in UTF-16; two more make 152.
  constexpr std::size_t kOverlap = 2 * (11 + kMaximumVersionCharacters) + 2;
  std::string window, piece;
  for (std::uint64_t offset = 0; offset < file->size();) {
    if (!file->readInto(offset, kPiece, piece)) return std::nullopt;
    // The file can become shorter than the size taken at opening; without this exit the offset
    // would stop advancing and the loop would never end.
    if (piece.empty()) break;
    offset += piece.size();
    window += piece;
    const bool atEnd = offset >= file->size();
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(window.data()), window.size());
    // Only the part a later piece cannot change is searched before the end.
    const auto settled = atEnd ? bytes : bytes.first(window.size() > kOverlap ? window.size() - kOverlap : 0);
    // With a first piece of 1,048,576 bytes, markers below offset 1,048,424 are settled. One at or
    // past that offset waits for the next piece, because its version may be cut off. At the end of
    // the file nothing more can follow, so every position is accepted.
    if (const auto at = markerOffset(bytes); at && (atEnd || *at < settled.size())) {
      return expectedVersionInMscoree(bytes.subspan(*at));
    }
    // The kept tail begins exactly where the settled part ended, so a postponed marker turns up
    // again in the next window while memory stays near one piece.
    if (window.size() > kOverlap) window.erase(0, window.size() - kOverlap);
  }
  return std::nullopt;
}

LinkResult replaceLink(const fs::path& linkPath, const fs::path& target, const SteamBaselineRuntimeLayout& runtime) {
  const std::string targetText = target.lexically_normal().string();
  // Joining an empty name adds a final slash, so a sibling such as "components/winemono-old" does
  // not pass for the components folder.
  const std::string ownedPrefix = (componentsDirectory(runtime).lexically_normal() / "").string();
  if (isSymlink(linkPath)) {
    std::error_code ec;
    const std::string destination = fs::read_symlink(linkPath, ec).string();
    // The stored link text is compared, not the file it resolves to, so a link of ours that now
    // dangles is still recognised and can be replaced.
    if (!ec && destination == targetText) return LinkResult::alreadyLinked();
    // A link that cannot be read, or that leads outside the components folder, is not ours to
    // change.
    if (ec || !startsWith(destination, ownedPrefix)) return LinkResult::occupied();
  } else if (existsAt(linkPath)) {
    return LinkResult::occupied();
  }
  fs::create_directories(linkPath.parent_path());
  // The temporary link sits beside the final one because rename is atomic only within one file
  // system; the random part keeps concurrent calls apart.
  const fs::path temporary = linkPath.parent_path() / (".mono-" + Uuid::random());
  fs::create_symlink(targetText, temporary);
  // Rename replaces the old link itself, not its target, so a reader finds either the old link or
  // the new one.
  if (::rename(temporary.c_str(), linkPath.c_str()) != 0) {
    // Taken before the cleanup, which may overwrite errno.
    const int code = errno ? errno : EIO;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw PosixError(code, linkPath.string());
  }
  return LinkResult::linked();
}

LinkResult linkIntoRuntime(const SteamBaselineRuntimeLayout& runtime) {
  auto release = installed(&runtime);
  if (!release) return LinkResult::skipped();
  const fs::path root = wineRoot(runtime);
  auto expected = expectedVersion(root);
  // A mismatch returns before anything is written, so an existing link stays as it was. An
  // mscoree.dll that names no version is reported the same way, with an absent expected value.
  if (!expected || *expected != release->version) return LinkResult::versionMismatch(expected);
  // The target is the release folder, so that "wine-mono-<version>" appears as an entry inside
  // share/wine/mono. linkIntoPrefix links the Mono folder itself.
  return replaceLink(dataDirectoryLinkURL(root), release->rootURL, runtime);
}

LinkResult linkIntoPrefix(const fs::path& bottle, const SteamBaselineRuntimeLayout& runtime) {
  auto release = installed(&runtime);
  if (!release) return LinkResult::skipped();
  // Tested before the version, so a path that needs no alias is skipped without scanning
  // mscoree.dll.
  if (!core::AppPaths::needsDotFreeAlias(release->monoDirectoryURL())) return LinkResult::skipped();
  auto expected = expectedVersion(wineRoot(runtime));
  if (!expected || *expected != release->version) return LinkResult::versionMismatch(expected);
  return replaceLink(prefixLinkURL(bottle), release->monoDirectoryURL(), runtime);
}

}  // namespace kelmar::baseline::WineMonoComponentLocator

namespace kelmar::baseline::WineMonoBundledComponentInstaller {

namespace installer = graphics::installers::BundledGraphicsComponentInstaller;

graphics::installers::BundledGraphicsComponentMetadata metadata(const std::string& downloadHost) {
  std::string host = downloadHost;
  // The fixed paths below begin with "wine/", so the host must end in a slash. The empty test
  // comes first because back() on an empty string is undefined.
  if (host.empty() || host.back() != '/') host += '/';
  graphics::installers::BundledGraphicsComponentMetadata m;
  m.id = "winemono";
  m.displayName = "Wine Mono";
  // Must equal the suffix of the unpacked Mono folder: installIfAvailable accepts a folder only
  // when the two match. The tag, asset name and URLs repeat the number and have to change with it.
  m.version = "10.4.1";
  m.releaseTag = "wine-mono-10.4.1";
  m.license = "MIT; BSD-3-Clause; Apache-2.0; MS-PL; Zlib; GPL-2.0 with class-path exception";
  m.assetName = "winemono-10.4.1.tar.xz";
  m.assetURL = host + "wine/wine-mono/10.4.1/wine-mono-10.4.1-x86.tar.xz";
  m.releaseURL = host + "wine/wine-mono/10.4.1/";
  m.sourceURL = host + "wine/wine-mono/10.4.1/wine-mono-10.4.1-src.tar.xz";
  m.expectedArchiveSHA256 = "";
  m.archiveEnvironmentKey = "KELMAR_WINEMONO_COMPONENT_ARCHIVE";
  m.componentsSubpath = WineMonoComponentLocator::kComponentsSubpath;
  return m;
}

void stageFiles(const fs::path& officialRoot, const fs::path& targetTempRoot) {
  // The folder keeps its name, because component reads the version from it.
  installer::copyReplacing(officialRoot, targetTempRoot / officialRoot.filename());
  const fs::path licenses = officialRoot.parent_path() / "LICENSES";
  std::error_code ec;
  // LICENSES is optional and lies beside the Mono folder, not in it.
  if (fs::exists(fs::symlink_status(licenses, ec))) installer::copyReplacing(licenses, targetTempRoot / "LICENSES");
}

std::optional<WineMonoComponent> installIfAvailable(const SteamBaselineRuntimeLayout& runtime,
                                                    const std::optional<components::RuntimeComponentLockEntry>& release,
                                                    Json::Date now) {
  const auto description =
      metadata().overridingRelease(release ? std::optional(release->version) : std::nullopt,
                                   release ? std::optional(release->artifactKey) : std::nullopt,
                                   release ? release->sourceURL : std::nullopt);
  const std::optional<fs::path> archive = release ? std::optional(release->localPath) : std::nullopt;
  const std::optional<std::string> digest = release ? std::optional(release->fileSHA256()) : std::nullopt;  // the cached file may be the raw tar
  return installer::installIfAvailable<WineMonoComponent>(
      description, runtime.rootURL(), archive, digest, now,
      [&] { return WineMonoComponentLocator::installed(&runtime); },
      [&](const fs::path& folder) -> std::optional<WineMonoComponent> {
        // A complete folder is not enough: its version must also be the one described, which a
        // lock entry may have set.
        auto found = WineMonoComponentLocator::component(folder);
        if (found && found->version == description.version) return found;
        return std::nullopt;
      },
      [](const fs::path& officialRoot, const fs::path& staging) { stageFiles(officialRoot, staging); });
}

}  // namespace kelmar::baseline::WineMonoBundledComponentInstaller
