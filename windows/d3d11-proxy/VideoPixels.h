#pragma once
// The pixel work of the proxy's video path, free of Windows headers so that the native
// tests check it too: NV12 (BT.709, limited range) to full-range 32-bit RGB in 16.16
// fixed point with nearest-neighbour scaling, the two 8-bit RGB byte orders, and the
// row copy into a pitched upload buffer that swaps red and blue between them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelmar::d3d11proxy {

inline constexpr uint32_t kFormatRGBATypeless = 27;  // DXGI_FORMAT_R8G8B8A8_TYPELESS
inline constexpr uint32_t kFormatRGBASint = 32;      // DXGI_FORMAT_R8G8B8A8_SINT
inline constexpr uint32_t kFormatBGRAUnorm = 87;     // DXGI_FORMAT_B8G8R8A8_UNORM
inline constexpr uint32_t kFormatBGRXUnorm = 88;     // DXGI_FORMAT_B8G8R8X8_UNORM
inline constexpr uint32_t kFormatBGRATypeless = 90;  // DXGI_FORMAT_B8G8R8A8_TYPELESS
inline constexpr uint32_t kFormatBGRXUnormSRGB = 93; // DXGI_FORMAT_B8G8R8X8_UNORM_SRGB

// DXGI_FORMAT_R8G8B8A8_* (27 to 32).
inline bool isRGBAFamily(uint32_t format) { return format >= kFormatRGBATypeless && format <= kFormatRGBASint; }
// B8G8R8A8/B8G8R8X8 UNORM, TYPELESS and SRGB (87, 88, 90 to 93); 89 (R10G10B10_XR_BIAS_A2) is not one.
inline bool isBGRAFamily(uint32_t format) {
  return format == kFormatBGRAUnorm || format == kFormatBGRXUnorm ||
         (format >= kFormatBGRATypeless && format <= kFormatBGRXUnormSRGB);
}

// The formats a converted frame is copied into as it is: 4 bytes a pixel in either byte
// order.
inline bool isFourByteRGBFamily(uint32_t format) { return isRGBAFamily(format) || isBGRAFamily(format); }

struct RGB {
  uint8_t r, g, b;
};

inline uint8_t clampByte(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }

// One pixel from limited-range BT.709 Y'CbCr.
inline RGB convertBT709(uint8_t y, uint8_t u, uint8_t v) {
  const int64_t c = 76309 * (int64_t(y) - 16);
  const int64_t d = int64_t(u) - 128;
  const int64_t e = int64_t(v) - 128;
  return {clampByte((c + 117489 * e + 32768) >> 16), clampByte((c - 13975 * d - 34925 * e + 32768) >> 16),
          clampByte((c + 138438 * d + 32768) >> 16)};
}

// Bytes of one NV12 frame of `width` × `height` without row padding: the Y plane, then
// height/2 rows of interleaved U, V pairs.
inline size_t nv12FrameSize(uint32_t width, uint32_t height) { return size_t(width) * (height + height / 2); }

// Converts the NV12 `frame` (width × height) into `out` (outWidth × outHeight, 4 bytes
// a pixel, rows without padding) by nearest neighbour: R, G, B, 255 for the RGBA
// family, B, G, R, 255 otherwise.
inline void convertNV12(const uint8_t* frame, uint32_t width, uint32_t height, uint8_t* out, uint32_t outWidth,
                        uint32_t outHeight, bool rgbaOrder) {
  for (uint32_t j = 0; j < outHeight; ++j) {
    const uint64_t row = uint64_t(j) * height / outHeight;
    const uint8_t* luma = frame + row * width;
    const uint8_t* chroma = frame + (uint64_t(height) + row / 2) * width;
    uint8_t* target = out + uint64_t(j) * outWidth * 4;
    for (uint32_t i = 0; i < outWidth; ++i) {
      const uint64_t column = uint64_t(i) * width / outWidth;
      const uint64_t pair = column & ~uint64_t(1);
      const RGB pixel = convertBT709(luma[column], chroma[pair], chroma[pair + 1]);
      target[0] = rgbaOrder ? pixel.r : pixel.b;
      target[1] = pixel.g;
      target[2] = rgbaOrder ? pixel.b : pixel.r;
      target[3] = 255;
      target += 4;
    }
  }
}

// Copies `height` rows of width × 4 bytes from the packed `pixels` to `destination`,
// row r at r × `pitch`; `swapRedBlue` exchanges the first and third byte of each pixel.
inline void copyRowsToPitched(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* destination,
                              size_t pitch, bool swapRedBlue) {
  const size_t rowBytes = size_t(width) * 4;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* from = pixels + r * rowBytes;
    uint8_t* to = destination + r * pitch;
    if (!swapRedBlue) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (size_t i = 0; i < rowBytes; i += 4) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
      to[i + 3] = from[i + 3];
    }
  }
}

}  // namespace kelmar::d3d11proxy
