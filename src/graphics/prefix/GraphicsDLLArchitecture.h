#pragma once
// Which processor architectures a game's executables need graphics DLLs for, what
// renders the game when no graphics route applies to it, and whether the runtime holds
// the baseline Direct3D DLLs for every architecture the game needs.
//
// These answers are asked for every game at every launch preparation, so each call
// opens each executable once, through the reader of files found in game folders, and
// reads everything it needs (machine, WiX Burn section, subsystem, CLR directory,
// imports) from that one opening. A FileCache shared
// across calls extends that to every call made with it; beyond it, an executable's
// facts are kept only while its file keeps the status it had when they were read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// A file whose times are recent (or ahead of the clock) is read afresh every call and
// never kept: a change within one tick of its file system's timestamps can leave its
// status as it was.
namespace kelmar::graphics::prefix::GraphicsDLLArchitecture {

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAMD64 = 0x8664;

// One planned file copy.
struct Copy {
  std::filesystem::path source;
  std::filesystem::path destination;
  bool operator==(const Copy&) const = default;
};

// Executable (symbolic links resolved, standardized) -> PE machine.
using ArchitectureMap = std::map<std::filesystem::path, std::uint16_t>;
// Folder -> PE machine of the executables in it.
using DirectoryMap = std::map<std::filesystem::path, std::uint16_t>;

// The plan's API kind, as far as these questions tell kinds apart.
enum class APIKind { d3d10Or11, d3d9, d3d12, other };

// The plan fields these questions read.
struct PlanFacts {
  std::optional<std::string> installRootPath;
  APIKind api = APIKind::other;
  std::vector<std::string> executableRelativePaths;
  std::vector<std::string> executableNames;
  bool isD3D10Only = false;
  bool observedAPIIsD3D11 = false;
  bool observedAPIIsD3D12 = false;
  bool substitutesGameExecutable = false;

  // analysis.api is d3d10Or11, analysis.isD3D10Only, and no Direct3D 11 device was
  // observed.
  bool isD3D10OnlyCandidate() const { return api == APIKind::d3d10Or11 && isD3D10Only && !observedAPIIsD3D11; }
};

// What the questions read of files, kept while one caller's pass lasts: with one cache
// shared by every question of a call, each executable and runtime DLL is mapped once,
// each folder on the way to them is looked at once, and each plan's executables and
// each runtime's files are judged once. Files changed during the pass may go unseen.
class FileCache {
 public:
  FileCache();
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;
  struct Entries;
  Entries& entries() { return *entries_; }

