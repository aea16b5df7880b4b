#pragma once
// The game's install folder, as the detail page offers it: checked off the main thread
// before the banner shows its button, and checked again at the click by the workspace,
// which opens only a folder itself (never a file, nor a link to one).
#include <filesystem>
#include <optional>

#include "platform/Workspace.h"

namespace kelmar::ui::GameFolderOpening {

// The folder when the path exists and is a directory; blocking (a worker's call).
std::optional<std::filesystem::path> resolveGameFolder(const std::optional<std::filesystem::path>& installFolder);

// Opens the folder in the file manager; a refusal is logged as "Open game folder" /
// "Finder refused <last path component>" and otherwise ignored.
bool openGameFolder(const std::filesystem::path& folder, platform::Workspace& workspace = platform::Workspace::shared());

}  // namespace kelmar::ui::GameFolderOpening
