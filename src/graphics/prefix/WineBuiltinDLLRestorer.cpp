#include "graphics/prefix/WineBuiltinDLLRestorer.h"

#include <fstream>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "graphics/prefix/CocoaFileError.h"

namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAMD64 = 0x8664;

std::string asciiLower(std::string_view text) { return Text::asciiLowercased(text); }

uint32_t littleEndian(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// Windows file names are case-insensitive, as is the macOS file system we target:
// the entry of `folder` named `name` in any letter case (the exact spelling first).
fs::path entryNamed(const fs::path& folder, const std::string& name) {
  return Text::entryIgnoringCase(folder, name).value_or(folder / name);
}

class Restorer final : public core::WineRunner::BuiltinDLLRestoring {
 public:
  std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>& destinations,
                                                      const std::optional<fs::path>& wineRoot) const override {
    return WineBuiltinDLLRestorer::d3d9RestorationData(destinations, wineRoot);
  }
  bool restoreIfMissing(const std::string& fileName, const fs::path& prefixDirectory,
                        const std::optional<fs::path>& wineRoot) const override {
    return WineBuiltinDLLRestorer::restoreIfMissing(fileName, prefixDirectory, wineRoot);
  }
};

}  // namespace

std::optional<uint16_t> machine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char dos[64];
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const uint32_t peOffset = littleEndian(dos + 0x3C, 4);
  in.seekg(peOffset);
  unsigned char header[6];
  if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return std::nullopt;
  return static_cast<uint16_t>(littleEndian(header + 4, 2));
}

fs::path wineRoot(const fs::path& wineBinary) { return wineBinary.parent_path().parent_path(); }

std::optional<fs::path> builtinSourceDirectory(const std::string& prefixDirectoryName, const fs::path& wineRoot) {
  const std::string name = asciiLower(prefixDirectoryName);
  if (name == "system32") return wineRoot / "lib" / "wine" / "x86_64-windows";
  if (name == "syswow64") return wineRoot / "lib" / "wine" / "i386-windows";
  return std::nullopt;
}

std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>& destinations,
                                                    const std::optional<fs::path>& wineRoot) {
  std::map<fs::path, std::string> blocks;
  for (const auto& destination : destinations) {
    const std::string lowerName = asciiLower(destination.filename().string());
    if (lowerName != "d3d8.dll" && lowerName != "d3d9.dll") continue;

    const fs::path folder = destination.parent_path();
    const std::string folderName = folder.filename().string();
    std::optional<fs::path> source;
    if (wineRoot) source = builtinSourceDirectory(folderName, *wineRoot);
    if (!source) throw CocoaFileError::fileNoSuchFile(destination);
    const uint16_t expected = asciiLower(folderName) == "syswow64" ? kMachineI386 : kMachineAMD64;

    const std::string names[] = {destination.filename().string(), "wined3d.dll"};
    for (const auto& name : names) {
      const fs::path target = folder / name;
      const fs::path sourceFile = entryNamed(*source, name);
      // A wined3d.dll for the folder's processor can stay; one built for the other
      // processor (or not a PE image at all) cannot serve this folder's d3d9.dll, so
      // the runtime's copy replaces it.
      if (&name == &names[1] && machine(entryNamed(folder, name)) == expected) continue;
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
  if (!fs::exists(source, ec)) return false;
  try {
    fs::create_directories(prefixDirectory);
    fs::copy_file(source, target);
    return true;
  } catch (...) {
    core::KelmarLog::failure("Restore Wine builtin DLL", std::current_exception());
    return false;
  }
}

std::shared_ptr<const core::WineRunner::BuiltinDLLRestoring> builtinDLLRestoring() {
  static const auto restorer = std::make_shared<const Restorer>();
  return restorer;
}

void installForWineRunner() { core::WineRunner::setBuiltinDLLRestorer(builtinDLLRestoring()); }

}  // namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer
