#pragma once
// Where the environment archive leaves its intent file while the Steam environment's
// bottle is moved aside. Its presence alone says a move is under way, which the recipes'
// executor asks before it touches Steam's files; the archive itself is
// launch/LaunchJournalEnvironmentArchive.h, above the executor.
#include <filesystem>

#include "core/AppPaths.h"

namespace kelmar::launch::LaunchJournalArchiveIntent {

// <application data folder>/environment-journal-archive.json.
inline std::filesystem::path defaultURL() { return core::AppPaths::root() / "environment-journal-archive.json"; }

}  // namespace kelmar::launch::LaunchJournalArchiveIntent
