#pragma once
// Puts Wine's own DLLs back into a bottle's system folders, from the runtime's
// builtin PE libraries, checking that every file is built for the processor of the
// folder it goes to. The DXVK installer of the Wine layer uses it through
// core::WineRunner::BuiltinDLLRestoring (installForWineRunner()).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ManagedDXVK.h"

namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer {

// The Wine root of a runtime: its Wine executable's URL without the last two path
// components (<root>/bin/wine -> <root>).
std::filesystem::path wineRoot(const std::filesystem::path& wineBinary);

// <wineRoot>/lib/wine/x86_64-windows for "system32", <wineRoot>/lib/wine/i386-windows
// for "syswow64" (names compared without regard to case); absent for any other name.
std::optional<std::filesystem::path> builtinSourceDirectory(const std::string& prefixDirectoryName,
                                                            const std::filesystem::path& wineRoot);

// For each destination named d3d8.dll or d3d9.dll: the runtime's own copy of that DLL
// and, for the same folder, the runtime's wined3d.dll unless the folder already holds
// one built for its processor (one for the other processor is replaced). Keys keep
// the destinations' spelling. Throws CocoaFileError::fileNoSuchFile (no runtime root,
// or not a system folder) and fileReadCorruptFile (a runtime file unreadable, not a PE
// image or for the wrong processor), or the read error of a runtime file.
std::map<std::filesystem::path, std::string> d3d9RestorationData(const std::vector<std::filesystem::path>& destinations,
                                                                 const std::optional<std::filesystem::path>& wineRoot);

// Copies the runtime's own `fileName` to <prefixDirectory>/<fileName> when it is
// missing there; true when it copied. Failures are logged ("Restore Wine builtin
// DLL") and answer false; never throws.
bool restoreIfMissing(const std::string& fileName, const std::filesystem::path& prefixDirectory,
                      const std::optional<std::filesystem::path>& wineRoot);

// These operations behind the Wine layer's interface.
std::shared_ptr<const core::WineRunner::BuiltinDLLRestoring> builtinDLLRestoring();
// Makes them the restorer of WineRunner::run; the application calls it at start.
void installForWineRunner();

}  // namespace kelmar::graphics::prefix::WineBuiltinDLLRestorer
