#pragma once
// The reader of outside files lives in src/base; the scan's callers name it here too.
#include "base/OutsideFile.h"

namespace kelmar::library {

using kelmar::OutsideFile;
using kelmar::readOutsideFile;
using kelmar::readOutsideFileHead;

}  // namespace kelmar::library
