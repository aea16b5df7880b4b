// The formatter is inline in its header (see there); this unit keeps the header
// compiling on its own inside the application shell's library.
#include "app/AppVersionFormatter.h"
