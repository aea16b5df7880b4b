#pragma once
// Unity games that cannot create a Direct3D 11 device fall back to an older renderer;
// when they carry no shaders for it, their log fills with shader errors. This finds a
// game's Unity logs and recognises that pattern. Reads only; nothing throws.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::evidence::UnityD3D9FallbackEvidence {

using Date = std::chrono::system_clock::time_point;

// Engine logs grow for as long as a game runs; the fallback shows while it starts.
inline constexpr std::size_t kLogReadLimit = 4 * 1024 * 1024;

struct Log {
  std::filesystem::path url;
  std::optional<Date> modified;  // absent when the file's attributes carry none
  bool operator==(const Log&) const = default;
};

// Per executable ("*.exe", any case): its data folder's output_log.txt, then for each
// Windows user of the enclosing drive_c the LocalLow output_log.txt and Player.log of
// the company and product its app.info names. Existing or not; duplicates kept.
std::vector<std::filesystem::path> logCandidates(const std::filesystem::path& root,
                                                 const std::vector<std::string>& executables);

// The candidates of the plan's install that exist, each with its modification time.
std::vector<Log> existingLogs(const graphics::plans::GraphicsBackendPlan& plan);

// The nearest enclosing folder named drive_c (any case).
std::optional<std::filesystem::path> driveC(const std::filesystem::path& location);

// At least ten lines after the first "d3d11: failed to create D3D11 device" that name
// both the missing shader compiler platform and the shader blob.
bool showsBrokenFallback(std::string_view text);
// The same over the first kLogReadLimit bytes of a file; false when it cannot be read.
bool showsBrokenFallbackAt(const std::filesystem::path& url);

// The first kLogReadLimit bytes decoded leniently, or absent when unreadable.
std::optional<std::string> readHead(const std::filesystem::path& url);

}  // namespace kelmar::evidence::UnityD3D9FallbackEvidence
