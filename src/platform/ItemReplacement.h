#pragma once
// Replacing a whole item (typically a folder tree) by another in one step: the
// platform's "replace item". On Linux the two names are exchanged with
// renameat2(RENAME_EXCHANGE), so a reader of the original path always finds either the
// old tree or the new one, never nothing; the old tree, now under the replacement's
// name, is then removed. Where the file system refuses the exchange (EINVAL, EXDEV,
// ENOSYS) the original is renamed aside, the replacement renamed in and the aside
// copy removed; a failed rename-in puts the original back.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelmar::platform::ItemReplacement {

// The exchange call: 0 on success, else -1 with errno set (renameat2's contract).
using Exchange = std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)>;

// renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE).
int exchangeNames(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts `replacement` at `original` (both must exist, in the same folder or at least on
// one file system for the one-step form) and removes what `original` held. Throws
// PosixError when the item cannot be replaced; `original` then still holds the old
// item. Removing the old item afterwards is best effort: a leftover does not undo the
// replacement. `exchange` is a seam for tests of the fallback.
void replace(const std::filesystem::path& original, const std::filesystem::path& replacement,
             const Exchange& exchange = exchangeNames);

// Whether `name`, an entry of original's folder, is a copy of `original` that the
// fallback set aside (".<name>.replaced-<UUID>") and that a stopped process or a failed
// removal left behind. Callers sweep these with their own staging leftovers.
bool isSetAsideCopy(const std::filesystem::path& original, std::string_view name);

}  // namespace kelmar::platform::ItemReplacement
