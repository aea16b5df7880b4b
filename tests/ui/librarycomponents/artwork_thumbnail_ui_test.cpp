// The thumbnail decoder against real image files, and the artwork tile's decode that
// finishes late: dropped when the tile shows another file by then or is gone.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QQmlParserStatus>
#include <QQuickItem>

#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/library/ArtworkImage.h"
#include "ui/library/ArtworkThumbnailDecoder.h"

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;
namespace Decoder = ui::ArtworkThumbnailDecoder;

// Left half red, right half blue, so orientation shows.
QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, x < width / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  return image;
}

void save(const QImage& image, const fs::path& path, const char* format) {
  QImageWriter writer(QString::fromStdString(path.string()), format);
  ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
}

// A JPEG of `image` with an APP1 Exif segment whose orientation is `orientation`
// (6: "turn 90° clockwise to show"), progressive when asked.
void saveJpegOriented(const QImage& image, const fs::path& path, int orientation, bool progressive = false) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  writer.setProgressiveScanWrite(progressive);
  ASSERT_TRUE(writer.write(image));
  // Big-endian TIFF with one IFD entry: Orientation (0x0112) SHORT 1.
  const unsigned char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                0, (unsigned char)orientation, 0, 0, 0, 0, 0, 0, 0, 0};
  QByteArray app1("Exif\0\0", 6);
  app1.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
  QByteArray segment;
  segment.append(char(0xFF)).append(char(0xE1));
  const int length = int(app1.size()) + 2;
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
  jpeg.insert(2, segment);  // right after SOI
  std::ofstream(path, std::ios::binary).write(jpeg.constData(), jpeg.size());
}

void saveJpegRotated(const QImage& image, const fs::path& path) { saveJpegOriented(image, path, 6); }

// A four-component JPEG as Adobe's tools write it (inverted CMYK, with the Adobe
// marker), left half red and right half blue.
void saveCmykJpeg(int width, int height, const fs::path& path) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t(width) * 4);
  for (int x = 0; x < width; ++x) {
    const bool red = x < width / 2;  // inverted: 255 is no ink
    row[x * 4 + 0] = red ? 255 : 0;
    row[x * 4 + 1] = 0;
    row[x * 4 + 2] = red ? 0 : 255;
    row[x * 4 + 3] = 255;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  std::free(bytes);
}

// Left half black, right half white, in one channel.
QImage grayHalves(int width, int height) {
  QImage image(width, height, QImage::Format_Grayscale8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.scanLine(y)[x] = x < width / 2 ? 0 : 255;
  return image;
}

bool reddish(QColor c) { return c.red() > 180 && c.blue() < 80; }
bool bluish(QColor c) { return c.blue() > 180 && c.red() < 80; }
bool dark(QColor c) { return c.lightness() < 60; }
bool light(QColor c) { return c.lightness() > 195; }

std::string prefixOf(const fs::path& file, double share) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.substr(0, std::size_t(double(bytes.size()) * share));
}

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ArtworkThumbnailDecoder, DecodesRealFilesScaledAndTurned) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "header.png", "png");
  saveJpegRotated(halves(920, 430), temp / "rotated.jpg");
  save(halves(64, 64).scaled(48, 48), temp / "icon.ico", "ico");

  const auto png = Decoder::thumbnail(temp / "header.png", 192);
  ASSERT_FALSE(png.image.isNull());
  EXPECT_EQ(png.image.size(), QSize(192, 90));
  EXPECT_TRUE(reddish(png.image.pixelColor(10, 45)));
  EXPECT_TRUE(bluish(png.image.pixelColor(180, 45)));

  const auto small = Decoder::thumbnail(temp / "header.png", 2000);
  EXPECT_EQ(small.image.size(), QSize(920, 430)) << "never enlarged";

  // Turned a quarter clockwise: the red half is now on top.
  const auto jpeg = Decoder::thumbnail(temp / "rotated.jpg", 200);
  ASSERT_FALSE(jpeg.image.isNull());
  EXPECT_EQ(std::max(jpeg.image.width(), jpeg.image.height()), 200);
  EXPECT_LT(jpeg.image.width(), jpeg.image.height()) << "the orientation is applied";
  EXPECT_TRUE(reddish(jpeg.image.pixelColor(jpeg.image.width() / 2, 10)));
  EXPECT_TRUE(bluish(jpeg.image.pixelColor(jpeg.image.width() / 2, jpeg.image.height() - 10)));

  const auto ico = Decoder::thumbnail(temp / "icon.ico", 24);
  ASSERT_FALSE(ico.image.isNull()) << "icons decode through the ico plugin";
  EXPECT_EQ(ico.image.size(), QSize(24, 24));

  EXPECT_EQ(Decoder::pixelLimit(0), 1);
  EXPECT_EQ(Decoder::pixelLimit(191.5), 192);
}

