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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// own reader does, so a thumbnail looks as the whole image would. `in` may be `out`.
void cmykRowConverted(const JSAMPLE* in, QRgb* out, unsigned int width) {
  for (unsigned int i = 0; i < width; ++i, in += 4) {
    const int k = in[3];
    out[i] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
  }
}

// A reduction by area, fed the decode's rows as they come: each pixel of the result is
// the mean of the decoded area it covers, weighed by how much of each decoded pixel
// lies in it, as Qt's smooth scaling takes it down. Decoding by eighths leaves a little
// more than the target; reducing on the fly needs no image of the decoded size, and a
// pending sum of two rows at most, as a decoded row spans at most two of the target's.
// Fixed point, sized for 16-bit multiplies: a row's share of a line is in 128ths, so a
// line's sums stay under 2^15; a column's share of a pixel is in 16384ths.
class AreaReduction {
 public:
  static constexpr int kRowOne = 128, kColumnOne = 16384, kShift = 7 + 14;
  // Rounded down, as Qt rounds its smooth scaling's means, so a thumbnail keeps the
  // tone it had when Qt reduced it.
  static constexpr std::int32_t kRounding = 0;

  // `to` is the target image, at most `from` in both directions; `channels` bytes (1, or
  // 4 for RGB32) make one pixel in both.
  AreaReduction(QSize from, QImage& to, int channels)
      : channels_(channels),
        width_(from.width()),
        height_(from.height()),
        lines_(to.height()),
        rowsPerLine_(double(from.height()) / double(to.height())),
        target_(to.bits()),
        targetStride_(to.bytesPerLine()) {
    const int columns = to.width();
    const double across = double(from.width()) / double(columns);
    // Every pixel takes the same number of pairs of taps, the most any needs, those past
    // its own weighing nothing: a fixed count keeps the loop's branches predictable.
    pairs_ = (int(std::ceil(across)) + 2) / 2;
    firsts_.reserve(std::size_t(columns));
    weights_.assign(std::size_t(columns) * std::size_t(pairs_) * 2, 0);
    for (int x = 0; x < columns; ++x) {
      const double left = x * across, right = x + 1 == columns ? double(width_) : (x + 1) * across;
      // Rounded at each edge (never below the left), so a pixel's shares add up to one whole.
      const auto share = [&](double at) { return int((at - left) / across * kColumnOne + 0.5); };
      const int first = int(left);
      std::int16_t* weights = weights_.data() + std::size_t(x) * std::size_t(pairs_) * 2;
      for (int i = first; i < width_ && i < right && i - first < pairs_ * 2; ++i)
        weights[i - first] = std::int16_t(share(std::min(right, i + 1.0)) - share(std::max(left, double(i))));
      firsts_.push_back(first);
    }
#if defined(__SSE2__)
    // Each pair's two weights, repeated across a register as the multiply-add takes them.
    pairWeights_.reserve(weights_.size() / 2);
    for (std::size_t i = 0; i < weights_.size(); i += 2) {
      std::int32_t both;
      std::memcpy(&both, weights_.data() + i, sizeof both);
      pairWeights_.push_back(PairWeights{_mm_set1_epi32(both)});
    }
#endif
    // Pixels of nothing after the row, for the taps that weigh nothing to read.
    for (auto& sums : sums_) sums.assign(std::size_t(width_ + pairs_ * 2) * std::size_t(channels_), 0);

    // Which lines each row goes into, with what share, in the order rows come.
    int linesStarted = 0, linesDone = 0;
    for (int row = 0; row < height_; ++row) {
      rowSteps_.push_back(int(steps_.size()));
      const double top = row, bottom = row + 1.0;
      for (int line = linesDone; line < lines_; ++line) {
        const double lineTop = line * rowsPerLine_;
        if (lineTop >= bottom) break;
        const double lineBottom = line + 1 == lines_ ? double(height_) : (line + 1) * rowsPerLine_;
        const auto share = [&](double at) { return int((at - lineTop) / rowsPerLine_ * kRowOne + 0.5); };
        Step step{line, share(std::min(lineBottom, bottom)) - share(std::max(lineTop, top)), line >= linesStarted,
                  lineBottom <= bottom + 1e-9};
        linesStarted = std::max(linesStarted, line + 1);
        steps_.push_back(step);
        if (!step.ends) break;
        linesDone = line + 1;
      }
    }
    rowSteps_.push_back(int(steps_.size()));
  }

