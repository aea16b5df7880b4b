#pragma once
// The NW.js mode: the wrapper asks the application over `nwjs-requests` whether a
// NW.js game runs on the managed runtime under C:\kelmar-managed-nwjs\ ("ok"), on its
// own runtime with extra flags ("flags") or unchanged ("pass"), or not at all ("no").
#include <windows.h>

namespace kelmar::launchwrapper {

// `arguments` is the tail after "--runtime ": "nwjs --appid <app ID> --account
// <account ID> -- <command>" (explicit, from Steam's launch options) or "nwjs-auto --
// <command>" (automatic, from the Wine runtime). Anything else exits 120.
DWORD runNWJSMode(const wchar_t* arguments);

}  // namespace kelmar::launchwrapper
