#pragma once

#include <xcb/xcb.h>

namespace kelmar::platform {

// xcb_connect, one caller at a time. Connecting reads the X authority file through
// libXau, whose file-name buffer is shared by the whole process and not guarded: two
// threads connecting at once could each allocate it, and one allocation was lost.
xcb_connection_t* connectToDisplay(int* screenNumber);

}  // namespace kelmar::platform
