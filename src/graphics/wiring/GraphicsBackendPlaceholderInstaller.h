#pragma once
// Placeholder DLLs: to Wine's loader a file in system32 or syswow64 carrying the
// placeholder mark stands for Wine's builtin module of that name. The DXMT component's
// DLLs are made visible to Windows programs this way. A placeholder is its template (a
// Wine builtin) with the placeholder mark over the builtin mark at offset 64, nothing
// else changed. Files that cannot be proved the system's own are never replaced.
// Also the clean-up of what the retired Mesa OpenGL path left behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/prefix/records/DXMTComponent.h"

namespace kelmar::graphics::wiring::GraphicsBackendPlaceholderInstaller {

struct Placeholder {
  std::string directory;           // under drive_c/windows: "system32" or "syswow64"
  std::string fileName;
  std::string componentDirectory;  // the template's folder in the component root
  bool operator==(const Placeholder&) const = default;
};

// system32/winemetal.dll and nvngx.dll from x86_64-windows, syswow64/winemetal.dll from
// i386-windows, in this order.
const std::vector<Placeholder>& placeholders();

struct Status {
  std::string file;  // "<directory>/<fileName>"
  // "directoryMissing", "symlink", "missing", "current", "unreadable",
  // "stalePlaceholder", "componentCopy" or "foreign", decided in that order.
  std::string state;
  std::optional<std::int64_t> size;          // the destination, when a regular file
  std::optional<std::int64_t> templateSize;  // when readable
  bool operator==(const Status&) const = default;
};
// Keys "file", "state", "size", "templateSize"; absent values left out.
void to_json(nlohmann::json& json, const Status& value);
void from_json(const nlohmann::json& json, Status& value);

// The placeholder of a template: absent unless it is longer than 96 bytes, starts with
// "MZ" and carries the builtin mark.
std::optional<std::string> placeholder(std::string_view templateBytes);
std::optional<std::string> placeholderBytes(const std::filesystem::path& templateFile);
// At least 96 bytes with the placeholder mark at offset 64 ("MZ" not required).
bool isPlaceholder(std::string_view bytes);
// "MZ" and either mark at offset 64.
bool hasWineMark(const std::filesystem::path& file);

// Writes the component's placeholders into the bottle; true when something was written.
// Nothing (and false) without a component.
bool installIfNeeded(const std::optional<prefix::DXMTComponent>& component, const std::filesystem::path& bottleURL);
bool install(const std::vector<Placeholder>& entries, const std::filesystem::path& componentRoot,
             const std::filesystem::path& bottleURL);

// Every entry is the current placeholder of its template (a missing syswow64 passes).
// Reads sizes and the first 4096 bytes only.
bool isReady(const prefix::DXMTComponent& component, const std::filesystem::path& bottleURL);
bool isReady(const std::vector<Placeholder>& entries, const std::filesystem::path& componentRoot,
             const std::filesystem::path& bottleURL);

Status status(const Placeholder& entry, const std::filesystem::path& componentRoot, const std::filesystem::path& bottleURL);

// The retired Mesa path's leftovers by default: <component cache>/mesagl and
// <compatibility>/mesa-recovery.json.
std::vector<std::filesystem::path> defaultMesaLeftovers();
// Deletes the bottle's libgallium_wgl.dll (system32, then syswow64) only where it
// carries a Wine mark, then <runtimeRoot>/components/mesagl and each leftover. Never
// throws; every outcome is logged.
void removeRetiredMesaGL(const std::filesystem::path& runtimeRoot, const std::filesystem::path& bottleURL,
                         const std::vector<std::filesystem::path>& leftovers = defaultMesaLeftovers());

}  // namespace kelmar::graphics::wiring::GraphicsBackendPlaceholderInstaller
