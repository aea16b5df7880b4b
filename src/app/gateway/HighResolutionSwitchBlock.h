#pragma once
// Why a high-resolution or MSync switch of the Steam bottle is refused now; no block is
// an absent value.
#include <string_view>

namespace kelmar::app::gateway {

enum class HighResolutionSwitchBlock { steamBusy, steamUnverified, gameRunning };

constexpr std::string_view rawValue(HighResolutionSwitchBlock block) {
  switch (block) {
    case HighResolutionSwitchBlock::steamBusy: return "steamBusy";
    case HighResolutionSwitchBlock::steamUnverified: return "steamUnverified";
    case HighResolutionSwitchBlock::gameRunning: return "gameRunning";
  }
  return "";
}

}  // namespace kelmar::app::gateway
