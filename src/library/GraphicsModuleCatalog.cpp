/*
 * Turns the shared file name lists into what the crash classifier matches against. crashBaseName
 * reduces one file name, crashModuleBaseNames runs it over six lists and keeps the distinct
 * results, and crashModuleRegexFragment joins those into one alternation. The last two are built
 * on first use and reused.
 */
#include "library/GraphicsModuleCatalog.h"

#include <algorithm>

namespace kelmar::library::GraphicsModuleCatalog {

namespace {

// Only the crash classifier needs these names.
constexpr std::array<std::string_view, 3> nativeSupportFileNames = {"libD3DMetal.dylib", "libMoltenVK.dylib",
                                                                    "libd3dshared.dylib"};
constexpr std::array<std::string_view, 4> classifierAliasFileNames = {"dxmt.dll", "dxvk.dll", "d3dmetal.dll",
                                                                      "moltenvk.dll"};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A literal in a pattern: every metacharacter behind a backslash.
std::string escapedLiteral(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string crashBaseName(std::string_view fileName) {
  std::string_view name = fileName;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // A dot in first place does not count as an extension, so ".dll" stays ".dll" instead of
  // becoming empty.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  std::string base = lowered(name);
  if (base.starts_with("lib")) base.erase(0, 3);
  return base;
}

const std::vector<std::string>& crashModuleBaseNames() {
  // Allocated once and never freed, so the reference stays valid even for code that runs during
  // program exit.
  static const std::vector<std::string>& names = *new std::vector<std::string>([] {
    std::vector<std::string> all;
    const auto add = [&all](const auto& list) {
      for (auto name : list) all.push_back(crashBaseName(name));
    };
    add(windowsImportNames);
    add(dxmtRequiredDLLNames);
    add(dxmtSupportFileNames);
    add(dxvkRequiredDLLNames);
    add(nativeSupportFileNames);
    add(classifierAliasFileNames);
    std::sort(all.begin(), all.end());
    // unique drops adjacent duplicates only, hence the sort first: "winemetal.dll" and
    // "winemetal.so" both give "winemetal", kept once.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }());
  return names;
}

const std::string& crashModuleRegexFragment() {
  static const std::string& fragment = *new std::string([] {
    std::string out = "(?<![a-z0-9])(?:lib)?(?:";
    bool first = true;
    for (const auto& name : crashModuleBaseNames()) {
      if (!first) out += '|';
      first = false;
      out += escapedLiteral(name);
    }
    // The dot after the group makes the order of names harmless: on "d3d10core.dll" the
    // alternative "d3d10" fails at the dot and the matcher goes on to "d3d10core".
    out += ")\\.(?:dll|dylib|so)(?![a-z0-9])";
    return out;
  }());
  return fragment;
}

}  // namespace kelmar::library::GraphicsModuleCatalog
