#pragma once
// The clean-up of AtomicFile's temporaries for documents that are each written once
// under a name of their own, so that no next write of the same name (which sweeps its
// own) ever comes. Apart from AtomicFile.h, which nearly every file includes.
#include <filesystem>
#include <string_view>

namespace kelmar::AtomicFile {

// Removes the temporaries in `folder` of the documents whose names start with
// `documentPrefix` that no writer holds: what killed writers left. Never fails.
void removeAbandonedTemporaries(const std::filesystem::path& folder, std::string_view documentPrefix);

}  // namespace kelmar::AtomicFile
