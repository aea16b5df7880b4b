/*
 * Works out, all or nothing, which Wine DLLs to copy beside a Direct3D 10-only game's executables.
 * copies() takes folder and machine pairs from the plan, picks the source folder for each machine
 * and has qualifies() judge each DLL by its imports. One DLL that fails discards the copies
 * gathered so far.
 */
#include "graphics/prefix/D3D10Bridge.h"

#include <algorithm>
#include <map>
#include <string>

#include "library/PEImportAnalyzer.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::D3D10Bridge {
namespace {

namespace pe = library::PEImportAnalyzer;
using GraphicsDLLArchitecture::kMachineI386;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool lists(const library::PEImportedDLL& dll, const std::string& function) {
  return std::find(dll.functions.begin(), dll.functions.end(), function) != dll.functions.end();
}

// A Wine build that can stand in as the bridge for executables of `machine`.
bool qualifies(const library::PEImportAnalysis& analysis, std::uint16_t machine) {
  if (!analysis.isPE || !analysis.machine || *analysis.machine != machine) return false;
  // An analysis with errors may have an incomplete import list, in which a missing
  // __wine_unix_call would prove nothing.
  if (!analysis.errors.empty() || analysis.imports.empty()) return false;
  const bool createsThroughCore = std::any_of(analysis.imports.begin(), analysis.imports.end(), [](const auto& dll) {
    return dll.kind == library::PEImportKind::normal && lowercased(dll.name) == "d3d10core.dll" &&
           lists(dll, "D3D10CoreCreateDevice");
  });
  if (!createsThroughCore) return false;
  return std::none_of(analysis.imports.begin(), analysis.imports.end(),
                      [](const auto& dll) { return lists(dll, "__wine_unix_call"); });
}

}  // namespace

std::optional<std::vector<GraphicsDLLArchitecture::Copy>> copies(const GraphicsDLLArchitecture::PlanFacts& plan,
                                                                const std::optional<fs::path>& wineRoot) {
  if (!plan.isD3D10OnlyCandidate()) return std::vector<GraphicsDLLArchitecture::Copy>{};
  if (!wineRoot) return std::nullopt;
  const auto folders = GraphicsDLLArchitecture::directories(plan);
  if (!folders) return std::nullopt;

  // Plain string order of the folder paths.
  std::vector<std::pair<std::string, std::uint16_t>> ordered;
  for (const auto& [folder, machine] : *folders) ordered.emplace_back(folder.string(), machine);
  // Sorting strings differs from sorting paths, which compare by component: "a-b" comes before
  // "a/b" here, but after it as a path.
  std::sort(ordered.begin(), ordered.end());

  // Folders of one machine share their sources: each is analysed once per call.
  std::map<fs::path, bool> verdicts;
  std::vector<GraphicsDLLArchitecture::Copy> result;
  for (const auto& [folder, machine] : ordered) {
    // Every machine but i386 looks in the x86_64 folder; qualifies() still compares the file with
    // the folder's real machine.
    const fs::path sourceFolder =
        *wineRoot / "lib/wine" / (machine == kMachineI386 ? "i386-windows" : "x86_64-windows");
    for (const char* name : kDLLNames) {
      const fs::path source = sourceFolder / name;
      auto verdict = verdicts.find(source);
      // Two x86_64 folders give four copies but only two analyses.
      if (verdict == verdicts.end()) verdict = verdicts.emplace(source, qualifies(pe::analyze(source), machine)).first;
      if (!verdict->second) return std::nullopt;
      result.push_back({source, fs::path(folder) / name});
    }
  }
  return result;
}

}  // namespace kelmar::graphics::prefix::D3D10Bridge
