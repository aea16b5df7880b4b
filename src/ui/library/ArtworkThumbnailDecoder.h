#pragma once
// Thumbnails of game artwork for the artwork tile. The files come from the Steam bottle,
// where anything may stand at an artwork's name, so a file is read only when it is a
// regular file of bounded size (never opened as a pipe), and an image is decoded only
// when what the decoder must allocate for it stays under a fixed bound. Synchronous,
// callable from any thread, shares nothing; every failure is an absent image.
#include <cstdint>
#include <filesystem>

#include <QImage>

namespace kelmar::ui::ArtworkThumbnailDecoder {

// Steam's artwork is well under a megabyte; a file over this is no artwork.
inline constexpr std::uint64_t kFileByteLimit = 32ULL * 1024 * 1024;
// What one decode may allocate, in megabytes of 32-bit pixels.
inline constexpr int kAllocationLimitMegabytes = 64;

struct Decoded {
  QImage image;  // null when the file gave no image
};

// The first image of the file (an icon file's first entry), orientation applied, scaled
// so that its longer side is at most `maxPixelSize` (at least 1, rounded half away from
// zero) and never enlarged. Formats that can decode scaled (JPEG) do so; others decode
// whole and are scaled down smoothly.
Decoded thumbnail(const std::filesystem::path& file, double maxPixelSize);

// The pixel limit thumbnail() uses: `maxPixelSize` raised to 1 and rounded.
int pixelLimit(double maxPixelSize);

}  // namespace kelmar::ui::ArtworkThumbnailDecoder