TEST(ArtworkThumbnailDecoder, GivesNoImageForWhatIsNoReadableImage) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "whole.png", "png");
  {
    std::ifstream in(temp / "whole.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(temp / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  std::ofstream(temp / "text.jpg") << "not an image";
  // JPEG data that ends early: libjpeg would fill the rest with grey.
  save(halves(920, 430), temp / "whole.jpg", "jpeg");
  saveJpegOriented(halves(920, 430), temp / "whole-progressive.jpg", 1, true);
  std::ofstream(temp / "truncated.jpg", std::ios::binary) << prefixOf(temp / "whole.jpg", 0.5);
  std::ofstream(temp / "truncated-progressive.jpg", std::ios::binary) << prefixOf(temp / "whole-progressive.jpg", 0.5);
  std::ofstream(temp / "truncated-header.jpg", std::ios::binary) << prefixOf(temp / "whole.jpg", 0.02);
  ASSERT_EQ(mkfifo((temp / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(temp / "folder.png");

  for (const char* name : {"truncated.png", "text.jpg", "pipe.jpg", "folder.png", "missing.png", "truncated.jpg",
                           "truncated-progressive.jpg", "truncated-header.jpg"}) {
    for (double budget : {192.0, 500.0, 2000.0}) {
      const auto decoded = Decoder::thumbnail(temp / name, budget);
      EXPECT_TRUE(decoded.image.isNull()) << name << " at " << budget << ": no image, and a pipe never blocks the reader";
    }
  }
}

// Every kind of JPEG decodes scaled by eighths to exactly the fitted size: the list
// row's budget (a quarter, then smoothed), the grid card's (five eighths) and one above
// the file's size (whole, never enlarged).
TEST(ArtworkThumbnailDecoder, DecodesEveryKindOfJpegToTheFittedSize) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "baseline.jpg", "jpeg");
  saveJpegOriented(halves(920, 430), temp / "progressive.jpg", 1, true);
  save(grayHalves(920, 430), temp / "gray.jpg", "jpeg");
  saveCmykJpeg(920, 430, temp / "cmyk.jpg");
  struct Case {
    const char* name;
    bool (*left)(QColor);
    bool (*right)(QColor);
  };
  const Case cases[] = {{"baseline.jpg", reddish, bluish},
                        {"progressive.jpg", reddish, bluish},
                        {"gray.jpg", dark, light},
                        {"cmyk.jpg", reddish, bluish}};
  struct Budget {
    double pixels;
    QSize size;
  };
  const Budget budgets[] = {{192, QSize(192, 90)}, {500, QSize(500, 234)}, {1000, QSize(920, 430)}};
  for (const auto& c : cases) {
    for (const auto& budget : budgets) {
      const auto decoded = Decoder::thumbnail(temp / c.name, budget.pixels);
      ASSERT_FALSE(decoded.image.isNull()) << c.name << " at " << budget.pixels;
      const QImage& image = decoded.image;
      EXPECT_EQ(image.size(), budget.size) << c.name << " at " << budget.pixels;
      const int middle = image.height() / 2;
      EXPECT_TRUE(c.left(image.pixelColor(image.width() / 8, middle))) << c.name << " at " << budget.pixels;
      EXPECT_TRUE(c.right(image.pixelColor(image.width() * 7 / 8, middle))) << c.name << " at " << budget.pixels;
    }
  }
}

// A picture like a store header: broad gradients, a disc with a sharp edge, and fine
// grain, in colour or in grey.
QImage headerLike(int width, int height, QImage::Format format) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int grain = ((x * 7919 + y * 104729) >> 4) & 15;
      const bool disc = (x - 300) * (x - 300) + (y - 200) * (y - 200) < 120 * 120;
      const int r = x * 255 / width, g = y * 255 / height, b = disc ? 230 : (x + y) * 255 / (width + height);
      image.setPixel(x, y, qRgb(std::min(255, r + grain), std::min(255, g + grain), std::min(255, b + grain)));
    }
  }
  return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// The reduction the decoder does while it decodes gives what Qt's smooth scaling of
