#pragma once
// Sealed folders: trees whose files and folders were made read-only (an installed NW.js
// runtime is one, and so is a bottle backup holding one), so removing one first gives
// the owner write permission back.
#include <filesystem>

namespace kelmar::core::SealedFolder {

// Removes the folder tree at `path`, read-only parts included. Nothing at the path
// (a dangling link counts as nothing): returns at once. Write permission for the owner
// is added to every entry first, never following a symbolic link (a link inside the
// tree is removed as a link, its target untouched). A failure to fix permissions
// throws the file-write-no-permission error (core/CocoaFileError.h) wrapping the
// cause; a failure to remove passes on unchanged.
void removeSealed(const std::filesystem::path& path);

}  // namespace kelmar::core::SealedFolder
