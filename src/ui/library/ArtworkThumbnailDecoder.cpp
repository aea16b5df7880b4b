#include "ui/library/ArtworkThumbnailDecoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>
#include <QTransform>

#include "base/OutsideFile.h"

namespace kelmar::ui::ArtworkThumbnailDecoder {

namespace {

constexpr double kAllocationLimitBytes = double(kAllocationLimitMegabytes) * 1024.0 * 1024.0;

QSize fitted(QSize size, int limit) {
  const int longer = std::max(size.width(), size.height());
  if (longer <= limit) return size;
  const double scale = double(limit) / double(longer);
  return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

bool withinAllocationLimit(QSize size) {
  return double(size.width()) * double(size.height()) * 4.0 <= kAllocationLimitBytes;
}

// The orientation a reader reports, applied as Qt applies it: mirrored and flipped
// first, then turned a quarter clockwise.
QImage oriented(QImage image, QImageIOHandler::Transformations turn) {
  if (turn == QImageIOHandler::TransformationNone) return image;
  const bool mirror = turn & QImageIOHandler::TransformationMirror;
  const bool flip = turn & QImageIOHandler::TransformationFlip;
  if (mirror || flip) image = std::move(image).mirrored(mirror, flip);
  if (turn & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
  return image;
}

// --- JPEG through libjpeg-turbo, which scales by eighths while it decodes ------------
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours
// jumps back into the step that called the library. Each step below is a function
// whose only locals are trivial, and everything between its setjmp and the jump is
// libjpeg's C code, so the jump skips no destructor and leaves no local indeterminate;
// the state it changes lives in the JpegDecode the caller owns.

struct JpegDecode {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf escape{};
  bool created = false;
  bool truncated = false;

  JpegDecode() = default;
  JpegDecode(const JpegDecode&) = delete;
  JpegDecode& operator=(const JpegDecode&) = delete;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);  // never reports an error
  }
};

JpegDecode& decodeOf(j_common_ptr info) { return *static_cast<JpegDecode*>(info->client_data); }

[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(decodeOf(info).escape, 1); }

// Warnings and traces are not printed. Data that ends early is a warning to libjpeg,
// which fills the rest with grey; for a thumbnail it is a failure like any other.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) decodeOf(info).truncated = true;
}

bool jpegHeaderRead(JpegDecode& decode, const std::string& bytes) {
  if (setjmp(decode.escape)) return false;
  decode.info.err = jpeg_std_error(&decode.errors);
  decode.errors.error_exit = jpegFailed;
  decode.errors.emit_message = jpegMessage;
  decode.info.client_data = &decode;
  jpeg_create_decompress(&decode.info);
  decode.created = true;
  // What libjpeg keeps for itself (a progressive file's coefficients) stays under the
  // same bound; past it the library fails instead of spilling to a temporary file.
  decode.info.mem->max_memory_to_use = long(kAllocationLimitBytes);
  jpeg_mem_src(&decode.info, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
  jpeg_save_markers(&decode.info, JPEG_APP0 + 1, 0xFFFF);  // EXIF, for the orientation
  jpeg_save_markers(&decode.info, JPEG_APP0 + 2, 0xFFFF);  // the ICC profile
  return jpeg_read_header(&decode.info, TRUE) == JPEG_HEADER_OK;
}

// The smallest eighth of the stored size at or above `target` in both directions.
bool jpegScaleChosen(JpegDecode& decode, QSize target) {
  if (setjmp(decode.escape)) return false;
  for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
    decode.info.scale_num = eighths;
    decode.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&decode.info);
    if (int(decode.info.output_width) >= target.width() && int(decode.info.output_height) >= target.height()) break;
  }
  return true;
}

bool jpegIccProfileRead(JpegDecode& decode, JOCTET** profile, unsigned int* length) {
  if (setjmp(decode.escape)) return false;
  return jpeg_read_icc_profile(&decode.info, profile, length);
}

// The orientation (tag 0x0112 of the first IFD) of the file's EXIF segment, as Qt's
// own reader reads it; none when there is none or it says nothing known.
QImageIOHandler::Transformations jpegOrientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 14) continue;
    const JOCTET* data = marker->data;
    if (std::memcmp(data, "Exif\0\0", 6) != 0) continue;
    const JOCTET* tiff = data + 6;
    const std::size_t size = marker->data_length - 6;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) continue;
    const auto u16 = [&](std::size_t at) -> unsigned {
      return big ? unsigned(tiff[at]) << 8 | tiff[at + 1] : unsigned(tiff[at + 1]) << 8 | tiff[at];
    };
    const auto u32 = [&](std::size_t at) -> std::size_t {
      return big ? std::size_t(u16(at)) << 16 | u16(at + 2) : std::size_t(u16(at + 2)) << 16 | u16(at);
    };
    if (u16(2) != 42) continue;
    const std::size_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) continue;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
      const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
      if (entry > size || size - entry < 12) break;
      if (u16(entry) != 0x0112) continue;
      switch (u16(entry + 8)) {  // a SHORT, first in the value field
        case 2: return QImageIOHandler::TransformationMirror;
        case 3: return QImageIOHandler::TransformationRotate180;
        case 4: return QImageIOHandler::TransformationFlip;
        case 5: return QImageIOHandler::TransformationFlipAndRotate90;
        case 6: return QImageIOHandler::TransformationRotate90;
        case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
        case 8: return QImageIOHandler::TransformationRotate270;
        default: return QImageIOHandler::TransformationNone;
      }
    }
    return QImageIOHandler::TransformationNone;
  }
  return QImageIOHandler::TransformationNone;
}

// Four-component files are Adobe's inverted CMYK; they are turned into RGB as Qt's
// own reader does, so a thumbnail looks as the whole image would.
void cmykRowConverted(const JSAMPLE* in, QRgb* out, unsigned int width) {
  for (unsigned int i = 0; i < width; ++i, in += 4) {
    const int k = in[3];
    out[i] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
  }
}

// Decodes into `pixels` (rows `stride` bytes apart); `cmykRow` is a row of 4 bytes per
// pixel when the output is CMYK, converted into the image's row.
bool jpegScanlinesRead(JpegDecode& decode, uchar* pixels, qsizetype stride, JSAMPLE* cmykRow) {
  if (setjmp(decode.escape)) return false;
  jpeg_start_decompress(&decode.info);
  while (decode.info.output_scanline < decode.info.output_height) {
    uchar* line = pixels + qsizetype(decode.info.output_scanline) * stride;
    JSAMPROW row = cmykRow ? cmykRow : line;
    if (jpeg_read_scanlines(&decode.info, &row, 1) != 1) return false;
    if (cmykRow) cmykRowConverted(cmykRow, reinterpret_cast<QRgb*>(line), decode.info.output_width);
  }
  jpeg_finish_decompress(&decode.info);
  return !decode.truncated;
}

// What the library allocates for the coefficients of a whole progressive (or
// multi-scan) file: 64 two-byte coefficients per block of every component.
double jpegCoefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) return 0;
  double bytes = 0;
  const int maxH = std::max(1, info.max_h_samp_factor), maxV = std::max(1, info.max_v_samp_factor);
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const double across = std::ceil(double(info.image_width) * component.h_samp_factor / (8.0 * maxH));
    const double down = std::ceil(double(info.image_height) * component.v_samp_factor / (8.0 * maxV));
    bytes += across * down * 64.0 * sizeof(JCOEF);
  }
  return bytes;
}

QImage jpegThumbnail(const std::string& bytes, int limit) {
  JpegDecode decode;
  if (!jpegHeaderRead(decode, bytes)) return {};
  jpeg_decompress_struct& info = decode.info;
  const QImageIOHandler::Transformations turn = jpegOrientation(info);
  const QSize stored(int(std::min<JDIMENSION>(info.image_width, 1u << 30)),
                     int(std::min<JDIMENSION>(info.image_height, 1u << 30)));
  if (stored.isEmpty()) return {};
  // The limit bounds the longer side, which turning does not change.
  const QSize target = fitted(stored, limit);

  QImage::Format format = QImage::Format_RGB32;
  bool cmyk = false;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      format = QImage::Format_Grayscale8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      info.out_color_space = JCS_EXT_BGRA;  // QImage's RGB32 byte order, alpha opaque
      break;
  }
  if (!jpegScaleChosen(decode, target)) return {};
  const QSize decoded(int(info.output_width), int(info.output_height));
  if (decoded.isEmpty()) return {};
  const double imageBytes = double(decoded.width()) * double(decoded.height()) * 4.0;
  if (imageBytes + jpegCoefficientBytes(info) > kAllocationLimitBytes) return {};

  QImage image(decoded, format);
  if (image.isNull()) return {};
  std::vector<JSAMPLE> cmykRow(cmyk ? std::size_t(decoded.width()) * 4 : 0);
  // The saved markers go with the decode, so the profile is read before it.
  JOCTET* profile = nullptr;
  unsigned int profileLength = 0;
  const bool hasProfile = jpegIccProfileRead(decode, &profile, &profileLength) && profile;
  const QByteArray icc = hasProfile ? QByteArray(reinterpret_cast<const char*>(profile), profileLength) : QByteArray();
  std::free(profile);
  if (!jpegScanlinesRead(decode, image.bits(), image.bytesPerLine(), cmyk ? cmykRow.data() : nullptr)) return {};
  if (!icc.isEmpty()) image.setColorSpace(QColorSpace::fromIccProfile(icc));


  if (decoded != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return oriented(std::move(image), turn);
}

}  // namespace

int pixelLimit(double maxPixelSize) {
  if (!(maxPixelSize >= 1)) return 1;  // also NaN
  return int(std::min(std::round(maxPixelSize), double(1 << 30)));
}

Decoded thumbnail(const std::filesystem::path& file, double maxPixelSize) {
  const std::optional<std::string> bytes = readOutsideFile(file, kFileByteLimit);
  if (!bytes || bytes->empty()) return {};
  const int limit = pixelLimit(maxPixelSize);
  // A JPEG's start of image, as Qt's reader tells the format: artwork is nearly always
  // JPEG, and asking the reader costs a probe of its plugins per file.
  if (bytes->size() >= 2 && (*bytes)[0] == '\xFF' && (*bytes)[1] == '\xD8') return Decoded{jpegThumbnail(*bytes, limit)};
  QByteArray data = QByteArray::fromRawData(bytes->data(), qsizetype(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kAllocationLimitMegabytes);
  reader.setAutoTransform(true);
  const QByteArray format = reader.format();
  if (format == "jpeg" || format == "jpg") return Decoded{jpegThumbnail(*bytes, limit)};
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) return {};
  const QSize target = fitted(stored, limit);
  // Every other format decodes whole first, whatever it offers.
  if (!withinAllocationLimit(stored)) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (target != stored) {
    // Orientation is applied by now, so the target is turned with it.
    const QSize turned = image.size() == stored ? target : target.transposed();
    image = image.scaled(turned, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return Decoded{std::move(image)};
}

}  // namespace kelmar::ui::ArtworkThumbnailDecoder