// the whole decode gives, within what decoding by eighths changes: the same tone (no
// drift, no row or column shifted or weighed twice) and the same colours, at the row's
// and the card's budgets and at small ones where many decoded pixels make one.
TEST(ArtworkThumbnailDecoder, ReducesAJpegAsQtsSmoothScalingOfTheWholeDecode) {
  QmlHarness harness;
  TempDir temp;
  save(headerLike(920, 430, QImage::Format_RGB32), temp / "colour.jpg", "jpeg");
  save(headerLike(920, 430, QImage::Format_Grayscale8), temp / "gray.jpg", "jpeg");
  saveJpegOriented(headerLike(920, 430, QImage::Format_RGB32), temp / "progressive.jpg", 1, true);
  saveCmykJpeg(920, 430, temp / "cmyk.jpg");
  for (const char* name : {"colour.jpg", "gray.jpg", "progressive.jpg", "cmyk.jpg"}) {
    for (double budget : {192.0, 500.0, 100.0, 37.0}) {
      const std::string label = std::string(name) + " at " + std::to_string(int(budget));
      const QImage ours = Decoder::thumbnail(temp / name, budget).image.convertToFormat(QImage::Format_RGB32);
      ASSERT_FALSE(ours.isNull()) << label;
      const QImage whole = QImage(QString::fromStdString((temp / name).string()));
      ASSERT_FALSE(whole.isNull()) << label;
      const QImage qt = whole.scaled(ours.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB32);
      long difference = 0, drift = 0, count = 0;
      int largest = 0;
      for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
          const QRgb a = ours.pixel(x, y), b = qt.pixel(x, y);
          for (const int shift : {0, 8, 16}) {
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            difference += std::abs(d);
            drift += d;
            largest = std::max(largest, std::abs(d));
            ++count;
          }
        }
      }
      EXPECT_LE(double(difference) / double(count), 2.0) << label << ": the mean difference";
      EXPECT_LE(std::abs(double(drift) / double(count)), 0.75) << label << ": the tone drifts";
      // The sharpest edges differ most, as a decode by eighths softens them a little.
      EXPECT_LE(largest, 64) << label << ": the largest difference";
    }
  }
}

// The EXIF orientation is applied to the scaled decode, baseline and progressive.
TEST(ArtworkThumbnailDecoder, TurnsAScaledJpegByItsOrientation) {
  QmlHarness harness;
  TempDir temp;
  // Where the stored image's red (left) half is once shown.
  enum class Red { left, right, top, bottom };
  struct Case {
    int orientation;
    Red red;
  };
  const Case cases[] = {{1, Red::left}, {2, Red::right}, {3, Red::right}, {4, Red::left},
                        {5, Red::top},  {6, Red::top},   {7, Red::bottom}, {8, Red::bottom}};
  for (const auto& c : cases) {
    for (bool progressive : {false, true}) {
      const fs::path file = temp / ("oriented-" + std::to_string(c.orientation) + (progressive ? "p" : "") + ".jpg");
      saveJpegOriented(halves(920, 430), file, c.orientation, progressive);
      for (double budget : {192.0, 500.0}) {
        const auto decoded = Decoder::thumbnail(file, budget);
        const std::string label = "orientation " + std::to_string(c.orientation) + (progressive ? " progressive" : "") +
                                  " at " + std::to_string(int(budget));
        ASSERT_FALSE(decoded.image.isNull()) << label;
        const QImage& image = decoded.image;
        const int longer = int(budget), shorter = int(std::lround(430.0 * budget / 920.0));
        const bool upright = c.red == Red::top || c.red == Red::bottom;
        EXPECT_EQ(image.size(), upright ? QSize(shorter, longer) : QSize(longer, shorter)) << label;
        const int w = image.width(), h = image.height();
        const QColor first = upright ? image.pixelColor(w / 2, h / 8) : image.pixelColor(w / 8, h / 2);
        const QColor last = upright ? image.pixelColor(w / 2, h * 7 / 8) : image.pixelColor(w * 7 / 8, h / 2);
        const bool redFirst = c.red == Red::left || c.red == Red::top;
        EXPECT_TRUE(reddish(redFirst ? first : last)) << label;
        EXPECT_TRUE(bluish(redFirst ? last : first)) << label;
      }
    }
  }
}

