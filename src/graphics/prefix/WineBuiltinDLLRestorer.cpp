/*
 * Finds the runtime's builtin DLLs that match a system folder and hands them out in two ways: as
 * bytes in memory keyed by target path, or as a direct copy on disk. Both ways get their source
 * from builtinSourceDirectory, so the folder's name alone decides which library is used. The one
 * piece of shared state is a single Restorer, which forwards the Wine layer's interface to the
 * free functions and is registered by installForWineRunner.
 */
#include "graphics/prefix/WineBuiltinDLLRestorer.h"

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "graphics/prefix/CocoaFileError.h"
#include "library/PEImportAnalyzer.h"

namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAMD64 = 0x8664;

std::string asciiLower(std::string_view text) { return Text::asciiLowercased(text); }

// The COFF machine field; absent when the file cannot be read or is no PE image.
std::optional<uint16_t> machine(const fs::path& file) { return library::PEImportAnalyzer::machine(file); }

// Windows file names are case-insensitive, as is the macOS file system we target:
// the entry of `folder` named `name` in any letter case (the exact spelling first).
fs::path entryNamed(const fs::path& folder, const std::string& name) {
  // With no match the plain join comes back, so the caller's own existence or machine check
  // handles the missing file.
  return Text::entryIgnoringCase(folder, name).value_or(folder / name);
}

class Restorer final : public core::WineRunner::BuiltinDLLRestoring {
 public:
  std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>& destinations,
                                                      const std::optional<fs::path>& wineRoot) const override {
    // The namespace must be spelled out: the bare name would find this member first and recurse
    // without end.
    return WineBuiltinDLLRestorer::d3d9RestorationData(destinations, wineRoot);
  }
  bool restoreIfMissing(const std::string& fileName, const fs::path& prefixDirectory,
                        const std::optional<fs::path>& wineRoot) const override {
    return WineBuiltinDLLRestorer::restoreIfMissing(fileName, prefixDirectory, wineRoot);
  }
};

}  // namespace

fs::path wineRoot(const fs::path& wineBinary) { return wineBinary.parent_path().parent_path(); }

std::optional<fs::path> builtinSourceDirectory(const std::string& prefixDirectoryName, const fs::path& wineRoot) {
  const std::string name = asciiLower(prefixDirectoryName);
  if (name == "system32") return wineRoot / "lib" / "wine" / "x86_64-windows";
  if (name == "syswow64") return wineRoot / "lib" / "wine" / "i386-windows";
  return std::nullopt;
}

std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>& destinations,
                                                    const std::optional<fs::path>& wineRoot) {
  // Nothing is written to disk here. A throw part way discards the map, so the caller gets the
  // blocks for every destination or none.
  std::map<fs::path, std::string> blocks;
  for (const auto& destination : destinations) {
    const std::string lowerName = asciiLower(destination.filename().string());
    if (lowerName != "d3d8.dll" && lowerName != "d3d9.dll") continue;

    const fs::path folder = destination.parent_path();
    const std::string folderName = folder.filename().string();
    std::optional<fs::path> source;
    if (wineRoot) source = builtinSourceDirectory(folderName, *wineRoot);
    if (!source) throw CocoaFileError::fileNoSuchFile(destination);
    // Only two folder names get past the source check, so a name other than syswow64 means the
    // 64-bit system32.
    const uint16_t expected = asciiLower(folderName) == "syswow64" ? kMachineI386 : kMachineAMD64;

    const std::string names[] = {destination.filename().string(), "wined3d.dll"};
    // Bound by reference because the wined3d.dll slot is recognised by its address; a copied
    // string would never match. For syswow64/d3d8.dll the keys are syswow64/d3d8.dll and, if
    // needed, syswow64/wined3d.dll.
    for (const auto& name : names) {
      const fs::path target = folder / name;
      const fs::path sourceFile = entryNamed(*source, name);
      // A wined3d.dll for the folder's processor can stay; one built for the other
      // processor (or not a PE image at all) cannot serve this folder's d3d9.dll, so
      // the runtime's copy replaces it.
      if (&name == &names[1] && machine(entryNamed(folder, name)) == expected) continue;
      // An absent machine value also differs from the expected one, so a missing or unreadable
      // runtime file throws here before it is read.
      if (machine(sourceFile) != expected) throw CocoaFileError::fileReadCorruptFile(sourceFile);
      blocks[target] = AtomicFile::read(sourceFile);
    }
  }
  return blocks;
}

bool restoreIfMissing(const std::string& fileName, const fs::path& prefixDirectory,
                      const std::optional<fs::path>& wineRoot) {
  std::error_code ec;
  const fs::path target = prefixDirectory / fileName;
  if (fs::exists(entryNamed(prefixDirectory, fileName), ec) || !wineRoot) return false;
  const auto sourceFolder = builtinSourceDirectory(prefixDirectory.filename().string(), *wineRoot);
  if (!sourceFolder) return false;
  const fs::path source = entryNamed(*sourceFolder, fileName);
  // A DLL the runtime does not ship is an ordinary false and is not logged.
  if (!fs::exists(source, ec)) return false;
  try {
    fs::create_directories(prefixDirectory);
    // Without an overwrite option the copy fails if the target has appeared since the check, so an
    // existing file is never replaced.
    fs::copy_file(source, target);
    return true;
  } catch (...) {
    core::KelmarLog::failure("Restore Wine builtin DLL", std::current_exception());
    return false;
  }
}

std::shared_ptr<const core::WineRunner::BuiltinDLLRestoring> builtinDLLRestoring() {
  // The holder is allocated once and never destroyed, so it stays usable while other static
  // objects are torn down at exit.
  static const auto& restorer = *new auto(std::make_shared<const Restorer>());
  return restorer;
}

void installForWineRunner() { core::WineRunner::setBuiltinDLLRestorer(builtinDLLRestoring()); }

}  // namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer
