#pragma once
// The Direct3D 12 on 7 modes. "--runtime d3d12on7-prepare -- <command line>": run by the
// Wine runtime as a process starts, it reports the game's `12on7\d3d12.dll` and the
// Windows version Wine presents, asks the application whether to add or remove the
// per-path DLL override that disables it, applies the answer and leaves a receipt; it
// never starts the command. "--runtime d3d12on7-cleanup -- <value name>": run by the
// application, it removes one override the guard added. `arguments` is the tail after
// each mode's prefix.
#include <windows.h>

namespace kelmar::launchwrapper {

DWORD runD3D12On7PrepareMode(const wchar_t* arguments);
DWORD runD3D12On7CleanupMode(const wchar_t* arguments);

}  // namespace kelmar::launchwrapper
