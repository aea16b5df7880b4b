#pragma once

#include <xcb/xcb.h>

namespace kelmar::platform {

// xcb_connect, one caller at a time. Connecting reads the X authority file through
// libXau, whose file-name buffer is shared by the whole process and not guarded: two
// threads connecting at once could each allocate it, and one allocation was lost.
// Every connection of the process goes through here.
xcb_connection_t* connectToDisplay(int* screenNumber);
// The same with a display name (null: $DISPLAY).
xcb_connection_t* connectToDisplay(const char* displayName, int* screenNumber);

}  // namespace kelmar::platform
