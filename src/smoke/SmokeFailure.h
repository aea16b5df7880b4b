#pragma once
// The smoke mode's own error: one fixed English text, which is also its description
// (the report's failure and the standard-error line carry it unchanged).
#include <string>

#include "base/Error.h"

namespace kelmar::smoke {

inline constexpr const char* kSmokeErrorDomain = "Kelmar.SteamGatewaySmoke";

class SmokeFailure : public Error {
 public:
  explicit SmokeFailure(std::string text) : Error(kSmokeErrorDomain, 1, std::move(text)) {}
};

}  // namespace kelmar::smoke
