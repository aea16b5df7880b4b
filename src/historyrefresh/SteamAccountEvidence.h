#pragma once
// Which Steam account the bottle signs in automatically, which accounts Steam
// remembers, which one the running Steam client is signed in to, and whether a game
// was installed by another account. Stateless; every call reads the files again.
// Steam IDs and account names are compared as text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "steam/WineProcessScope.h"

namespace kelmar::historyrefresh::SteamAccountEvidence {

struct AutoLoginAccount {
  std::string userName;
  std::optional<std::string> steamID;  // absent when the remembered accounts do not name it
  bool operator==(const AutoLoginAccount&) const = default;
};

using ProcessInfo = std::function<std::optional<steam::WineProcessScope::Info>(std::int32_t)>;

// The `AutoLoginUser` value of the bottle's user.reg.
std::optional<std::string> autoLoginUserName(const std::filesystem::path& prefixURL);
// (Steam ID, account name) pairs of loginusers.vdf, in file order.
std::vector<std::pair<std::string, std::string>> rememberedAccounts(const std::filesystem::path& prefixURL);
// The first remembered account whose name equals `accountName` ignoring letter case.
std::optional<std::string> steamID(const std::string& accountName, const std::filesystem::path& prefixURL);

std::optional<AutoLoginAccount> autoLoginAccount(const std::filesystem::path& prefixURL);
std::optional<std::string> accountName(const std::string& steamID, const std::filesystem::path& prefixURL);
// The one "-steamid=" of the bottle's own Steam web helpers; absent when none, when
// they disagree, or when one says 0. Processes of other bottles never count.
std::optional<std::string> signedInSteamID(
    const std::map<std::int32_t, std::string>& commandLines, const std::filesystem::path& prefixRoot,
    const ProcessInfo& info = steam::WineProcessScope::info,
    const steam::SteamBaselineProcessCleanup::OpenFileLister& openFiles =
        steam::SteamBaselineProcessCleanup::processOpenFileNames);
// Absent when either ID is absent, empty or "0"; otherwise whether they differ.
std::optional<bool> installedByAnotherAccount(const std::optional<std::string>& lastOwner,
                                              const std::optional<std::string>& signedInAs);

}  // namespace kelmar::historyrefresh::SteamAccountEvidence