// A 20,000-pixel square PNG: its header alone says it is too large to decode whole, so
// the decoder allocates nothing for it.
TEST(ArtworkThumbnailDecoder, RefusesAnImageOverTheAllocationLimitWithBoundedMemory) {
  QmlHarness harness;
  TempDir temp;
  {
    // 20000 × 20000 in one bit per pixel: about 50 MB to draw, small on disk.
    QImage huge(20000, 20000, QImage::Format_Mono);
    huge.fill(0);
    save(huge, temp / "huge.png", "png");
  }
  const long before = maxResidentKilobytes();
  const auto decoded = Decoder::thumbnail(temp / "huge.png", 500);
  EXPECT_TRUE(decoded.image.isNull());
  EXPECT_LT(maxResidentKilobytes() - before, 200 * 1024) << "the decode allocated no full-size image";
}

// The tile as QML builds it: its properties first, then complete.
QQmlParserStatus& status(ui::ArtworkImage& tile) { return tile; }

// A tile showing `file` as QML makes one.
std::unique_ptr<ui::ArtworkImage> tileShowing(const fs::path& file) {
  auto tile = std::make_unique<ui::ArtworkImage>();
  tile->setPixelBudget(200);
  status(*tile).classBegin();
  tile->setSource(QString::fromStdString(file.string()));
  status(*tile).componentComplete();
  return tile;
}

// A decoder the test releases by hand, the tiles' decoder while it lives.
struct HeldDecoder {
  HeldDecoder() { ui::ArtworkImage::setDecoderForTesting(decoder()); }
  ~HeldDecoder() {
    release();
    ui::ArtworkImage::setDecoderForTesting(nullptr);
  }
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;

  ui::ArtworkImage::Decoder decoder() {
    return [this](const fs::path& file, double budget) {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      lock.unlock();
      return Decoder::thumbnail(file, budget);
    };
  }
  void waitForStart(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(ArtworkTile, DropsADecodeThatFinishesAfterItsSourceChanged) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "first.png", "png");
  save(halves(430, 920), temp / "second.png", "png");

  HeldDecoder held;
  auto tile = tileShowing(temp / "first.png");
  held.waitForStart(1);
  // The tile moves on to another game while the first decode is still under way.
  tile->setSource(QString::fromStdString((temp / "second.png").string()));
  held.waitForStart(2);
  int loads = 0;
  QObject::connect(tile.get(), &ui::ArtworkImage::loaded, [&] { ++loads; });
  held.release();
  ASSERT_TRUE(harness.waitFor([&] { return loads >= 1; }));
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(loads, 1) << "only the decode of the shown source is stored";
  ASSERT_TRUE(tile->hasImage());
  EXPECT_LT(tile->image().width(), tile->image().height()) << "the second, tall image, not the first";
}

TEST(ArtworkTile, DropsADecodeThatFinishesAfterTheTileWentAway) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "first.png", "png");
  HeldDecoder held;
  auto tile = tileShowing(temp / "first.png");
  held.waitForStart(1);
  tile.reset();
  held.release();
  // Nothing may touch the destroyed tile; the posted result finds it gone.
  harness.processEventsFor(std::chrono::milliseconds(200));
  SUCCEED();
}

TEST(ArtworkTile, KeepsTheOldImageUntilTheNewDecodeAndEndsOnNothingForABadFile) {
  QmlHarness harness;
  TempDir temp;
  save(halves(920, 430), temp / "first.png", "png");
  std::ofstream(temp / "bad.png") << "broken";

  auto tile = tileShowing(temp / "first.png");
  int loads = 0;
  QObject::connect(tile.get(), &ui::ArtworkImage::loaded, [&] { ++loads; });
  ASSERT_TRUE(harness.waitFor([&] { return tile->hasImage(); }));
  tile->setSource(QString::fromStdString((temp / "bad.png").string()));
  EXPECT_TRUE(tile->hasImage()) << "the old image stays while the new one decodes";
  ASSERT_TRUE(harness.waitFor([&] { return loads == 2; }));
  EXPECT_FALSE(tile->hasImage());
  tile->setSource(QString());
  EXPECT_FALSE(tile->hasImage()) << "no source: the placeholder at once";
}

}  // namespace
}  // namespace kelmar::testing
