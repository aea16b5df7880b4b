#pragma once
// Byte counts in the chosen interface language: the unit names of the string tables
// and the language's decimal separator.
#include <cstdint>
#include <string>

#include "base/ByteCountFormatter.h"

namespace kelmar::app::ShellByteCounts {

ByteCountFormatter::Wording currentWording();
std::string fileStyle(int64_t count, unsigned allowedUnits = ByteCountFormatter::allUnits);

}  // namespace kelmar::app::ShellByteCounts