  // The next decoded row, `channels` bytes a pixel.
  void add(const JSAMPLE* row) {
    if (rowsTaken_ >= height_) return;
    const std::size_t taken = std::size_t(rowsTaken_++);
    const std::size_t count = std::size_t(width_) * std::size_t(channels_);
    const int begin = rowSteps_[taken], end = rowSteps_[taken + 1];
    if (end - begin == 2 && !steps_[std::size_t(begin)].starts && steps_[std::size_t(begin) + 1].starts) {
      // The usual row across two lines: it ends one and starts the next, in one pass.
      const Step& ending = steps_[std::size_t(begin)];
      const Step& starting = steps_[std::size_t(begin) + 1];
      std::int16_t* ended = sums_[ending.line & 1].data();
      std::int16_t* started = sums_[starting.line & 1].data();
      const int endingWeight = ending.weight, startingWeight = starting.weight;
      for (std::size_t i = 0; i < count; ++i) {
        ended[i] = std::int16_t(ended[i] + endingWeight * row[i]);
        started[i] = std::int16_t(startingWeight * row[i]);
      }
      if (ending.ends) write(ending.line, ended);
      if (starting.ends) write(starting.line, started);
      return;
    }
    for (int s = begin; s < end; ++s) {
      const Step& step = steps_[std::size_t(s)];
      std::int16_t* sum = sums_[step.line & 1].data();
      const int weight = step.weight;
      // A line's first row sets its sums, so they need no clearing.
      if (step.starts)
        for (std::size_t i = 0; i < count; ++i) sum[i] = std::int16_t(weight * row[i]);
      else
        for (std::size_t i = 0; i < count; ++i) sum[i] = std::int16_t(sum[i] + weight * row[i]);
      if (step.ends) write(step.line, sum);
    }
  }

 private:
  struct Step {
    int line, weight;
    bool starts, ends;
  };
#if defined(__SSE2__)
  struct PairWeights {
    __m128i both;
  };
#endif

  void write(int line, const std::int16_t* sum) const {
    uchar* out = target_ + qsizetype(line) * targetStride_;
    if (channels_ == 4) {
      switch (pairs_) {  // the usual counts unrolled
        case 1: return write4<1>(out, sum);
        case 2: return write4<2>(out, sum);
        default: return write4<0>(out, sum);
      }
    }
    const std::int16_t* weights = weights_.data();
    const std::size_t taps = std::size_t(pairs_) * 2;
    for (const int first : firsts_) {
      std::int32_t value = kRounding;
      for (std::size_t t = 0; t < taps; ++t) value += std::int32_t(weights[t]) * sum[std::size_t(first) + t];
      *out++ = uchar(value >> kShift);
      weights += taps;
    }
  }

  // A line of RGB32 pixels from its sums, four channels a pixel; `kPairs` is pairs_
  // when not 0.
  template <int kPairs>
  void write4(uchar* out, const std::int16_t* sum) const {
    const int pairs = kPairs ? kPairs : pairs_;
    const std::size_t columns = firsts_.size();
    const auto at = [&](std::size_t x) { return sum + std::size_t(firsts_[x]) * 4; };
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000U));  // RGB32 is opaque
    const PairWeights* pairWeights = pairWeights_.data();
    const auto summed = [&](std::size_t x) { return summed4(at(x), pairWeights + x * std::size_t(pairs), pairs); };
    std::size_t x = 0;
    for (; x + 4 <= columns; x += 4) {
      const __m128i first = _mm_packs_epi32(summed(x), summed(x + 1));
      const __m128i second = _mm_packs_epi32(summed(x + 2), summed(x + 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                       _mm_or_si128(_mm_packus_epi16(first, second), opaque));
    }
    for (; x < columns; ++x) {
      __m128i value = summed(x);
      value = _mm_packus_epi16(_mm_packs_epi32(value, value), value);
      const std::uint32_t pixel = std::uint32_t(_mm_cvtsi128_si32(value)) | 0xFF000000U;
      std::memcpy(out + x * 4, &pixel, sizeof pixel);
    }
#else
    const std::size_t taps = std::size_t(pairs) * 2;
    const std::int16_t* weights = weights_.data();
    for (std::size_t x = 0; x < columns; ++x) {
      const std::int16_t* in = at(x);
      const std::int16_t* weight = weights + x * taps;
      std::int32_t value[3] = {kRounding, kRounding, kRounding};
      for (std::size_t t = 0; t < taps; ++t, in += 4)
        for (int c = 0; c < 3; ++c) value[c] += std::int32_t(weight[t]) * in[c];
      const std::uint32_t pixel = std::uint32_t(value[0] >> kShift) | std::uint32_t(value[1] >> kShift) << 8 |
                                  std::uint32_t(value[2] >> kShift) << 16 | 0xFF000000U;
      std::memcpy(out + x * 4, &pixel, sizeof pixel);
    }
#endif
  }

#if defined(__SSE2__)
  // The four channels of one pixel from the sums of `pairs` pairs of pixels from `in`
  // on and their weights. Two pixels' channels interleaved against their two weights:
  // one multiply-add gives the four channels' sums of the pair.
  static __m128i summed4(const std::int16_t* in, const PairWeights* weights, int pairs) {
    __m128i value = _mm_set1_epi32(kRounding);
    for (int p = 0; p < pairs; ++p, in += 8) {
      const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i mixed = _mm_unpacklo_epi16(pair, _mm_srli_si128(pair, 8));
      value = _mm_add_epi32(value, _mm_madd_epi16(mixed, weights[p].both));
    }
    return _mm_srai_epi32(value, kShift);
  }
