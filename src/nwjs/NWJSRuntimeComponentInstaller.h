#pragma once
// Installs and removes the sealed NW.js runtime of a bottle. A sealed runtime has its
// files and folders made read-only, so removing one first gives the owner write
// permission back.
#include <filesystem>

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

// Removes the folder tree at `path`, read-only parts included. Nothing at the path
// (a dangling link counts as nothing): returns at once. Write permission for the owner
// is added to every entry first, never following a symbolic link (a link inside the
// tree is removed as a link, its target untouched). A failure to fix permissions
// throws the file-write-no-permission error (core/CocoaFileError.h) wrapping the
// cause; a failure to remove passes on unchanged.
void removeSealed(const std::filesystem::path& path);

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
