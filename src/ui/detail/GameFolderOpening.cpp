#include "ui/detail/GameFolderOpening.h"

#include <system_error>

#include "core/KelmarLog.h"

namespace kelmar::ui::GameFolderOpening {

namespace fs = std::filesystem;

std::optional<fs::path> resolveGameFolder(const std::optional<fs::path>& installFolder) {
  if (!installFolder) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*installFolder, ec)) return std::nullopt;
  return installFolder;
}

bool openGameFolder(const fs::path& folder, platform::Workspace& workspace) {
  // The workspace checks again, without following a final link: the folder named in
  // Steam's library files may have become a file since the page looked.
  if (workspace.openFolder(folder)) return true;
  fs::path named = folder;
  if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
  core::KelmarLog::info("Open game folder", "Finder refused " + named.filename().string());
  return false;
}

}  // namespace kelmar::ui::GameFolderOpening
