// The font archives, their cache, and bringing one archive into the cache.
#include <algorithm>
#include <cctype>

#include "base/Text.h"
#include "async/Cancellation.h"
#include "base/Sha256.h"
#include "host/FontDownloadDelegate.h"
#include "host/FontInstaller.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

// The archives' addresses and pinned digests are build settings (src/host/CMakeLists.txt).

namespace kelmar::host {

namespace fs = std::filesystem;
using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;

// ---- errors

FontInstallerError::FontInstallerError(Case c, std::string text, std::string expected, std::string actual,
                                       std::string detail, int32_t status)
    : Error("Kelmar.FontInstallerError", static_cast<long>(c)),
      case_(c),
      text_(std::move(text)),
      expected_(std::move(expected)),
      actual_(std::move(actual)),
      detail_(std::move(detail)),
      status_(status) {}

// The five factories fill the fields that description() reads for their case; the rest stay empty
// or zero.
FontInstallerError FontInstallerError::downloadFailed(std::string message) {
  return {Case::downloadFailed, std::move(message), {}, {}, {}, 0};
}
FontInstallerError FontInstallerError::sha256Mismatch(std::string name, std::string expected, std::string actual) {
  return {Case::sha256Mismatch, std::move(name), std::move(expected), std::move(actual), {}, 0};
}
FontInstallerError FontInstallerError::unpackFailed(std::string name, std::string detail) {
  return {Case::unpackFailed, std::move(name), {}, {}, std::move(detail), 0};
}
FontInstallerError FontInstallerError::noFontsFound(std::string name) {
  return {Case::noFontsFound, std::move(name), {}, {}, {}, 0};
}
FontInstallerError FontInstallerError::registryImportFailed(int32_t status) {
  return {Case::registryImportFailed, {}, {}, {}, {}, status};
}

// Numbered placeholders let a translation reorder the arguments; with one argument the plain form
// is enough.
std::string FontInstallerError::description() const {
  switch (case_) {
    case Case::downloadFailed: return L10n::format("Font download failed: %@", {text_});
    case Case::sha256Mismatch:
      return L10n::format("Font archive %1$@ failed sha256 check. Expected %2$@, got %3$@", {text_, expected_, actual_});
    case Case::unpackFailed: return L10n::format("Font archive %1$@ failed to unpack: %2$@", {text_, detail_});
    case Case::noFontsFound: return L10n::format("Font archive %@ did not contain any TTF/TTC/OTF files", {text_});
    case Case::registryImportFailed:
      // The status stays in plain decimal whatever the language.
      return L10n::format("Failed to import font replacements registry file, exit code: %@", {std::to_string(status_)});
  }
  return {};
}

namespace FontInstaller {

namespace {

// Text that does not parse becomes an address under the reserved .invalid domain, which cannot
// resolve, so the optional is never dereferenced empty.
net::URL urlOf(const char* text) {
  auto url = net::URL::parse(text);
  if (!url) url = net::URL::parse("https://invalid.invalid/");
  return *url;
}

// The error code is dropped, so a missing file counts as removed and nothing is thrown. The
// cleanup destructor in downloadArchive depends on that.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Only the host goes into failure notes, which keeps paths and queries out of the message; text
// without a usable host shows as "?".
std::string hostOf(const std::string& candidate) {
  auto url = net::URL::parse(candidate);
  auto host = url ? url->host() : std::nullopt;
  return host && !host->empty() ? *host : "?";
}

// URL schemes are case-insensitive, hence the lowercasing before the comparison.
bool isFileURL(const net::URL& url) {
  return url.scheme() && Text::asciiLowercased(*url.scheme()) == "file";
}

}  // namespace

// The list is allocated once and not freed, so references to it stay valid while static objects
// are destroyed at exit.
const std::vector<FontArchiveSpec>& defaultArchives() {
  static const std::vector<FontArchiveSpec>& archives = *new std::vector<FontArchiveSpec>{
      {"NotoSansSC", urlOf(KELMAR_FONT_NOTOSANSSC_URL), KELMAR_FONT_NOTOSANSSC_SHA256},
      {"TwemojiMozilla", urlOf(KELMAR_FONT_TWEMOJI_URL), KELMAR_FONT_TWEMOJI_SHA256},
  };
  return archives;
}

Path cacheDir(const Path& runtimeDir) { return runtimeDir / "font-cache"; }

// Decoding comes after the split at the last slash, so an escaped slash can reappear: "/a/b%2Fc"
// yields "b/c", which is refused. An empty result means that no usable file name exists, as for a
// path ending in a slash; callers must handle it.
std::string archiveFileName(const FontArchiveSpec& archive) {
  const std::string& path = archive.downloadURL.path();
  const size_t slash = path.rfind('/');
  std::string component = net::URL::percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
  // The name becomes a file in the cache folder, so it must stay one.
  if (component == "." || component == ".." || component.find('/') != std::string::npos ||
      component.find('\0') != std::string::npos)
    return {};
  return component;
}

// Without a usable file name the archive's own name is used, for example "NotoSansSC.archive".
Path cachedArchiveURL(const FontArchiveSpec& archive, const Path& cacheDir) {
  const std::string file = archiveFileName(archive);
  return cacheDir / (file.empty() ? archive.name + ".archive" : file);
}

// Without a usable file name the result is the folder's address itself.
net::URL mirrorURL(const FontArchiveSpec& archive, const net::URL& apiBaseURL) {
  net::URL folder = apiBaseURL.appendingPathComponent("v1/app/fonts", true);
  const std::string file = archiveFileName(archive);
  return file.empty() ? folder : folder.appendingPathComponent(file);
}

std::string errorMessage(const std::exception_ptr& error) { return localizedDescription(error); }

// True for exactly 64 hex digits in either case. The lambda takes unsigned char because
// std::isxdigit is undefined for negative values.
bool hasPinnedDigest(const FontArchiveSpec& archive) {
  return archive.sha256.size() == 64 &&
         std::all_of(archive.sha256.begin(), archive.sha256.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Hashes the file at `destination` and returns that path on a match. On a mismatch the file is
// deleted first, so a bad archive does not stay in the cache. If hashing throws, on cancellation
// for instance, the file stays, and the next downloadArchive hashes it again before use.
Path verifyChecksum(const FontArchiveSpec& archive, const Path& destination, std::stop_token stop) {
  async::throwIfCancelled(stop);
  const std::string actual = Sha256::hexOfFile(destination, stop);
  const std::string expected = Text::asciiLowercased(archive.sha256);
  if (actual == expected) return destination;
  removeQuietly(destination);
  throw FontInstallerError::sha256Mismatch(archive.name, expected, actual);
}

// Tries the cached file, then a local copy for a file URL, then the mirror and the upstream
// address in that order. Every path it returns has just matched the pinned digest. Cancellation
// ends the whole run, whereas a failed network candidate only moves on to the next.
Path downloadArchive(const FontArchiveSpec& archive, const Path& cacheDir,
                     const std::optional<net::URL>& mirrorAPIBaseURL, FontPreparationTracker& observation,
                     std::stop_token stop) {
  async::throwIfCancelled(stop);
  fs::create_directories(cacheDir);
  const Path destination = cachedArchiveURL(archive, cacheDir);
  // Lowercased so that a digest pinned in capitals still matches the computed one.
  const std::string expected = Text::asciiLowercased(archive.sha256);

  std::error_code ec;
  // Existence is not enough: the cached file is hashed on every call, so a truncated or altered
  // one is replaced.
  if (fs::exists(destination, ec)) {
    std::optional<std::string> digest;
    try {
      digest = Sha256::hexOfFile(destination, stop);
    } catch (...) {
      // Only cancellation escapes here, leaving the cached file in place. After any other read
      // error `digest` stays empty, and the file is dropped and fetched again like a mismatch.
      if (async::isCancellation(std::current_exception())) throw;
    }
    if (digest && *digest == expected) {
      async::throwIfCancelled(stop);
      observation.update(Stage::verifying, Source::cache);
      return destination;
    }
    removeQuietly(destination);
  }

  // A file URL bypasses the mirror and the candidate loop, so a failed copy or digest check ends
  // the call at once.
  if (isFileURL(archive.downloadURL)) {
    observation.update(Stage::verifying, Source::local);
    async::throwIfCancelled(stop);
    // The file system needs the plain name, so "%20" in the URL must become a space.
    const Path local = net::URL::percentDecoded(archive.downloadURL.path());
    std::error_code copyError;
    fs::copy_file(local, destination, fs::copy_options::overwrite_existing, copyError);
    if (copyError) {
      // A failed copy may have left a partial file under the cache name.
      removeQuietly(destination);
      throw FontInstallerError::downloadFailed(
          archive.name + ": " + localizedDescription(std::make_exception_ptr(PosixError(copyError.value(), local.string()))));
    }
    return verifyChecksum(archive, destination, stop);
  }

  std::vector<std::string> candidates;
  // The mirror goes first when one is configured; otherwise upstream is the only candidate.
  if (mirrorAPIBaseURL) candidates.push_back(mirrorURL(archive, *mirrorAPIBaseURL).absoluteString());
  candidates.push_back(archive.downloadURL.absoluteString());

  std::vector<std::string> notes;
  for (size_t position = 0; position < candidates.size(); ++position) {
    async::throwIfCancelled(stop);
    const std::string& candidate = candidates[position];
    // Position 0 is the mirror only if one was given; without it, position 0 is already upstream.
    const Source source = mirrorAPIBaseURL && position == 0 ? Source::mirror : Source::upstream;
    observation.update(Stage::downloading, source);

    FontDownloadDelegate delegate(observation, cacheDir);
    // Runs at every exit from this iteration, whether by continue, return or exception. After a
    // successful rename nothing is left at this path and the removal does nothing.
    struct RemoveTemporary {
      Path path;
      ~RemoveTemporary() { removeQuietly(path); }
    } removeTemporary{delegate.destination()};

    try {
      FontDownloadResult result = delegate.download(candidate, stop);
      // A stop requested just as the transfer finished must not let the file into the cache.
      async::throwIfCancelled(stop);
      std::optional<int> status = result.response ? std::optional(result.response->statusCode) : std::nullopt;
      observation.update(Stage::verifying, std::nullopt, status);
      // An error page arrives as a completed download, so the status is checked before the file
      // takes the cache name. A 404 adds "host: HTTP 404" to the notes and the next candidate is
      // tried.
      if (status && (*status < 200 || *status > 299)) {
        notes.push_back(hostOf(candidate) + ": HTTP " + std::to_string(*status));
        continue;
      }
      removeQuietly(destination);
      // The temporary file lies in the same cache folder, so this is a plain rename. The throwing
      // overload sends a failure to the handler below, where it becomes a note.
      fs::rename(result.file, destination);
      return verifyChecksum(archive, destination, stop);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // The token is checked as well as the error type, so once a stop is requested no further
      // candidate is tried, whatever error surfaced.
      if (stop.stop_requested() || async::isCancellation(error)) throw;
      try {
        // Rethrown inside the handler only to sort the error by type; each branch below adds a
        // note and lets the loop continue.
        std::rethrow_exception(error);
      } catch (const FontInstallerError& failure) {
        if (failure.kase() == FontInstallerError::Case::sha256Mismatch)
          notes.push_back(hostOf(candidate) + ": sha256 expected " + failure.expected() + ", got " + failure.actual());
        else
          notes.push_back(hostOf(candidate) + ": " + errorMessage(error));
      } catch (const net::URLError& failure) {
        // Keeps the numeric transfer code in the evidence, which the catch-all branch cannot
        // supply.
        observation.update(Stage::failed, std::nullopt, std::nullopt, static_cast<int>(failure.code()));
        notes.push_back(hostOf(candidate) + ": " + errorMessage(error));
      } catch (...) {
        observation.update(Stage::failed);
        notes.push_back(hostOf(candidate) + ": " + errorMessage(error));
      }
    }
  }
  // Reached only when every candidate failed, since success returns from the loop. Two failures
  // read like "NotoSansSC: hostA: HTTP 404; hostB: HTTP 500".
  std::string joined;
  for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  throw FontInstallerError::downloadFailed(archive.name + ": " + joined);
}

}  // namespace FontInstaller
}  // namespace kelmar::host
