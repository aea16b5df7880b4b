#pragma once
// The mod-loader proxy DLLs the system knows: games load a DLL of one of these names
// from their own folder before the system's, which mod loaders use to get in.
#include <set>
#include <string>

namespace kelmar::graphics::ModLoaderProxyOverrides {

// Lower-case base names without ".dll".
inline const std::set<std::string>& proxyNames() {
  static const std::set<std::string> names = {"version", "winhttp", "dinput8", "winmm"};
  return names;
}

}  // namespace kelmar::graphics::ModLoaderProxyOverrides