#endif

  int channels_, width_, height_, lines_;
  double rowsPerLine_;
  uchar* target_;
  qsizetype targetStride_;
  int pairs_ = 1;
  std::vector<int> firsts_;
  std::vector<std::int16_t> weights_;  // pairs_ * 2 a pixel
#if defined(__SSE2__)
  std::vector<PairWeights> pairWeights_;  // pairs_ a pixel
#endif
  std::vector<std::int16_t> sums_[2];
  std::vector<Step> steps_;
  std::vector<int> rowSteps_;  // where each row's steps begin, and one past the last
  int rowsTaken_ = 0;
};

// Where the decoded rows go: straight into the image when it has the decoded size and
// libjpeg gives its pixels, else a few rows at a time through a strip, from which they
// are turned from CMYK and reduced to the image's size.
class RowsOut {
 public:
  static constexpr int kStripRows = 16;
  static constexpr std::size_t kMisalignment = 4;  // a pixel

  RowsOut(QImage& image, QSize decoded, bool cmyk)
      : image_(image), decoded_(decoded), cmyk_(cmyk), channels_(image.depth() / 8) {
    if (decoded != image.size()) reduction_.emplace(decoded, image, channels_);
    if (direct()) return;
    // The rows start off the vector registers' alignment: libjpeg-turbo stores aligned
    // rows around the cache, and these are read back at once.
    const std::size_t rowBytes = std::size_t(decoded.width()) * std::size_t(cmyk ? 4 : channels_);
    const std::size_t stride = (rowBytes + kMisalignment + 63) / 64 * 64;
    strip_.resize(stride * kStripRows + 64);
    JSAMPLE* const base = strip_.data() + (64 - reinterpret_cast<std::uintptr_t>(strip_.data()) % 64) % 64;
    for (int i = 0; i < kStripRows; ++i) stripRows_[i] = base + stride * std::size_t(i) + kMisalignment;
  }

  // Rows for libjpeg to fill from output row `first` on, and how many.
  JSAMPARRAY rows(int first) {
    if (!direct()) return stripRows_;
    const int count = std::min(kStripRows, decoded_.height() - first);
    for (int i = 0; i < count; ++i) stripRows_[i] = image_.bits() + qsizetype(first + i) * image_.bytesPerLine();
    return stripRows_;
  }
  JDIMENSION capacity(int first) const { return JDIMENSION(std::min(kStripRows, decoded_.height() - first)); }

  // The `count` rows from `first` on that libjpeg has just filled.
  void filled(int first, int count) {
    if (direct()) return;
    for (int i = 0; i < count; ++i) {
      JSAMPLE* row = stripRows_[i];
      if (cmyk_) {
        QRgb* out = reduction_ ? reinterpret_cast<QRgb*>(row) : reinterpret_cast<QRgb*>(image_.scanLine(first + i));
        cmykRowConverted(row, out, unsigned(decoded_.width()));
      }
      if (reduction_) reduction_->add(row);
    }
  }

 private:
  bool direct() const { return !reduction_ && !cmyk_; }

  QImage& image_;
  QSize decoded_;
  bool cmyk_;
  int channels_;
  std::optional<AreaReduction> reduction_;
  std::vector<JSAMPLE> strip_;
  JSAMPROW stripRows_[kStripRows] = {};
};

// Decodes into `out`.
bool jpegScanlinesRead(JpegDecode& decode, RowsOut& out) {
  if (setjmp(decode.escape)) return false;
  jpeg_start_decompress(&decode.info);
  while (decode.info.output_scanline < decode.info.output_height) {
    const int first = int(decode.info.output_scanline);
    const JDIMENSION count = jpeg_read_scanlines(&decode.info, out.rows(first), out.capacity(first));
    if (count == 0) return false;
    out.filled(first, int(count));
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

  // The image has the target's size; a decode larger than it is reduced row by row.
  QImage image(target, format);
  if (image.isNull()) return {};
  // The saved markers go with the decode, so the profile is read before it.
  JOCTET* profile = nullptr;
  unsigned int profileLength = 0;
  const bool hasProfile = jpegIccProfileRead(decode, &profile, &profileLength) && profile;
  const QByteArray icc = hasProfile ? QByteArray(reinterpret_cast<const char*>(profile), profileLength) : QByteArray();
  std::free(profile);
  RowsOut out(image, decoded, cmyk);
  if (!jpegScanlinesRead(decode, out)) return {};
  if (!icc.isEmpty()) image.setColorSpace(QColorSpace::fromIccProfile(icc));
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
