#pragma once
// The platform's file error domain and the codes the error layer itself reports in it.
#include <string_view>

namespace kelmar {

inline constexpr std::string_view kCocoaErrorDomainName = "NSCocoaErrorDomain";
// What a POSIX EROFS is reported as (describe() in base/Error.h).
inline constexpr long kCocoaFileWriteVolumeReadOnly = 642;

}  // namespace kelmar