 private:
  std::unique_ptr<Entries> entries_;
};

// What renders a game that no graphics route applies to.
enum class UnroutedRenderer { wineBuiltin, d3DMetal };

// The architecture map: absent without an install root or executables, when an
// executable escapes the install root, cannot be read, is no PE image or has another
// machine than i386 or x86-64, or when nothing but WiX Burn bundles is left.
std::optional<ArchitectureMap> executableMachines(const PlanFacts& plan);

// Each executable's folder with its machine; absent without an architecture map or
// when one folder holds executables of both machines.
std::optional<DirectoryMap> directories(const PlanFacts& plan);

// wineBuiltin when every executable runs as i386; d3DMetal for an observed Direct3D
// 11 or 12 game whose rendering executables are all x86-64 and whose runtime carries
// D3DMetal's DLLs; otherwise absent.
std::optional<UnroutedRenderer> unroutedRenderer(const PlanFacts& plan,
                                                 const std::optional<std::filesystem::path>& wineBinary);
std::optional<UnroutedRenderer> unroutedRenderer(const PlanFacts& plan,
                                                 const std::optional<std::filesystem::path>& wineBinary,
                                                 FileCache& cache);

// Whether the runtime holds the Direct3D DLLs of every needed architecture; absent
// when the question does not apply or cannot be answered.
std::optional<bool> baselineAvailable(const PlanFacts& plan, const std::optional<std::filesystem::path>& wineBinary);
std::optional<bool> baselineAvailable(const PlanFacts& plan, const std::optional<std::filesystem::path>& wineBinary,
                                      FileCache& cache);

// A console program that imports no graphics DLL (normally or delay-loaded).
bool isNonRenderingHelper(const std::filesystem::path& executable);

// ---- The same questions over a backend plan ----
//
// Any plan type with the stored fields of a backend plan: installRootPath,
// analysis.{api, executableRelativePaths, executableNames, isD3D10Only},
// observedAPIIsD3D11, observedAPIIsD3D12, substitutesGameExecutable (each Boolean field
// plain or optional, an absent one counting as false).
namespace detail {
template <class T>
bool truthy(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else {
    return value.value_or(false);
  }
}
template <class T>
std::optional<std::string> text(const T& value) {
  if constexpr (std::is_convertible_v<T, std::string>) {
    return std::string(value);
  } else {
    return value;
  }
}
}  // namespace detail

template <class Plan>
PlanFacts facts(const Plan& plan) {
  using Kind = std::remove_cvref_t<decltype(plan.analysis.api)>;
  PlanFacts f;
  f.installRootPath = detail::text(plan.installRootPath);
  f.api = plan.analysis.api == Kind::d3d10Or11 ? APIKind::d3d10Or11
          : plan.analysis.api == Kind::d3d9    ? APIKind::d3d9
          : plan.analysis.api == Kind::d3d12   ? APIKind::d3d12
                                               : APIKind::other;
  f.executableRelativePaths = plan.analysis.executableRelativePaths;
  f.executableNames = plan.analysis.executableNames;
  f.isD3D10Only = detail::truthy(plan.analysis.isD3D10Only);
  f.observedAPIIsD3D11 = detail::truthy(plan.observedAPIIsD3D11);
  f.observedAPIIsD3D12 = detail::truthy(plan.observedAPIIsD3D12);
  f.substitutesGameExecutable = detail::truthy(plan.substitutesGameExecutable);
  return f;
}

template <class Plan>
  requires(!std::is_same_v<Plan, PlanFacts>)
std::optional<DirectoryMap> directories(const Plan& plan) {
  return directories(facts(plan));
}

// Returns the plan's own backend type (its wineBuiltin or d3DMetal case).
template <class Plan>
  requires(!std::is_same_v<Plan, PlanFacts>)
auto unroutedRenderer(const Plan& plan, const std::optional<std::filesystem::path>& wineBinary) {
  FileCache cache;
  return unroutedRenderer(plan, wineBinary, cache);
}

template <class Plan>
  requires(!std::is_same_v<Plan, PlanFacts>)
auto unroutedRenderer(const Plan& plan, const std::optional<std::filesystem::path>& wineBinary, FileCache& cache) {
  using Backend = typename std::remove_cvref_t<decltype(plan.unroutedRenderer)>::value_type;
  std::optional<Backend> result;
  if (auto renderer = unroutedRenderer(facts(plan), wineBinary, cache)) {
    result = *renderer == UnroutedRenderer::wineBuiltin ? Backend::wineBuiltin : Backend::d3DMetal;
  }
  return result;
}

template <class Plan>
  requires(!std::is_same_v<Plan, PlanFacts>)
std::optional<bool> baselineAvailable(const Plan& plan, const std::optional<std::filesystem::path>& wineBinary) {
  return baselineAvailable(facts(plan), wineBinary);
}

template <class Plan>
  requires(!std::is_same_v<Plan, PlanFacts>)
std::optional<bool> baselineAvailable(const Plan& plan, const std::optional<std::filesystem::path>& wineBinary,
                                      FileCache& cache) {
  return baselineAvailable(facts(plan), wineBinary, cache);
}

}  // namespace kelmar::graphics::prefix::GraphicsDLLArchitecture
