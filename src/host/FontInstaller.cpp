/*
 * Brings one bottle's fonts up to date: the marker decides which archives are pending, and each is
 * fetched, unpacked when it is not itself a font, and copied flat into the Fonts folder. The alias
 * and the registry substitutes follow, since the alias is made from a font lying in that folder,
 * and the marker is written last. Errors of a single archive are collected in the summary and the
 * loop goes on, while cancellation and setup errors leave by exception.
 */
#include "host/FontInstaller.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "base/Text.h"
#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Uuid.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/WineRunner.h"
#include "host/FontFamilyAlias.h"
#include "platform/HostRoot.h"

namespace kelmar::host::FontInstaller {

namespace fs = std::filesystem;
using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;

namespace {

// The order file browsers give names: case-insensitive, digit runs by value.
class FileBrowserOrder {
 public:
  // Leaves collator_ null when ICU cannot supply one; less() then compares plain bytes, so sorting
  // works either way.
  FileBrowserOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !collator_) {
      collator_.reset();
      return;
    }
    // With numeric collation "Font2" sorts before "Font10", since 2 < 10, where a byte comparison
    // puts '1' before '2'. Secondary strength ignores case but still tells accents apart.
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator_->setStrength(icu::Collator::SECONDARY);
  }
  bool less(const std::string& a, const std::string& b) const {
    if (!collator_) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator_->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) ? result == UCOL_LESS : a < b;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

void walk(const Path& folder, std::vector<Path>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    children.push_back(*it);
  }
  // Directory iteration has no defined order, so children are sorted to make the result
  // repeatable; fontFiles() keeps this order for names its collator calls equal.
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& child : children) {
    std::error_code sec;
    // symlink_status does not follow links, so a link to a folder is never entered and cannot lead
    // the recursion in a circle.
    const auto status = child.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(status))
      walk(child.path(), out);
    else if (fs::is_regular_file(status) && isFontFile(child.path()))
      out.push_back(child.path());
  }
}

void createFolder(const Path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec && !fs::is_directory(folder)) throw PosixError(ec.value(), "creating " + folder.string());
}

}  // namespace

Path installedMarkerURL(const Path& bottleURL) { return bottleURL / ".kelmar-fonts-installed.json"; }

std::optional<std::set<std::string>> installedArchiveNames(const Path& bottleURL) {
  const Path marker = installedMarkerURL(bottleURL);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) return std::nullopt;
  try {
    const auto value = Json::parse(AtomicFile::read(marker));
    // An empty set counts no archive as installed, so damaged content leads to a fresh install
    // rather than an error.
    if (!value.is_array()) return std::set<std::string>{};
    return value.get<std::set<std::string>>();
  } catch (...) {
    return std::set<std::string>{};
  }
}

bool isFontFile(const Path& file) {
  std::string extension = file.extension().string();
  if (extension.empty()) return false;
  extension = Text::asciiLowercased(extension.substr(1));
  return extension == "ttf" || extension == "ttc" || extension == "otf";
}

int32_t runProcessSync(const Path& executable, const std::vector<std::string>& arguments,
                       const std::optional<std::map<std::string, std::string>>& environment) {
  // No log descriptor: both output streams go to /dev/null. No time limit.
  return core::WineRunner::runProcess(executable, arguments,
                                      environment ? *environment : core::WineRunner::currentProcessEnvironment());
}

void unpack(const Path& archive, const std::string& fontName, const Path& folder) {
  int32_t status = 0;
  try {
    status = runProcessSync(platform::HostRoot::resolve(kTarPath), {"-xf", archive.string(), "-C", folder.string()},
                            std::nullopt);
  } catch (...) {
    throw FontInstallerError::unpackFailed(fontName, localizedDescription(std::current_exception()));
  }
  if (status != 0) throw FontInstallerError::unpackFailed(fontName, "tar exited " + std::to_string(status));
}

std::vector<Path> fontFiles(const Path& folder) {
  std::vector<Path> files;
  walk(folder, files);
  // Built on first use and never destroyed, so no sort can meet a dead collator while the process
  // exits.
  static const FileBrowserOrder& order = *new FileBrowserOrder();
  // Names differing only in case compare equal, and a stable sort keeps them in walk order. The
  // order matters to copy(), where the later of two files with one name wins.
  std::stable_sort(files.begin(), files.end(), [](const Path& a, const Path& b) {
    return order.less(a.filename().string(), b.filename().string());
  });
  return files;
}

void copy(const std::vector<Path>& files, const Path& fontsFolder, std::stop_token stop) {
  for (const auto& file : files) {
    async::throwIfCancelled(stop);
    const Path target = fontsFolder / file.filename();
    std::error_code ec;
    // copy_file without options fails on an existing target, so the old entry goes first. Testing
    // the link itself also catches a dangling link, and removal takes away the link, not what it
    // points to.
    if (fs::exists(fs::symlink_status(target, ec))) fs::remove_all(target);
    fs::copy_file(file, target);
  }
}

