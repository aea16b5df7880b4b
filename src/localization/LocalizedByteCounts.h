#pragma once
// Byte counts in the chosen interface language: the unit names of the string tables
// and the language's decimal separator, over the one byte-count formatter.
#include <cstdint>
#include <string>

#include "base/ByteCountFormatter.h"

namespace kelmar::localization::LocalizedByteCounts {

ByteCountFormatter::Wording currentWording();
// The formatter's file style in the current wording.
std::string fileStyle(int64_t count, unsigned allowedUnits = ByteCountFormatter::allUnits);

}  // namespace kelmar::localization::LocalizedByteCounts
