/*
 * Builds the short progress text from a fraction, a byte count and an optional speed, keeping no
 * state.
 */
#include "ui/presentation/ProgressLabels.h"

#include <algorithm>
#include <cmath>

#include "localization/LocalizedByteCounts.h"

namespace kelmar::ui::ProgressLabels {

std::string progressLabel(double progress, int64_t bytesWritten, std::optional<int64_t> bytesPerSecond) {
  if (progress >= 1) return "100%";
  auto percent = static_cast<long long>(std::floor(progress * 100));
  // Negative progress is raised to 0, and 0.004 with one byte written reads 1%, not 0%.
  percent = std::max<long long>(percent, bytesWritten >= 1 ? 1 : 0);
  std::string text = std::to_string(percent) + "%";
  if (bytesPerSecond) text += " \u00b7 " + localization::LocalizedByteCounts::fileStyle(*bytesPerSecond) + "/s";
  return text;
}

}  // namespace kelmar::ui::ProgressLabels
