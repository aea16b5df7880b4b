/*
 * Builds the version line in one function from optional parts, while the QML object only
 * translates its property values into those parts.
 */
#include "ui/settings/ForceUpdateRules.h"

#include "base/AppVersionFormatter.h"
#include "base/ByteCountFormatter.h"
#include "localization/L10n.h"
#include "localization/LocalizedByteCounts.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

std::string ForceUpdateRules::detailLine(const std::optional<std::string>& releaseVersion,
                                         const std::optional<std::string>& releaseBuild,
                                         std::optional<int64_t> sizeBytes) {
  const std::string version = AppVersionFormatter::fullVersion(releaseVersion, releaseBuild);
  // The separator goes together with the size, so the line never ends in a lone dot.
  if (!sizeBytes) return L10n::format("Version %@", {version});
  const std::string size = localization::LocalizedByteCounts::fileStyle(
      *sizeBytes, ByteCountFormatter::megabytes | ByteCountFormatter::gigabytes);
  return L10n::format("Version %@ · %@", {version, size});
}

QString ForceUpdateLine::text() const {
  // A null QString counts as empty too, so an unset property and an empty one are treated alike.
  auto present = [](const QString& value) -> std::optional<std::string> {
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
  };
  // Zero is a known size and is shown; the default of -1 means none.
  const std::optional<int64_t> size =
      sizeBytes_ < 0 ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(sizeBytes_));
  return QString::fromStdString(ForceUpdateRules::detailLine(present(releaseVersion_), present(releaseBuild_), size));
}

}  // namespace kelmar::ui
