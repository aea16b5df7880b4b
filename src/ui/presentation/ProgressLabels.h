#pragma once
// The label beside a download's progress line, shared by the component bootstrap and
// the WebView2 install: "37% · 2.3 MB/s".
#include <cstdint>
#include <optional>
#include <string>

namespace kelmar::ui::ProgressLabels {

// The floored percentage (at least 1 once a byte is written), then the speed in the
// byte-count formatter's file style when one is known; "100%" alone once complete.
std::string progressLabel(double progress, int64_t bytesWritten, std::optional<int64_t> bytesPerSecond);

}  // namespace kelmar::ui::ProgressLabels