FontInstallSummary installFonts(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                const Path& cacheDir, const std::vector<FontArchiveSpec>& archives,
                                const Substitutes& substitutes, const std::optional<net::URL>& mirrorAPIBaseURL,
                                const PreparationProgress& preparationProgress, std::stop_token stop) {
  // Checked before the tracker exists, so a run cancelled by now publishes nothing.
  async::throwIfCancelled(stop);
  FontPreparationTracker tracker(preparationProgress);
  // Held by reference in the guard below, so a path set later is still removed on return or
  // exception; while empty, nothing is deleted.
  std::optional<Path> staging;
  struct RemoveStaging {
    std::optional<Path>& folder;
    ~RemoveStaging() {
      std::error_code ec;
      if (folder) fs::remove_all(*folder, ec);
    }
  } removeStaging{staging};

  try {
    const Path bottleURL = core::BottleManager::requireExistingURL(bottle);
    const Path fontsFolder = bottleURL / "drive_c/windows/Fonts";
    const auto installed = installedArchiveNames(bottleURL);

    std::vector<const FontArchiveSpec*> pending;
    for (const auto& archive : archives)
      if (!installed || !installed->count(archive.name)) pending.push_back(&archive);

    FontInstallSummary summary;
    // Fast path: nothing to fetch, yet the alias and substitutes are still checked, since either
    // can be out of date by itself. Without a marker the full path runs even for an empty archive
    // list.
    if (installed && pending.empty()) {
      FontFamilyAlias::installIfNeeded(fontsFolder);
      tracker.update(Stage::registering, Source::cache);
      async::throwIfCancelled(stop);
      applySubstitutesIfNeeded(substitutes, bottle, bottleURL, runtimeLocator, false, summary, stop);
      tracker.finish(summary.isComplete() ? Stage::completed : Stage::failed);
      return summary;
    }

    createFolder(fontsFolder);
    staging = cacheDir / (".staging-" + Uuid::random());
    createFolder(*staging);

    std::string unpinned;
    for (const FontArchiveSpec* archive : pending) {
      if (hasPinnedDigest(*archive)) continue;
      summary.notConfiguredArchives.push_back(archive->name);
      unpinned += (unpinned.empty() ? "" : ", ") + archive->name;
    }
    if (!unpinned.empty())
      core::KelmarLog::info("Install font archive", "not downloaded, this build pins no SHA-256 for: " + unpinned);

    for (const FontArchiveSpec* archive : pending) {
      async::throwIfCancelled(stop);
      if (!hasPinnedDigest(*archive)) continue;
      // The index reported is the place in the full list, not among the pending: with {A, B} and A
      // already installed, B is 1.
      auto first = std::find_if(archives.begin(), archives.end(),
                                [&](const FontArchiveSpec& a) { return a.name == archive->name; });
      tracker.beginArchive(first == archives.end() ? 0 : static_cast<int>(first - archives.begin()));
      try {
        const Path cached = downloadArchive(*archive, cacheDir, mirrorAPIBaseURL, tracker, stop);
        async::throwIfCancelled(stop);
        tracker.update(Stage::installing);
        if (isFontFile(cached)) {
          FontInstaller::copy({cached}, fontsFolder, stop);
        } else {
          // The archive's name becomes a folder only inside this run's staging folder.
          const Path unpackFolder = *staging / archive->name;
          // A name like "a/b" has the parent staging/a and is refused; "." and ".." do have
          // staging as parent, so they are compared by name.
          if (unpackFolder.parent_path() != *staging || archive->name == "." || archive->name == "..")
            throw FontInstallerError::unpackFailed(archive->name, "invalid archive name");
          createFolder(unpackFolder);
          unpack(cached, archive->name, unpackFolder);
          const auto files = fontFiles(unpackFolder);
          if (files.empty()) throw FontInstallerError::noFontsFound(archive->name);
          FontInstaller::copy(files, fontsFolder, stop);
        }
        summary.installedArchives.push_back(archive->name);
      } catch (...) {
        const auto error = std::current_exception();
        // Cancellation must end the run; other errors are noted under the archive's name and the
        // next archive gets its turn.
        if (stop.stop_requested() || async::isCancellation(error)) throw;
        summary.failures[archive->name] = errorMessage(error);
        core::KelmarLog::failure("Install font archive", error);
      }
    }

    async::throwIfCancelled(stop);
    FontFamilyAlias::installIfNeeded(fontsFolder);
    tracker.update(Stage::registering);
    async::throwIfCancelled(stop);
    // Newly copied fonts force the substitutes to be applied again even if their marker is
    // current.
    applySubstitutesIfNeeded(substitutes, bottle, bottleURL, runtimeLocator, !summary.installedArchives.empty(),
                             summary, stop);
    async::throwIfCancelled(stop);

    // One failure, of an archive or the substitutes, keeps the marker as it was, so the next run
    // takes up every pending archive again. On success earlier names are kept: {A} plus a new B
    // gives {A, B}. Archives without a pinned digest are not added.
    if (summary.isComplete()) {
      std::set<std::string> names = installed.value_or(std::set<std::string>{});
      for (const auto& archive : archives)
        if (hasPinnedDigest(archive)) names.insert(archive.name);
      AtomicFile::writeInPlace(installedMarkerURL(bottleURL), Json::write(nlohmann::json(names)));
    }
    tracker.finish(!summary.isComplete()                  ? Stage::failed
                   : summary.notConfiguredArchives.empty() ? Stage::completed
                                                           : Stage::notConfigured);
    return summary;
  } catch (...) {
    // Closes the record before rethrowing, so observers see an end for runs that throw.
    tracker.finish(stop.stop_requested() || async::isCancellation(std::current_exception()) ? Stage::cancelled
                                                                                       : Stage::failed);
    throw;
  }
}

}  // namespace kelmar::host::FontInstaller
