#pragma once
// Which processes belong to the baseline Steam prefix, judged from the files they have
// open (platform/ProcessOpenFiles.h). The clean-up of lingering Steam processes adds
// to this namespace (steam/LingeringProcessCleanup.h).
#include "platform/ProcessOpenFiles.h"

namespace kelmar::steam::SteamBaselineProcessCleanup {

using platform::ProcessOpenFiles::kOpenFileListingTimeLimit;
using platform::ProcessOpenFiles::OpenFileLister;
using platform::ProcessOpenFiles::processOpenFileNames;
using platform::ProcessOpenFiles::processOpenFileNamesWithin;
using platform::ProcessOpenFiles::processUsesPrefix;

}  // namespace kelmar::steam::SteamBaselineProcessCleanup
